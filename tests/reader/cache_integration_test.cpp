// Opening a group the way a reader does, against the real news server
// (scripts/news-server): GROUP through TQXNNTP, the cache says which XOVER
// range to ask, the rows go into the cache. Every test skips without
// NEWS_PORT.
#include "newsserver.h"

#include <qxnntp/nntp/multilinereader.h>
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/reader/headercache.h>
#include <qxnntp/reader/overviewline.h>
#include <qxnntp/reader/threader.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

namespace fs = std::filesystem;

class CacheInnTest : public testing::Test {
protected:
    void SetUp() override
    {
        Server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(Server);
        char pattern[] = "/tmp/qxcache-inn-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Cache.Open(Dir + "/" + Server.Host + ".sqlite");
        Nntp.SetHost(Server.Host);
        Nntp.SetPort(Server.Port);
        Nntp.SetTimeOut(20000);
        Nntp.Connect();
        ASSERT_TRUE(Nntp.Connected());
    }
    void TearDown() override
    {
        if (Nntp.Connected())
            Nntp.Disconnect();
        Cache.Close();
        if (!Dir.empty())
            fs::remove_all(Dir);
    }

    // The overview of From-To, read over the component's connection; the
    // command is kept in Commands.
    std::vector<TOverviewRow> Xover(int64_t From, int64_t To)
    {
        const std::string command = "XOVER " + std::to_string(From) + "-" + std::to_string(To);
        Commands.push_back(command);
        std::vector<TOverviewRow> rows;
        const std::string reply = Nntp.Transaction(command);
        if (reply.rfind("224", 0) != 0) {
            ADD_FAILURE() << command << ": " << reply;
            return rows;
        }
        TMultiLineReader reader(Nntp);
        reader.Begin();
        std::string_view line;
        while (reader.NextLine(line, 1 << 20)) {
            TOverviewRow row;
            if (ParseOverviewLine(line, row))
                rows.push_back(std::move(row));
        }
        return rows;
    }

    // One opening of a group: GROUP, the range from the cache, XOVER of
    // it, the rows stored; the range is returned.
    TFetchRange OpenGroup(const std::string& Group)
    {
        Nntp.SelectGroup(Group);
        EXPECT_EQ(Nntp.CurrentGroup(), Group);
        const TFetchRange range = Cache.NextFetchRange(Group, Nntp.CurrentGroupLo(), Nntp.CurrentGroupHi());
        if (!range.Empty())
            Cache.StoreOverview(Group, Xover(range.From, range.To), range.To);
        return range;
    }

    // The raw article, dot-stuffing undone, line ends kept.
    std::string RawArticle(int64_t Number)
    {
        const std::string reply = Nntp.Transaction("ARTICLE " + std::to_string(Number));
        EXPECT_EQ(reply.substr(0, 3), "220") << reply;
        TMultiLineReader reader(Nntp);
        reader.Begin();
        std::string article;
        std::string_view line;
        while (reader.NextLine(line, 1 << 20))
            article.append(line);
        return article;
    }

    NewsServer Server;
    std::string Dir;
    THeaderCache Cache;
    TQXNNTP Nntp{nullptr};
    std::vector<std::string> Commands;
};

bool SameRow(const TOverviewRow& a, const TOverviewRow& b)
{
    return a.Number == b.Number && a.Subject == b.Subject && a.From == b.From && a.Date == b.Date
        && a.MessageId == b.MessageId && a.References == b.References && a.Bytes == b.Bytes && a.Lines == b.Lines;
}

TEST_F(CacheInnTest, SeededGroupIsFetchedOnceThenComesFromTheCacheThreaded)
{
    const TFetchRange first = OpenGroup("local.test");
    EXPECT_EQ(first.From, 1);
    EXPECT_EQ(first.To, 5);
    const TFetchRange second = OpenGroup("local.test");
    EXPECT_TRUE(second.Empty());
    EXPECT_EQ(second.From, 6);
    EXPECT_EQ(Commands, std::vector<std::string>{"XOVER 1-5"});

    const auto rows = Cache.LoadOverview("local.test");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].Subject, "Test article 2");
    EXPECT_EQ(rows[1].MessageId, "<test-2@qxnews.test>");
    EXPECT_EQ(rows[1].References, "<test-1@qxnews.test>");
    EXPECT_EQ(rows[1].Date, "Mon, 01 Jan 2024 10:02:00 +0000");
    EXPECT_GT(rows[1].Bytes, 0);
    // Article 2 replies to article 1.
    const TThreadTree tree = ThreadRows(rows);
    std::vector<std::pair<int64_t, size_t>> shown;
    for (const auto& line : tree.Lines())
        shown.emplace_back(rows[line.Row].Number, line.Depth);
    EXPECT_EQ(shown, (std::vector<std::pair<int64_t, size_t>>{{1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}}));
}

