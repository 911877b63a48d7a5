/*
 * Checks TOverviewTable, a growing store of overview rows that hands out views of its own text.
 * Rows go in through push_back and come back by index, as a view, as a copied TOverviewRow or as a
 * list of reference identifiers. The tests hold it to three rules: references are reduced to their
 * identifiers, views taken early stay valid while rows are added, and an identifier named by
 * several rows is stored once.
 */
#include <qxnntp/reader/overviewtable.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace qx;

namespace {

TOverviewRow Row(int64_t Number, std::string Subject, std::string MessageId, std::string References = "",
                 std::string InReplyTo = "")
{
    TOverviewRow row;
    row.Number = Number;
    row.Subject = std::move(Subject);
    row.From = "Sender <s@example.org>";
    row.Date = "Mon, 3 Jan 2005 10:00:00 +0100";
    row.MessageId = std::move(MessageId);
    row.References = std::move(References);
    row.InReplyTo = std::move(InReplyTo);
    // The counts follow the number, so that values taken from a neighbouring row are noticed: row
    // 7 has 1007 bytes and 17 lines.
    row.Bytes = 1000 + Number;
    row.Lines = 10 + Number;
    return row;
}

// Compares one stored row with its source, reading the number both ways. References are left out
// because the table does not keep their original text; the callers check them through Ids.
void ExpectRow(const TOverviewTable& Table, size_t At, const TOverviewRow& Row)
{
    const TOverviewRowView v = Table[At];
    EXPECT_EQ(v.Number, Row.Number);
    EXPECT_EQ(Table.NumberAt(At), Row.Number);
    EXPECT_EQ(v.Subject, Row.Subject);
    EXPECT_EQ(v.From, Row.From);
    EXPECT_EQ(v.Date, Row.Date);
    EXPECT_EQ(v.MessageId, Row.MessageId);
    EXPECT_EQ(v.InReplyTo, Row.InReplyTo);
    EXPECT_EQ(v.Bytes, Row.Bytes);
    EXPECT_EQ(v.Lines, Row.Lines);
}

std::vector<std::string> Ids(const TOverviewTable& Table, size_t Row)
{
    // ReferenceIds has to replace what the vector held, so "stale" must not come back.
    std::vector<std::string_view> ids{"stale"};
    Table.ReferenceIds(Row, ids);
    return {ids.begin(), ids.end()};
}

// References keep their identifiers, as the threader parses them, and
// whether they were blank.
struct TReferencesCase {
    const char* References;
    std::vector<std::string> Ids;
    // True for a header that is not blank, even if it yields no identifier: "<cut" gives an empty
    // list and true.
    bool Any;
    // The identifiers joined by single spaces, not the header as it came: tabs, junk and a cut-off
    // end are gone.
    const char* Text;
};

TEST(OverviewTable, ReferencesKeepTheirIdentifiers)
{
    const std::vector<TReferencesCase> cases = {
        {"", {}, false, ""},
        {" \t ", {}, false, ""},
        {"<a@x>", {"<a@x>"}, true, "<a@x>"},
        {"  <a@x>\t\t<b@x>  ", {"<a@x>", "<b@x>"}, true, "<a@x> <b@x>"},
        {"<a@x> junk <b@x>", {"<a@x>", "<b@x>"}, true, "<a@x> <b@x>"},
        {"<a@x> <cut", {"<a@x>"}, true, "<a@x>"},
        {"<cut", {}, true, ""},
        {"no brackets here", {"no", "brackets", "here"}, true, "no brackets here"},
    };
    TOverviewTable table;
    for (size_t i = 0; i < cases.size(); ++i)
        table.push_back(Row(static_cast<int64_t>(i), "s", "<own@x>", cases[i].References));
    ASSERT_EQ(table.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].References);
        EXPECT_EQ(Ids(table, i), cases[i].Ids);
        EXPECT_EQ(table.HasReferences(i), cases[i].Any);
        EXPECT_EQ(table.ReferencesText(i), cases[i].Text);
        EXPECT_EQ(table.Row(i).References, cases[i].Text);
    }
}

