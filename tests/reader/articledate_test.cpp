/*
 * Checks the parsing of article dates to seconds since 1970 in UTC. Tables of texts and expected
 * values feed one parameterized test: the current form, older forms, the edges of the current
 * form, and texts that are no date. A last test covers the variant that returns a plain number
 * instead of an optional.
 */
#include <qxnntp/reader/articledate.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace qx;

namespace {

// 2005-01-03 10:00:00 UTC, a Monday.
constexpr int64_t Base = 1104746400;
// Expected values subtract the zone's offset from Base: 10:00 at +0100 is 09:00 UTC, so Base -
// Hour, while -0530 adds five and a half hours.
constexpr int64_t Hour = 3600;

// An empty Value means the text must be refused. It cannot be replaced by a special number,
// because 0 and -1 are real results here, for 1 Jan 1970 00:00:00 and the second before it.
struct TDateCase {
    const char* Text;
    std::optional<int64_t> Value;
};

// Each table below is instantiated under its own prefix, and googletest numbers the rows from 0,
// so a row inserted in the middle renames the tests after it.
class ArticleDate : public testing::TestWithParam<TDateCase> {};

// The text is added to the failure message, because the row number alone does not tell which date
// went wrong.
TEST_P(ArticleDate, ParsesToUtcSeconds)
{
    EXPECT_EQ(ParseArticleDate(GetParam().Text), GetParam().Value) << GetParam().Text;
}

// Weekday and seconds are optional, and a day may have one or two digits. Second 60 is accepted as
// a leap second and counts as the next second: 29 Feb 2024 23:59:60 gives 1709251200, which is 1
// Mar 2024 00:00:00.
INSTANTIATE_TEST_SUITE_P(CurrentForm, ArticleDate, testing::Values(
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0000", Base},
    TDateCase{"Mon, 03 Jan 2005 10:00:00 +0100", Base - Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 -0530", Base + 5 * Hour + 30 * 60},
    TDateCase{"3 Jan 2005 10:00:00 +0000", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00 +0000", Base},
    TDateCase{"Thu, 29 Feb 2024 23:59:60 +0000", 1709251200},
    TDateCase{"Thu, 1 Jan 1970 00:00:00 +0000", 0},
    TDateCase{"Wed, 31 Dec 1969 23:59:59 +0000", -1}));

// RFC 5322 4.3 and what news software has written over the years.
INSTANTIATE_TEST_SUITE_P(ObsoleteForms, ArticleDate, testing::Values(
    TDateCase{"Mon,3 Jan 2005 10:00:00 +0000", Base},
    TDateCase{"Mon 3 Jan 2005 10:00:00 +0000", Base},
    TDateCase{"Monday, 3 January 2005 10:00 GMT", Base},
    TDateCase{"  Mon ,  3   Jan   2005   10 : 00 : 00   +0000  ", Base},
    TDateCase{"Mon, 3 Jan 05 10:00:00 EST", Base + 5 * Hour},
    TDateCase{"3 Jan 99 10:00:00 GMT", 915357600},
    TDateCase{"3 Jan 49 10:00:00 GMT", 2493280800},
    TDateCase{"3 Jan 105 10:00:00 UT", Base},
    TDateCase{"3 jan 2005 10:00:00 pdt", Base + 7 * Hour},
    TDateCase{"03-Jan-2005 10:00:00 CST", Base + 6 * Hour},
    TDateCase{"Tues, 3 Sept 2002 10:00:00 GMT", 1031047200},
    TDateCase{"Mon Jan  3 10:00:00 2005", Base},
    TDateCase{"Mon Jan  3 10:00:00 EST 2005", Base + 5 * Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0000 (UTC)", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 (a (nested) comment \\) ) +0200", Base - 2 * Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 GMT+0100", Base - Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +01:30", Base - 90 * 60},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 CET", Base - Hour},
    // Military zones were defined with the wrong sign; RFC 5322 4.3 says
    // to take them, and any unknown name, as +0000.
    TDateCase{"Mon, 3 Jan 2005 10:00:00 A", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 Z", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 NOWHERE", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00", Base}));

// The current form is read by a shortcut; at its edges it must answer as
// the general reading does: a zone whose minutes are out of range or that
// has five digits counts as +0000, what follows the zone is ignored, and
// impossible values are no date.
INSTANTIATE_TEST_SUITE_P(CurrentFormEdges, ArticleDate, testing::Values(
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0160", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0199", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +01000", Base},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +9959", Base - 99 * Hour - 59 * 60},
    TDateCase{"Wed, 3 Jan 2005 10:00:00 -2359", Base + 23 * Hour + 59 * 60},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0100x", Base - Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0100, more", Base - Hour},
    TDateCase{"Mon, 3 Jan 2005 10:00:00 +0100\r\n", Base - Hour},
    TDateCase{"Sat, 29 Feb 2020 23:59:60 +1400", 1582970400},
    TDateCase{"Mon, 3 Jan 9999 23:59:59 -1200", 253371067199},
    TDateCase{"Mon, 3 Jun 2005 10:00:00 +0100", 1117789200},
    TDateCase{"Mon, 3 Jan 2005 1:00:00 +0100", Base - 10 * Hour},
    TDateCase{"Tue, 31 Feb 2005 10:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 3 Jan 2005 24:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 3 Jan 2005 10:00:61 +0100", std::nullopt},
    TDateCase{"Mon, 3 Jan 1899 10:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 3 Jan 20050 10:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 123 Jan 2005 10:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 0 Jan 2005 10:00:00 +0100", std::nullopt},
    TDateCase{"Xyz, 3 Jan 2005 10:00:00 +0100", std::nullopt},
    TDateCase{"Mon, 3 Juu 2005 10:00:00 +0100", std::nullopt}));

// These have no weekday or use another layout. A date without a time is refused, and so is the ISO
// form. Days are checked against the month and the leap year, so 29 Feb 2005 fails although 29 Feb
// 2024 passes above. Hour 24, minute 60 and second 61 lie just past their ranges, and a month cut
// to two letters does not count.
INSTANTIATE_TEST_SUITE_P(NoDate, ArticleDate, testing::Values(
    TDateCase{"", std::nullopt},
    TDateCase{"yesterday", std::nullopt},
    TDateCase{"3 Jan 2005", std::nullopt},
    TDateCase{"31 Feb 2005 10:00:00 +0000", std::nullopt},
    TDateCase{"29 Feb 2005 10:00:00 +0000", std::nullopt},
    TDateCase{"0 Jan 2005 10:00:00 +0000", std::nullopt},
    TDateCase{"3 Jan 2005 24:00:00 +0000", std::nullopt},
    TDateCase{"3 Jan 2005 10:60:00 +0000", std::nullopt},
    TDateCase{"3 Jan 2005 10:00:61 +0000", std::nullopt},
    TDateCase{"3 Ja 2005 10:00:00 +0000", std::nullopt},
    TDateCase{"3 Foo 2005 10:00:00 +0000", std::nullopt},
    TDateCase{"3 Jan 1899 10:00:00 +0000", std::nullopt},
    TDateCase{"3 Jan 20055 10:00:00 +0000", std::nullopt},
    TDateCase{"3 Jan 2005 100:00:00 +0000", std::nullopt},
    TDateCase{"2005-01-03T10:00:00Z", std::nullopt}));

// Zero stands for a failed parse here, so a caller that must tell it from 1 Jan 1970 00:00:00 UTC
// needs ParseArticleDate, which gives nullopt for the one and 0 for the other.
TEST(ArticleDateValue, UnparseableIsZero)
{
    EXPECT_EQ(ArticleDateValue("not a date"), 0);
    EXPECT_EQ(ArticleDateValue("Mon, 3 Jan 2005 10:00:00 +0000"), Base);
}

} // namespace
