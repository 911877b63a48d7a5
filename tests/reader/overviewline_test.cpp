/*
 * Checks ParseOverviewLine, which splits one tab-separated overview line into a TOverviewRow and
 * returns false, leaving the row's number as it was, when the line does not start with a usable
 * article number.
 */
#include <qxnntp/reader/overviewline.h>

#include <gtest/gtest.h>

#include <string>

using namespace qx;

namespace {

TEST(OverviewLine, FieldsInTheirOrder)
{
    TOverviewRow row;
    // A reused row must not keep this value, since the line has no such field.
    row.InReplyTo = "<stale@x>";
    ASSERT_TRUE(ParseOverviewLine("42\tRe: s\tA <a@x>\tMon, 3 Jan 2005 10:00:00 +0000\t<m@x>\t<p@x> <q@x>\t1234\t17"
                                  "\tXref: h g:42\r\n",
                                  row));
    EXPECT_EQ(row.Number, 42);
    EXPECT_EQ(row.Subject, "Re: s");
    EXPECT_EQ(row.From, "A <a@x>");
    EXPECT_EQ(row.Date, "Mon, 3 Jan 2005 10:00:00 +0000");
    EXPECT_EQ(row.MessageId, "<m@x>");
    EXPECT_EQ(row.References, "<p@x> <q@x>");
    EXPECT_EQ(row.Bytes, 1234);
    EXPECT_EQ(row.Lines, 17);
    EXPECT_EQ(row.InReplyTo, "");
}

TEST(OverviewLine, MissingAndBrokenFields)
{
    TOverviewRow row;
    ASSERT_TRUE(ParseOverviewLine("7\tonly a subject", row));
    EXPECT_EQ(row.Number, 7);
    EXPECT_EQ(row.Subject, "only a subject");
    EXPECT_EQ(row.From, "");
    EXPECT_EQ(row.References, "");
    EXPECT_EQ(row.Bytes, 0);
    // "many" and "-3" are no counts: both become 0 and the line is still accepted.
    ASSERT_TRUE(ParseOverviewLine("8\ts\tf\td\t<m>\t\tmany\t-3\n", row));
    EXPECT_EQ(row.Number, 8);
    EXPECT_EQ(row.Bytes, 0);
    EXPECT_EQ(row.Lines, 0);

    // The nineteen-digit number would fit int64_t, yet it is refused too.
    for (const char* bad : {"", "\tsubject", "x1\ts", "-1\ts", "12a\ts", "1234567890123456789\ts"}) {
        TOverviewRow kept;
        kept.Number = 99;
        EXPECT_FALSE(ParseOverviewLine(bad, kept)) << bad;
        EXPECT_EQ(kept.Number, 99);
    }
}

} // namespace
