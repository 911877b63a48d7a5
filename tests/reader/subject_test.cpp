/*
 * Checks three string functions: BaseSubject strips reply prefixes and tells whether it found one,
 * ParseMessageIds splits a references header into identifiers, and OwnMessageId takes a single
 * identifier out of its header. The first two run over tables, one test for each row. Broken input
 * is expected to give a shorter or empty result, not an error.
 */
#include <qxnntp/reader/subject.h>

#include "messageids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

struct TSubjectCase {
    const char* Subject;
    // What is left after the prefixes, without outer blanks and with inner runs of blanks reduced
    // to one space.
    const char* Base;
    bool WasReply;
};

class BaseSubjectOf : public testing::TestWithParam<TSubjectCase> {};

TEST_P(BaseSubjectOf, StripsReplyPrefixes)
{
    const TBaseSubject base = BaseSubject(GetParam().Subject);
    EXPECT_EQ(base.Text, GetParam().Base) << GetParam().Subject;
    EXPECT_EQ(base.WasReply, GetParam().WasReply) << GetParam().Subject;
}

// Stripping repeats until no prefix is left, so "Re: RE: Re[12]:  re: Hello world" loses four.
// WasReply stays true even if nothing remains.
INSTANTIATE_TEST_SUITE_P(Table, BaseSubjectOf, testing::Values(
    TSubjectCase{"Hello world", "Hello world", false},
    TSubjectCase{"Re: Hello world", "Hello world", true},
    TSubjectCase{"RE: Hello world", "Hello world", true},
    TSubjectCase{"re:Hello world", "Hello world", true},
    TSubjectCase{"Re[2]: Hello world", "Hello world", true},
    TSubjectCase{"Re^3: Hello world", "Hello world", true},
    TSubjectCase{"Re: RE: Re[12]:  re: Hello world", "Hello world", true},
    TSubjectCase{"  Re:\tHello   world  ", "Hello world", true},
    TSubjectCase{"Re: Re: ", "", true},
    // Not prefixes: no colon, a broken count, a word that starts with "re".
    TSubjectCase{"Re Hello", "Re Hello", false},
    TSubjectCase{"Re[]: Hello", "Re[]: Hello", false},
    TSubjectCase{"Re[2: Hello", "Re[2: Hello", false},
    TSubjectCase{"Regarding: Hello", "Regarding: Hello", false},
    TSubjectCase{"Hello Re: world", "Hello Re: world", false},
    TSubjectCase{"AW: Hello", "AW: Hello", false},
    TSubjectCase{"", "", false}));

struct TIdsCase {
    const char* Header;
    std::vector<std::string> Ids;
};

class MessageIdsOf : public testing::TestWithParam<TIdsCase> {};

TEST_P(MessageIdsOf, SplitsReferences)
{
    // The old entry shows that the function clears the vector before filling it.
    std::vector<std::string_view> ids{"stale"};
    ParseMessageIds(GetParam().Header, ids);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), GetParam().Ids) << GetParam().Header;
}

// Bare words count only if the header has no "<" at all: "junk" is dropped beside "<a@x>", while
// "a@x  b@x" gives two identifiers.
INSTANTIATE_TEST_SUITE_P(Table, MessageIdsOf, testing::Values(
    TIdsCase{"", {}},
    TIdsCase{"<a@x>", {"<a@x>"}},
    TIdsCase{"<a@x> <b@x>\t<c@x>", {"<a@x>", "<b@x>", "<c@x>"}},
    TIdsCase{"<a@x><b@x>", {"<a@x>", "<b@x>"}},
    // Cut short by the overview: the unfinished one is dropped.
    TIdsCase{"<a@x> <b@x> <c@", {"<a@x>", "<b@x>"}},
    // A "<" inside an identifier starts the next one.
    TIdsCase{"<a@x <b@x>", {"<b@x>"}},
    TIdsCase{"junk <a@x> (comment) <b@x>", {"<a@x>", "<b@x>"}},
    // A stray ">" between identifiers, and one right after another.
    TIdsCase{"<a@x> > <b@x>>  <c@x>", {"<a@x>", "<b@x>", "<c@x>"}},
    TIdsCase{"<>", {}},
    // Without any "<", broken software's bare identifiers.
    TIdsCase{"a@x  b@x", {"a@x", "b@x"}}));

TEST(OwnMessageId, TakesTheBracketedPart)
{
    EXPECT_EQ(OwnMessageId(" <a@x> "), "<a@x>");
    EXPECT_EQ(OwnMessageId("<a@x> (comment)"), "<a@x>");
    // Without brackets the trimmed text itself is the identifier.
    EXPECT_EQ(OwnMessageId("  a@x  "), "a@x");
    EXPECT_EQ(OwnMessageId("   "), "");
}

} // namespace
