#include <qxnntp/reader/threader.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

TOverviewRow Row(int64_t Number, std::string Id, std::string References = "", std::string Subject = "topic",
                 std::string Date = "")
{
    TOverviewRow row;
    row.Number = Number;
    row.MessageId = std::move(Id);
    row.References = std::move(References);
    row.Subject = std::move(Subject);
    row.Date = std::move(Date);
    return row;
}

// The display as lines of "  " per level and the article number, or the
// Message-ID in brackets for a placeholder.
template <typename TRows> std::vector<std::string> Display(const TRows& Rows)
{
    const TThreadTree tree = ThreadRows(Rows);
    std::vector<std::string> lines;
    for (const auto& line : tree.Lines()) {
        std::string text(line.Depth * 2, ' ');
        if (line.Row == TThreadTree::NoRow)
            text.append("[").append(tree.Nodes()[line.Node].MessageId).append("]");
        else
            text += std::to_string(Rows[line.Row].Number);
        lines.push_back(text);
    }
    return lines;
}

struct TThreadCase {
    const char* Name;
    std::vector<TOverviewRow> Rows;
    std::vector<std::string> Display;
};

class Threading : public testing::TestWithParam<TThreadCase> {};

TEST_P(Threading, Display)
{
    EXPECT_EQ(Display(GetParam().Rows), GetParam().Display);
    EXPECT_EQ(Display(TOverviewTable(GetParam().Rows)), GetParam().Display) << "from a table";
}

std::string CaseName(const testing::TestParamInfo<TThreadCase>& Info) { return Info.param.Name; }