TEST_F(CacheInnTest, SecondOpeningAsksOnlyPastTheCachedHigh)
{
    // local.post is shared with other test programs that post while this
    // runs: the marks are taken as the server gives them.
    const TFetchRange first = OpenGroup("local.post");
    const int64_t high = first.To;
    EXPECT_FALSE(first.Renumbered);

    const std::string subject = "cache_integration " + std::to_string(getpid()) + "-"
                              + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Nntp.SetFrom("Cache Test <cache@qxnews.test>");
    Nntp.SetSubject(subject);
    Nntp.SetReplyTo("");
    Nntp.SetPostNewsGroups("local.post");
    Nntp.PostMessage().Clear();
    Nntp.PostMessage().Add("A body to find again: zyxwvut.");
    Nntp.PostArticle();
    ASSERT_EQ(Nntp.ReplyNumber(), 240) << Nntp.TransactionReply();

    // The article shows in the overview as soon as innd has filed it.
    TFetchRange second;
    for (int attempt = 0; attempt < 50; ++attempt) {
        Nntp.SelectGroup("local.post");
        if (Nntp.CurrentGroupHi() > high)
            break;
        usleep(100000);
    }
    Commands.clear();
    second = OpenGroup("local.post");
    EXPECT_FALSE(second.Renumbered);
    EXPECT_EQ(second.From, high + 1);
    ASSERT_GE(second.To, high + 1);
    ASSERT_EQ(Commands.size(), 1u);
    EXPECT_EQ(Commands[0], "XOVER " + std::to_string(high + 1) + "-" + std::to_string(second.To));

    // The cache holds what one fetch of the whole range gives.
    const auto cached = Cache.LoadOverview("local.post");
    const auto whole = Xover(Nntp.CurrentGroupLo(), second.To);
    ASSERT_EQ(cached.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_TRUE(SameRow(cached[i], whole[i])) << "row " << i << ", article " << whole[i].Number;
    int64_t posted = 0;
    std::string postedId;
    for (const auto& row : cached)
        if (row.Subject == subject) {
            posted = row.Number;
            postedId = row.MessageId;
        }
    ASSERT_GT(posted, high);

    // Read once, found again in the cache and by a word of its body.
    const std::string article = RawArticle(posted);
    Cache.StoreArticle("local.post", posted, postedId, article);
    EXPECT_EQ(Cache.LoadArticleById(postedId), article);
    EXPECT_EQ(Cache.LoadArticle("local.post", posted), article);
    EXPECT_EQ(Cache.SearchBodies("local.post", "ZYXWVUT"), std::vector<int64_t>{posted});
}

TEST_F(CacheInnTest, KeptArticlesAreSearchedAsTheServerSentThem)
{
    OpenGroup("local.test");
    for (int64_t n = 1; n <= 5; ++n)
        Cache.StoreArticle("local.test", n, "<test-" + std::to_string(n) + "@qxnews.test>", RawArticle(n));
    // Article 3 had its dot-stuffed lines undone: ".hidden" is a word.
    EXPECT_EQ(Cache.SearchBodies("local.test", "hidden"), std::vector<int64_t>{3});
    EXPECT_EQ(Cache.SearchBodies("local.test", "after empty line"), std::vector<int64_t>{5});
    // Words of the head are not searched: every article has "Test".
    EXPECT_EQ(Cache.SearchBodies("local.test", "sender"), std::vector<int64_t>{});
    const auto byId = Cache.LoadArticleById("<test-3@qxnews.test>");
    ASSERT_TRUE(byId);
    EXPECT_NE(byId->find("\r\n..double\r\n"), std::string::npos) << *byId;
}

} // namespace