TEST(OverviewTable, RowsComeBackAndTheirViewsStayWhileRowsAreAdded)
{
    // Fields empty, binary, and one longer than the blocks the text is
    // kept in.
    TOverviewRow odd = Row(7, std::string("Latin-1 \xE4\xF6\xFC, a NUL \0 and a tab\t", 31), "<odd@x>", "<a@x>",
                           "<irt@x>");
    odd.From.clear();
    const TOverviewRow huge = Row(8, std::string(3 << 20, 'h'), "<huge@x>", "<a@x> <odd@x>");
    TOverviewTable table;
    table.push_back(odd);
    table.push_back(huge);
    // Taken before 30000 more rows are added. If growth moved the stored text, these views would
    // point at freed memory by the time they are compared below.
    const TOverviewRowView first = table[0];
    const TOverviewRowView second = table[1];
    std::vector<TOverviewRow> rows = {odd, huge};
    for (int64_t n = 100; n < 30100; ++n) {
        rows.push_back(Row(n, std::string("subject ").append(std::to_string(n)),
                           std::string("<").append(std::to_string(n)).append("@x>"),
                           std::string("<a@x> <").append(std::to_string(n - 1)).append("@x>")));
        table.push_back(rows.back());
    }
    ASSERT_EQ(table.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        ExpectRow(table, i, rows[i]);
    EXPECT_EQ(first.Subject, odd.Subject);
    EXPECT_EQ(first.InReplyTo, "<irt@x>");
    EXPECT_EQ(second.Subject.size(), huge.Subject.size());
    EXPECT_EQ(second.MessageId, "<huge@x>");
    EXPECT_EQ(Ids(table, 1), (std::vector<std::string>{"<a@x>", "<odd@x>"}));
    // The loop ends with number 30099, whose second reference is the number before it.
    EXPECT_EQ(Ids(table, rows.size() - 1), (std::vector<std::string>{"<a@x>", "<30098@x>"}));
}

TEST(OverviewTable, AnIdentifierIsKeptOnceAndAppendingGoesOnAfterTheIndexIsDropped)
{
    TOverviewTable table;
    table.push_back(Row(1, "s", "<b@x>", "<a@x>"));
    table.push_back(Row(2, "s", "<c@x>", "<a@x> <b@x>"));
    std::vector<std::string_view> one, two;
    table.ReferenceIds(0, one);
    table.ReferenceIds(1, two);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 2u);
    // Comparing the addresses proves that there is one stored copy; comparing the views would only
    // prove equal characters.
    EXPECT_EQ(one[0].data(), two[0].data());
    // A row's own identifier is the one its replies name.
    EXPECT_EQ(table[0].MessageId.data(), two[1].data());
    EXPECT_EQ(table[0].MessageId, "<b@x>");

    // The row added next names identifiers stored before the drop. Its list and those of older
    // rows must still be right, but no addresses are compared from here on, so a second copy of an
    // identifier would pass.
    table.DropIndex();
    table.push_back(Row(3, "s", "<d@x>", "<a@x> <b@x> <c@x>"));
    EXPECT_EQ(Ids(table, 2), (std::vector<std::string>{"<a@x>", "<b@x>", "<c@x>"}));
    EXPECT_EQ(Ids(table, 1), (std::vector<std::string>{"<a@x>", "<b@x>"}));

    const std::vector<TOverviewRow> copies = table.ToRows();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[2].References, "<a@x> <b@x> <c@x>");
    EXPECT_EQ(copies[0].MessageId, "<b@x>");
    // The same object must take rows again after clear(), counting from index 0.
    table.clear();
    EXPECT_TRUE(table.empty());
    table.push_back(Row(4, "s", "<e@x>", "<a@x>"));
    EXPECT_EQ(Ids(table, 0), (std::vector<std::string>{"<a@x>"}));
}

} // namespace
