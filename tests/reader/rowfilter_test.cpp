#include <qxnntp/reader/rowfilter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

std::vector<TOverviewRow> Rows()
{
    auto row = [](std::string Subject, std::string From) {
        TOverviewRow r;
        r.Subject = std::move(Subject);
        r.From = std::move(From);
        return r;
    };
    return {
        row("Hello World", "Alice <alice@example.org>"),     // 0
        row("Re: HELLO again", "Bob <bob@example.org>"),      // 1
        row("Straße in München", "Jörg <j@example.de>"),      // 2
        row("STRASSE", "Ünal <u@example.de>"),                // 3
        row("ΣΥΝΑΝΤΗΣΗ", "Νίκος <n@example.gr>"),             // 4
        row("Встреча в среду", "ИВАН <ivan@example.ru>"),     // 5
        row("M\xDC""NCHEN Treffen", "latin1 <l@example.de>"), // 6: Latin-1 bytes
        row("world", "hello"),                                // 7
    };
}

struct TFilterCase {
    const char* Needle;
    std::vector<size_t> Subject;   // rows matched in the subject only
    std::vector<size_t> Both;      // rows matched in subject or sender
};

class Filtering : public testing::TestWithParam<TFilterCase> {};

TEST_P(Filtering, MatchesAnyCase)
{
    const auto rows = Rows();
    const TRowFilter subject(rows, ffSubject), both(rows);
    EXPECT_EQ(subject.Match(GetParam().Needle), GetParam().Subject) << GetParam().Needle;
    EXPECT_EQ(both.Match(GetParam().Needle), GetParam().Both) << GetParam().Needle;

    // Refining the matches of a shorter needle gives the same rows.
    std::string needle = GetParam().Needle;
    if (!needle.empty()) {
        // The needle's first character, all its bytes.
        size_t first = 1;
        while (first < needle.size() && (static_cast<unsigned char>(needle[first]) & 0xC0) == 0x80)
            ++first;
        const auto shorter = both.Match(needle.substr(0, first));
        EXPECT_EQ(both.Refine(needle, shorter), GetParam().Both) << GetParam().Needle;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Filtering, testing::Values(
    TFilterCase{"", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
    TFilterCase{"hello", {0, 1}, {0, 1, 7}},
    TFilterCase{"HeLLo", {0, 1}, {0, 1, 7}},
    TFilterCase{"example.org", {}, {0, 1}},
    TFilterCase{"MÜNCHEN", {2, 6}, {2, 6}},
    TFilterCase{"münchen", {2, 6}, {2, 6}},
    TFilterCase{"M\xFC""nchen", {2, 6}, {2, 6}}, // a Latin-1 needle
    TFilterCase{"jÖrg", {}, {2}},
    TFilterCase{"ünal", {}, {3}},
    TFilterCase{"συνάντηση", {}, {}},    // accents are not removed
    TFilterCase{"συναντηση", {4}, {4}},
    TFilterCase{"ΝΊΚΟΣ", {}, {4}},
    TFilterCase{"встреча", {5}, {5}},
    TFilterCase{"иван", {}, {5}},
    TFilterCase{"strasse", {3}, {3}},   // no "ß" to "ss": see FoldCodePoint
    // A match never joins the end of the subject with the sender, nor one
    // row with the next.
    TFilterCase{"worldalice", {}, {}},
    TFilterCase{"world alice", {}, {}},
    TFilterCase{">re:", {}, {}}));

TEST(RowFilter, NulInNeedleCannotJoinFields)
{
    const auto rows = Rows();
    const TRowFilter filter(rows);
    // "d" NUL "h" would match the end of row 7's subject and its sender if
    // the NUL stayed in the needle.
    EXPECT_EQ(filter.Match(std::string_view("d\0h", 3)), (std::vector<size_t>{}));
    EXPECT_EQ(filter.Size(), rows.size());
}

TEST(RowFilter, RefineIgnoresRowsOutside)
{
    const auto rows = Rows();
    const TRowFilter filter(rows);
    EXPECT_EQ(filter.Refine("hello", {1, 7, 99}), (std::vector<size_t>{1, 7}));
    EXPECT_EQ(filter.Refine("", {1, 7, 99}), (std::vector<size_t>{1, 7}));
}

} // namespace