INSTANTIATE_TEST_SUITE_P(References, Threading, testing::Values(
    TThreadCase{"Chain", {Row(1, "<a>"), Row(2, "<b>", "<a>"), Row(3, "<c>", "<a> <b>")}, {"1", "  2", "    3"}},
    TThreadCase{"RepliesBeforeTheirParents",
        {Row(3, "<c>", "<a> <b>"), Row(2, "<b>", "<a>"), Row(1, "<a>")}, {"1", "  2", "    3"}},
    TThreadCase{"ListOnlyLastReference", {Row(1, "<a>"), Row(2, "<b>", "<a>"), Row(3, "<c>", "<b>")},
        {"1", "  2", "    3"}},
    TThreadCase{"TwoThreads", {Row(1, "<a>"), Row(2, "<b>"), Row(3, "<c>", "<a>"), Row(4, "<d>", "<b>")},
        {"1", "  3", "2", "  4"}},
    // Only In-Reply-To where References is empty; of it, the first
    // identifier.
    TThreadCase{"InReplyTo", {Row(1, "<a>"), [] { auto r = Row(2, "<b>"); r.InReplyTo = "<a> <x>"; return r; }()},
        {"1", "  2"}},
    TThreadCase{"ReferencesBeatInReplyTo",
        {Row(1, "<a>"), Row(2, "<b>"), [] { auto r = Row(3, "<c>", "<b>"); r.InReplyTo = "<a>"; return r; }()},
        {"1", "2", "  3"}},
    // The article's own last reference replaces the link another article's
    // References suggested.
    TThreadCase{"OwnParentWins", {Row(1, "<a>"), Row(2, "<b>"), Row(4, "<d>", "<a> <c> <d>"), Row(3, "<c>", "<b>")},
        {"1", "2", "  3", "    4"}},
    TThreadCase{"NoMessageId", {Row(1, "<a>"), Row(2, ""), Row(3, "", "<a>")}, {"1", "  3", "2"}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(Placeholders, Threading, testing::Values(
    TThreadCase{"MissingRootOfTwo", {Row(2, "<b>", "<a>"), Row(3, "<c>", "<a>")}, {"[<a>]", "  2", "  3"}},
    TThreadCase{"MissingRootOfOne", {Row(2, "<b>", "<a>"), Row(3, "<c>", "<a> <b>")}, {"2", "  3"}},
    TThreadCase{"MissingRootsChain", {Row(3, "<c>", "<a> <b>")}, {"3"}},
    // A missing article inside a thread gives its replies to its parent.
    TThreadCase{"MissingMiddle", {Row(1, "<a>"), Row(3, "<c>", "<a> <b>"), Row(4, "<d>", "<a> <b>")},
        {"1", "  3", "  4"}},
    // A missing root whose own missing child holds two articles: the
    // inner placeholder goes, the top one stays.
    TThreadCase{"MissingTwoLevels", {Row(3, "<c>", "<a> <b>"), Row(4, "<d>", "<a> <b>")}, {"[<a>]", "  3", "  4"}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(Broken, Threading, testing::Values(
    TThreadCase{"SelfReference", {Row(1, "<a>", "<a>"), Row(2, "<b>", "<a> <b>")}, {"1", "  2"}},
    // Two articles naming each other: the link of the lower number goes.
    TThreadCase{"MutualLoop", {Row(2, "<b>", "<a>"), Row(1, "<a>", "<b>")}, {"1", "  2"}},
    // <a> -> <b> only suggested by <c>'s References; that link is cut
    // rather than an article's own, and <b> becomes the root.
    TThreadCase{"LoopThroughSuggestedLink", {Row(1, "<c>", "<a> <b>"), Row(2, "<a>", "<c>"), Row(3, "<b>")},
        {"3", "  1", "    2"}},
    TThreadCase{"LongLoop", {Row(1, "<a>", "<d>"), Row(2, "<b>", "<a>"), Row(3, "<c>", "<b>"), Row(4, "<d>", "<c>")},
        {"1", "  2", "    3", "      4"}},
    // The second article with a taken Message-ID keeps its own place; the
    // replies to the identifier go to the first.
    TThreadCase{"DuplicateMessageId", {Row(1, "<a>"), Row(2, "<a>"), Row(3, "<c>", "<a>")}, {"1", "  3", "2"}},
    TThreadCase{"DuplicateKeepsItsReferences", {Row(1, "<a>"), Row(2, "<b>", "<a>"), Row(3, "<b>", "<a>")},
        {"1", "  2", "  3"}},
    TThreadCase{"BrokenReferences", {Row(1, "<a>"), Row(2, "<b>", "<a> <tru")}, {"1", "  2"}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(Subjects, Threading, testing::Values(
    TThreadCase{"ReplyWithoutReferences", {Row(1, "<a>", "", "Cats"), Row(2, "<b>", "", "Re: Cats")}, {"1", "  2"}},
    TThreadCase{"AnyReplyPrefix",
        {Row(1, "<a>", "", "Cats  and dogs"), Row(2, "<b>", "", "RE: Re[2]: Cats and dogs "), Row(3, "<c>", "", "re:Cats and dogs")},
        {"1", "  2", "  3"}},
    // A reply with References stays where they put it, even if the
    // subject matches another root.
    TThreadCase{"ReferencesBeatSubject", {Row(1, "<a>", "", "Cats"), Row(2, "<b>", "<x>", "Re: Cats")}, {"1", "2"}},
    // Only roots without References take replies by subject.
    TThreadCase{"RootWithReferences", {Row(1, "<a>", "<x>", "Cats"), Row(2, "<b>", "", "Re: Cats")}, {"1", "2"}},
    // Without "Re:" equal subjects stay apart, and two replies do not make
    // a thread between themselves.
    TThreadCase{"NoPrefixNoGrouping", {Row(1, "<a>", "", "Cats"), Row(2, "<b>", "", "Cats")}, {"1", "2"}},
    TThreadCase{"RepliesOnly", {Row(1, "<a>", "", "Re: Cats"), Row(2, "<b>", "", "Re: Cats")}, {"1", "2"}},
    TThreadCase{"OtherSubject", {Row(1, "<a>", "", "Cats"), Row(2, "<b>", "", "Re: Dogs")}, {"1", "2"}},
    // The only reply of the group, its prefix after white space.
    TThreadCase{"ReplyAfterWhiteSpace", {Row(1, "<a>", "", "Cats"), Row(2, "<b>", "", " \t rE^3: Cats")},
        {"1", "  2"}},
    // With two originals of the same subject, the oldest takes the reply.
    TThreadCase{"OldestOriginal",
        {Row(1, "<a>", "", "Cats", "Tue, 4 Jan 2005 10:00:00 +0000"), Row(2, "<b>", "", "Cats", "Mon, 3 Jan 2005 10:00:00 +0000"),
         Row(3, "<c>", "", "Re: Cats", "Wed, 5 Jan 2005 10:00:00 +0000")},
        {"2", "  3", "1"}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(Order, Threading, testing::Values(
    TThreadCase{"SiblingsByDate",
        {Row(1, "<a>"), Row(2, "<b>", "<a>", "t", "Mon, 3 Jan 2005 12:00:00 +0000"),
         Row(3, "<c>", "<a>", "t", "Mon, 3 Jan 2005 11:00:00 +0000"),
         Row(4, "<d>", "<a>", "t", "Mon, 3 Jan 2005 11:30:00 -0100")},
        {"1", "  3", "  2", "  4"}},
    // Unparseable dates count as the oldest; ties go by number whatever
    // the order of the rows.
    TThreadCase{"UnparseableFirstTiesByNumber",
        {Row(1, "<a>"), Row(5, "<e>", "<a>", "t", "Mon, 3 Jan 2005 09:00:00 +0000"), Row(4, "<d>", "<a>", "t", "garbage"),
         Row(3, "<c>", "<a>", "t", ""), Row(7, "<g>", "<a>", "t", "Mon, 3 Jan 2005 09:00:00 +0000"),
         Row(6, "<f>", "<a>", "t", "Mon, 3 Jan 2005 09:00:00 +0000")},
        {"1", "  3", "  4", "  5", "  6", "  7"}},
    TThreadCase{"RootsByDate",
        {Row(1, "<a>", "", "t", "Tue, 4 Jan 2005 10:00:00 +0000"), Row(2, "<b>", "", "t", "Mon, 3 Jan 2005 10:00:00 +0000")},
        {"2", "1"}},
    // A placeholder root sorts as its oldest child.
    TThreadCase{"PlaceholderSortsAsOldestChild",
        {Row(1, "<a>", "", "t", "Mon, 3 Jan 2005 11:00:00 +0000"), Row(2, "<b>", "<x>", "t", "Mon, 3 Jan 2005 12:00:00 +0000"),
         Row(3, "<c>", "<x>", "t", "Mon, 3 Jan 2005 10:00:00 +0000")},
        {"[<x>]", "  3", "  2", "1"}}),
    CaseName);

TEST(ThreadTree, EveryRowHasOneNodeAndLinksAgree)
{
    const std::vector<TOverviewRow> rows = {Row(1, "<a>"), Row(2, "<b>", "<x>"), Row(3, "<c>", "<x>"),
        Row(4, "<a>"), Row(5, "<e>", "<a> <q>")};
    const TThreadTree tree = ThreadRows(rows);
    ASSERT_EQ(tree.NodeOfRow().size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(tree.Nodes()[tree.NodeOfRow()[r]].Row, r);
    for (size_t n = 0; n < tree.Nodes().size(); ++n)
        for (size_t c = tree.Nodes()[n].FirstChild; c != TThreadTree::NoNode; c = tree.Nodes()[c].NextSibling)
            EXPECT_EQ(tree.Nodes()[c].Parent, n);
    EXPECT_EQ(tree.Lines().size(), tree.Nodes().size());
    EXPECT_EQ(tree.Nodes().size(), rows.size() + 1); // the placeholder <x>
}

// Threading looks at the identifiers in References, not at the text
// between them; it takes shortcuts where a reply's References repeat its
// parent's text (in full, or trimmed to the first and the last few), and
// these must give exactly what linking identifier by identifier gives.
// References spaced differently in every row never repeat another row's
// text, so they take the long way; small pools of identifiers make
// duplicates, loops, a row's own identifier among its References, and
// subjects shared by unrelated articles, and now and then text between the
// identifiers that is none.
std::vector<TOverviewRow> RandomRows(uint64_t Seed, size_t Count, size_t Pool, bool Trimmed)
{
    uint64_t x = Seed * 0x9E3779B97F4A7C15ull + 1;
    auto below = [&](size_t n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<size_t>(x % n);
    };
    auto id = [](size_t k) { return "<" + std::to_string(k) + "@x>"; };
    std::vector<std::vector<std::string>> refsOf(Pool);
    std::vector<TOverviewRow> rows;
    for (size_t i = 0; i < Count; ++i) {
        const size_t own = below(Pool);
        std::vector<std::string> refs;
        if (below(4) != 0) {
            // Mostly a reply as news software writes it: the parent's
            // References and the parent, trimmed when long.
            const size_t parent = below(Pool);
            refs = refsOf[parent];
            refs.push_back(id(parent));
            if (Trimmed && refs.size() > 4)
                refs.erase(refs.begin() + 1, refs.end() - 3);
            if (below(10) == 0)
                refs.push_back(id(below(Pool)));
            if (below(10) == 0)
                refs.insert(refs.begin(), id(below(Pool)));
            if (below(15) == 0)
                refs.insert(refs.begin() + static_cast<std::ptrdiff_t>(below(refs.size() + 1)), id(own));
            // Now and then text that is no identifier, which replies copy
            // on: empty brackets, a stray ">", one cut short.
            if (below(12) == 0) {
                static const std::string junk[] = {"<>", ">", "<cut", "x>"};
                const std::string& piece = junk[below(4)];
                refs.insert(refs.begin() + static_cast<std::ptrdiff_t>(below(refs.size() + 1)), piece);
            }
        }
        refsOf[own] = refs;
        std::string text;
        for (const auto& r : refs)
            text += (text.empty() ? "" : " ") + r;
        std::string subject = below(3) == 0 ? "Re: topic " : "topic ";
        subject.append(std::to_string(below(Pool / 3 + 1)));
        std::string date;
        if (below(5) != 0)
            date.append("Mon, ").append(std::to_string(1 + below(28))).append(" Jan 2005 10:00:00 +0000");
        rows.push_back(Row(static_cast<int64_t>(below(Count * 2)), below(30) == 0 ? "" : id(own), text, subject, date));
    }
    return rows;
}

std::string Respaced(const std::string& References, size_t Row)
{
    std::string out(Row % 3, '\t');
    const std::string gap(1 + Row, ' ');
    for (char c : References)
        out += c == ' ' ? gap : std::string(1, c);
    return out + std::string(Row % 2, ' ');
}

TEST(ThreadTree, ShortcutsOverRepeatedReferencesChangeNothing)
{
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        std::vector<TOverviewRow> rows = RandomRows(seed, 5 + seed % 120, 3 + seed % 40, seed % 2 == 0);
        std::vector<TOverviewRow> spaced = rows;
        for (size_t i = 0; i < spaced.size(); ++i)
            spaced[i].References = Respaced(spaced[i].References, i);
        // A table keeps only the identifiers of References and takes none
        // of the shortcuts over their text.
        const TThreadTree a = ThreadRows(rows), b = ThreadRows(spaced), c = ThreadRows(TOverviewTable(rows));
        for (const TThreadTree* other : {&b, &c}) {
            const char* what = other == &b ? "respaced" : "table";
            ASSERT_EQ(a.Nodes().size(), other->Nodes().size()) << "seed " << seed << ", " << what;
            for (size_t n = 0; n < a.Nodes().size(); ++n) {
                const TThreadNode &x = a.Nodes()[n], &y = other->Nodes()[n];
                ASSERT_TRUE(x.Row == y.Row && x.MessageId == y.MessageId && x.Parent == y.Parent
                            && x.FirstChild == y.FirstChild && x.NextSibling == y.NextSibling && x.Date == y.Date)
                    << "seed " << seed << ", " << what << ", node " << n;
            }
            ASSERT_EQ(a.Roots(), other->Roots()) << "seed " << seed << ", " << what;
            ASSERT_EQ(a.NodeOfRow(), other->NodeOfRow()) << "seed " << seed << ", " << what;
        }
        // The links of the table's threads are the same forest.
        const TThreadLinks links = ThreadLinks(TOverviewTable(rows));
        const auto same = [](uint32_t link, size_t node) {
            return link == TThreadLinks::None ? node == TThreadTree::NoNode : link == node;
        };
        ASSERT_EQ(links.Row.size(), a.Nodes().size()) << "seed " << seed;
        for (size_t n = 0; n < a.Nodes().size(); ++n) {
            const TThreadNode& x = a.Nodes()[n];
            ASSERT_TRUE(same(links.Row[n], x.Row) && same(links.Parent[n], x.Parent)
                        && same(links.FirstChild[n], x.FirstChild) && same(links.NextSibling[n], x.NextSibling))
                << "seed " << seed << ", links, node " << n;
        }
        ASSERT_EQ(std::vector<size_t>(links.Roots.begin(), links.Roots.end()), a.Roots()) << "seed " << seed;
        ASSERT_EQ(std::vector<size_t>(links.NodeOfRow.begin(), links.NodeOfRow.end()), a.NodeOfRow())
            << "seed " << seed;
    }
}

// A thread 100,000 articles deep must neither recurse nor take quadratic
// time: in both orders of the rows, and as a loop when the first article
// names the last.
class DeepChain : public testing::TestWithParam<int> {};

TEST_P(DeepChain, ThreadsWithoutRecursion)
{
    constexpr int64_t N = 100000;
    std::vector<TOverviewRow> rows;
    rows.reserve(N);
    const auto id = [](int64_t i) { return std::string("<").append(std::to_string(i)).append("@x>"); };
    for (int64_t i = 0; i < N; ++i)
        rows.push_back(Row(i + 1, id(i), i == 0 ? "" : id(i - 1)));
    if (GetParam() == 1)
        std::reverse(rows.begin(), rows.end());
    if (GetParam() == 2)
        rows[0].References = id(N - 1);
    const TThreadTree tree = ThreadRows(rows);
    const auto lines = tree.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(N));
    ASSERT_EQ(tree.Roots().size(), 1u);
    for (size_t d = 0; d < lines.size(); ++d) {
        ASSERT_EQ(lines[d].Depth, d);
        ASSERT_EQ(rows[lines[d].Row].Number, static_cast<int64_t>(d + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, DeepChain, testing::Values(0, 1, 2));

} // namespace
