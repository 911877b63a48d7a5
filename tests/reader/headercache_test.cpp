/*
 * Runs THeaderCache on real SQLite files in a temporary folder: what StoreOverview and
 * StoreArticle put in must come back by number, by identifier or by a word of the body. Much turns
 * on NextFetchRange, which takes the server's low and high marks, drops what is gone and answers
 * which numbers to fetch. The fetched rows then go to StoreOverview, which moves the fetched mark
 * that the next call starts from. Later tests damage or replace the file, partly through sqlite3
 * itself, and expect an ECacheError whose message names the path.
 */
#include <qxnntp/reader/headercache.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class CacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/qxcache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Path = Dir + "/news.example.sqlite";
        Cache.Open(Path);
    }
    void TearDown() override
    {
        // Closed first, so that SQLite does not have its files removed while it still uses them.
        Cache.Close();
        // With an error_code remove_all does not throw when the folder cannot be removed, so
        // cleaning up does not fail a test.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    // The numbers are kept in the order LoadOverview gives them, so comparing the result checks
    // the order as well.
    std::vector<int64_t> Numbers(const std::string& Group)
    {
        std::vector<int64_t> out;
        for (const auto& row : Cache.LoadOverview(Group))
            out.push_back(row.Number);
        return out;
    }

    std::string Dir;
    std::string Path;
    THeaderCache Cache;
};

TOverviewRow Row(int64_t Number, std::string Subject = "subject")
{
    TOverviewRow row;
    row.Number = Number;
    row.Subject = std::move(Subject);
    row.From = "Sender <s@example.org>";
    row.Date = "Mon, 3 Jan 2005 10:00:00 +0100";
    row.MessageId = "<" + std::to_string(Number) + "@example.org>";
    row.References = "<root@example.org> <parent@example.org>";
    row.Bytes = 1000 + Number;
    row.Lines = 10 + Number;
    return row;
}

std::vector<TOverviewRow> Rows(int64_t From, int64_t To)
{
    std::vector<TOverviewRow> rows;
    for (int64_t n = From; n <= To; ++n)
        rows.push_back(Row(n));
    return rows;
}

// Eol ends the lines of the head and the empty line after it; Body brings its own line ends. The
// word "headerword" stands in the head alone, so a search that finds it has read more than the
// body.
std::string Article(const std::string& Id, const std::string& Body, const char* Eol = "\r\n")
{
    return std::string("From: someone@example.org") + Eol + "Subject: headerword" + Eol + "Message-ID: " + Id + Eol
         + Eol + Body;
}

bool operator==(const TOverviewRow& a, const TOverviewRow& b)
{
    return a.Number == b.Number && a.Subject == b.Subject && a.From == b.From && a.Date == b.Date
        && a.MessageId == b.MessageId && a.References == b.References && a.InReplyTo == b.InReplyTo
        && a.Bytes == b.Bytes && a.Lines == b.Lines;
}

TEST_F(CacheTest, OverviewComesBackFieldForFieldByNumberAndSurvivesReopening)
{
    // The count of 31 takes in the NUL and the tab; without it the string would end before the
    // NUL, after 19 bytes. The three Latin-1 bytes are not valid UTF-8 and must come back
    // unchanged.
    TOverviewRow odd = Row(7, std::string("Latin-1 \xE4\xF6\xFC, a NUL \0 and a tab\t", 31));
    odd.InReplyTo = "<irt@example.org>";
    odd.From.clear();
    // Stored as 9, 7, 3 and expected back as 3, 7, 9, which is why the indexes below do not match.
    const std::vector<TOverviewRow> stored = {Row(9), odd, Row(3)};
    Cache.StoreOverview("comp.lang.c", stored);
    Cache.StoreOverview("other.group", {Row(1)});

    Cache.Close();
    Cache.Open(Path);
    const auto loaded = Cache.LoadOverview("comp.lang.c");
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(loaded[0] == stored[2]);
    EXPECT_TRUE(loaded[1] == odd);
    EXPECT_EQ(loaded[1].Subject.size(), 31u);
    EXPECT_TRUE(loaded[2] == stored[0]);
    EXPECT_TRUE(Cache.LoadOverview("never.stored").empty());
    // The table holds the same (References spaced as it keeps them).
    const TOverviewTable table = Cache.LoadOverviewTable("comp.lang.c");
    const std::vector<TOverviewRow> copies = table.ToRows();
    // The comparison is passed in because std::equal would not find the operator above by itself:
    // it is in this unnamed namespace, not beside TOverviewRow.
    EXPECT_TRUE(std::equal(copies.begin(), copies.end(), loaded.begin(), loaded.end(),
                           [](const TOverviewRow& a, const TOverviewRow& b) { return a == b; }));
    EXPECT_TRUE(Cache.LoadOverviewTable("never.stored").empty());

    // The same number again replaces the row.
    Cache.StoreOverview("comp.lang.c", {Row(7, "new subject")});
    const auto again = Cache.LoadOverview("comp.lang.c");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].Subject, "new subject");
    // Storing row 7 again does not pull the fetched mark back from 9.
    EXPECT_EQ(Cache.Group("comp.lang.c")->FetchedHigh, 9);
}

// One step of opening a group: the cached numbers before, what
// NextFetchRange answers for the server's marks, and what is left.
struct TRangeCase {
    const char* Name;
    std::vector<int64_t> Cached;
    // The last number that was asked for, handed to StoreOverview. With 0 the highest cached
    // number serves as the fetched mark.
    int64_t FetchedTo;
    int64_t ServerLow, ServerHigh;
    // To below From means that there is nothing to fetch.
    int64_t From, To;
    bool Renumbered;
    // Counts removed rows, whether they expired or the group was renumbered.
    int64_t Dropped;
    std::vector<int64_t> Left;
};

class FetchRange : public CacheTest, public testing::WithParamInterface<TRangeCase> {};

TEST_P(FetchRange, AsksForWhatIsNewAndDropsWhatIsGone)
{
    const TRangeCase& c = GetParam();
    std::vector<TOverviewRow> rows;
    for (int64_t n : c.Cached)
        rows.push_back(Row(n));
    // The first case stores nothing, so NextFetchRange meets a group the cache has never seen. The
    // last one stores no rows but still sets a fetched mark of 30.
    if (!c.Cached.empty() || c.FetchedTo > 0)
        Cache.StoreOverview("g", rows, c.FetchedTo);

    // Unless the group was renumbered, From is the larger of the low mark and the fetched mark
    // plus one. Rows 5, 6, 10 and 12 with marks 7 to 15 give 13 to 15, and 5 and 6 are dropped for
    // lying below 7.
    const TFetchRange r = Cache.NextFetchRange("g", c.ServerLow, c.ServerHigh);
    EXPECT_EQ(r.From, c.From);
    EXPECT_EQ(r.To, c.To);
    EXPECT_EQ(r.Empty(), c.To < c.From);
    EXPECT_EQ(r.Renumbered, c.Renumbered);
    EXPECT_EQ(r.Dropped, c.Dropped);
    EXPECT_EQ(Numbers("g"), c.Left);
    const auto group = Cache.Group("g");
    // The call itself records the server's marks, so the group exists afterwards even if no row
    // was ever stored.
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Low, c.ServerLow);
    EXPECT_EQ(group->High, c.ServerHigh);
    EXPECT_EQ(group->Rows, static_cast<int64_t>(c.Left.size()));
}

// googletest makes this part of the test's name, so each Name must be unique and hold just
// letters, digits and underscores.
std::string RangeName(const testing::TestParamInfo<TRangeCase>& Info) { return Info.param.Name; }

// A high mark below the fetched mark means renumbering: 8 against 10, and 8 against 30. All rows
// go then and From returns to the low mark. In the emptied group the high mark 6 equals the
// fetched mark 6, so that is plain expiry.
INSTANTIATE_TEST_SUITE_P(Cases, FetchRange, testing::Values(
    TRangeCase{"FirstOpeningAsksForAll", {}, 0, 5, 20, 5, 20, false, 0, {}},
    TRangeCase{"SecondOpeningAsksPastTheCachedHigh", {5, 6, 10}, 0, 5, 14, 11, 14, false, 0, {5, 6, 10}},
    TRangeCase{"NothingNew", {5, 6, 10}, 0, 5, 10, 11, 10, false, 0, {5, 6, 10}},
    TRangeCase{"RowsBelowTheLowMarkExpire", {5, 6, 10, 12}, 0, 7, 15, 13, 15, false, 2, {10, 12}},
    TRangeCase{"EverythingExpiredInAnEmptyGroup", {5, 6}, 0, 7, 6, 7, 6, false, 2, {}},
    TRangeCase{"LowMarkPastTheCachedHigh", {5, 6}, 0, 40, 50, 40, 50, false, 2, {}},
    TRangeCase{"FetchedRangeWithoutArticlesIsNotAskedAgain", {5}, 9, 1, 12, 10, 12, false, 0, {5}},
    TRangeCase{"RenumberedServerAsksForTheWholeGroup", {5, 6, 10}, 0, 1, 8, 1, 8, true, 3, {}},
    TRangeCase{"RenumberedBelowAnEmptyFetchedRange", {}, 30, 1, 8, 1, 8, true, 0, {}}),
    RangeName);

TEST_F(CacheTest, RenumberingIsSeenOnceAndTheNextOpeningIsIncremental)
{
    Cache.StoreOverview("g", Rows(100, 120));
    // Dropping the rows must also reset the fetched mark. If it stayed at 120, the second call
    // with a high mark of 12 would report renumbering again.
    EXPECT_TRUE(Cache.NextFetchRange("g", 1, 10).Renumbered);
    Cache.StoreOverview("g", Rows(1, 10), 10);
    const TFetchRange r = Cache.NextFetchRange("g", 1, 12);
    EXPECT_FALSE(r.Renumbered);
    EXPECT_EQ(r.From, 11);
    EXPECT_EQ(r.To, 12);
    EXPECT_EQ(Numbers("g").size(), 10u);
}

TEST_F(CacheTest, ArticlesByNumberAndByMessageIdAndReplaced)
{
    // The body is built with a count because it holds a NUL, which must come back along with the
    // 0xFF byte.
    const std::string a = Article("<a@x>", std::string("binary \0\xFF body\r\n", 15));
    Cache.StoreArticle("g1", 4, "<a@x>", a);
    Cache.StoreArticle("g2", 9, "<b@x>", Article("<b@x>", "other"));
    EXPECT_EQ(Cache.LoadArticle("g1", 4), a);
    EXPECT_EQ(Cache.LoadArticleById("<a@x>"), a);
    // Number 9 exists in g2 and number 4 in g1, so a lookup that ignored the group would find
    // something here.
    EXPECT_FALSE(Cache.LoadArticle("g1", 9));
    EXPECT_FALSE(Cache.LoadArticle("g2", 4));
    EXPECT_FALSE(Cache.LoadArticleById("<nothere@x>"));

    Cache.StoreArticle("g1", 4, "<c@x>", Article("<c@x>", "replaced"));
    EXPECT_EQ(Cache.LoadArticle("g1", 4), Article("<c@x>", "replaced"));
    // Number 4 now belongs to <c@x>, so the old identifier must no longer lead to an article.
    EXPECT_FALSE(Cache.LoadArticleById("<a@x>"));
}

TEST_F(CacheTest, SearchFindsBodyWordsRankedAndIgnoresHeadersAndOtherGroups)
{
    Cache.StoreArticle("g", 1, "<1@x>", Article("<1@x>", "A compiler bug, once.\r\n"));
    Cache.StoreArticle("g", 2, "<2@x>", Article("<2@x>", "Compiler compiler COMPILER bug bug.\r\n"));
    // The one article with bare LF line ends: the end of its head has to be found without CR LF.
    Cache.StoreArticle("g", 3, "<3@x>", Article("<3@x>", "Nothing about it.\n", "\n"));
    Cache.StoreArticle("g", 4, "<4@x>", Article("<4@x>", "Treffen in M\xC3\xBCnchen, \xCE\x9C\xCE\x9F\xCE\xA3\xCE\x9A\xCE\x92\xCE\x91\r\n"));
    Cache.StoreArticle("elsewhere", 1, "<e@x>", Article("<e@x>", "compiler\r\n"));

    // The best match comes first: article 2 has the word three times, article 1 once.
    EXPECT_EQ(Cache.SearchBodies("g", "compiler"), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(Cache.SearchBodies("g", "COMPILER bug"), (std::vector<int64_t>{2, 1}));
    // All words must be in the same article. "compiler" is in 1 and 2, "nothing" is in 3, so none
    // has both.
    EXPECT_EQ(Cache.SearchBodies("g", "compiler nothing"), std::vector<int64_t>{});
    // A star at the end of a word matches everything that begins with it.
    EXPECT_EQ(Cache.SearchBodies("g", "comp*"), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(Cache.SearchBodies("g", "nothing"), std::vector<int64_t>{3});
    // Letters in any case and without accents.
    EXPECT_EQ(Cache.SearchBodies("g", "munchen"), std::vector<int64_t>{4});
    EXPECT_EQ(Cache.SearchBodies("g", "\xCE\xBC\xCE\xBF\xCF\x83\xCE\xBA\xCE\xB2\xCE\xB1"), std::vector<int64_t>{4});
    // The head is not searched.
    EXPECT_EQ(Cache.SearchBodies("g", "headerword"), std::vector<int64_t>{});
    // Characters of the query language are plain text.
    EXPECT_EQ(Cache.SearchBodies("g", "\"compiler OR nothing ) NEAR("), std::vector<int64_t>{});
    // The stray quote is ignored and the search is for "bug", which article 2 has twice.
    EXPECT_EQ(Cache.SearchBodies("g", "bug\""), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(Cache.SearchBodies("g", ""), std::vector<int64_t>{});
    // Once the parentheses are gone no word is left, and that finds nothing instead of being an
    // error.
    EXPECT_EQ(Cache.SearchBodies("g", " ( ) "), std::vector<int64_t>{});
    EXPECT_EQ(Cache.SearchBodies("never.stored", "compiler"), std::vector<int64_t>{});
}

TEST_F(CacheTest, SearchFollowsReplacedExpiredRenumberedAndClearedArticles)
{
    Cache.StoreArticle("g", 1, "<1@x>", Article("<1@x>", "alpha\r\n"));
    Cache.StoreArticle("g", 5, "<5@x>", Article("<5@x>", "alpha beta\r\n"));
    Cache.StoreArticle("g", 8, "<8@x>", Article("<8@x>", "gamma\r\n"));
    Cache.StoreArticle("h", 8, "<h8@x>", Article("<h8@x>", "gamma\r\n"));

    // Replacing an article must take its old words out of the index: "beta" was in the old text of
    // 5 alone, and "alpha" is now left in 1 alone.
    Cache.StoreArticle("g", 5, "<5@x>", Article("<5@x>", "delta\r\n"));
    EXPECT_EQ(Cache.SearchBodies("g", "beta"), std::vector<int64_t>{});
    EXPECT_EQ(Cache.SearchBodies("g", "delta"), std::vector<int64_t>{5});
    EXPECT_EQ(Cache.SearchBodies("g", "alpha"), std::vector<int64_t>{1});

    // Gives the group a fetched mark of 8, without which the high mark of 3 further down would not
    // count as renumbering.
    Cache.StoreOverview("g", Rows(1, 8));
    Cache.NextFetchRange("g", 2, 8); // 1 expired
    EXPECT_FALSE(Cache.LoadArticle("g", 1));
    EXPECT_EQ(Cache.SearchBodies("g", "alpha"), std::vector<int64_t>{});
    EXPECT_EQ(Cache.SearchBodies("g", "delta"), std::vector<int64_t>{5});

    Cache.NextFetchRange("g", 1, 3); // renumbered: 8 no longer names that article
    EXPECT_FALSE(Cache.LoadArticle("g", 5));
    EXPECT_EQ(Cache.SearchBodies("g", "delta"), std::vector<int64_t>{});
    EXPECT_EQ(Cache.SearchBodies("g", "gamma"), std::vector<int64_t>{});
    // Group h has an article with the same number and word, and renumbering g must not touch it.
    EXPECT_EQ(Cache.SearchBodies("h", "gamma"), std::vector<int64_t>{8});

    // After the index was told about every removal, a new article with a
    // reused row finds only its own words.
    Cache.StoreArticle("g", 2, "<2@x>", Article("<2@x>", "epsilon\r\n"));
    EXPECT_EQ(Cache.SearchBodies("g", "epsilon"), std::vector<int64_t>{2});
    EXPECT_EQ(Cache.SearchBodies("g", "alpha"), std::vector<int64_t>{});
}

TEST_F(CacheTest, ClearGroupAndClear)
{
    for (const char* g : {"a", "b"}) {
        Cache.StoreOverview(g, Rows(1, 3));
        Cache.StoreArticle(g, 2, std::string("<2") + g + ">", Article("<2>", "word\r\n"));
    }
    Cache.ClearGroup("a");
    // Clearing a group the cache does not know is no error.
    Cache.ClearGroup("never.stored");
    EXPECT_FALSE(Cache.Group("a"));
    EXPECT_TRUE(Cache.LoadOverview("a").empty());
    EXPECT_FALSE(Cache.LoadArticle("a", 2));
    EXPECT_EQ(Cache.SearchBodies("a", "word"), std::vector<int64_t>{});
    EXPECT_EQ(Numbers("b"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(Cache.SearchBodies("b", "word"), std::vector<int64_t>{2});
    // A cleared group starts over.
    EXPECT_EQ(Cache.NextFetchRange("a", 1, 3).From, 1);

    Cache.Clear();
    EXPECT_FALSE(Cache.Group("b"));
    EXPECT_TRUE(Cache.LoadOverview("b").empty());
    EXPECT_FALSE(Cache.LoadArticleById("<2b>"));
    EXPECT_EQ(Cache.SearchBodies("b", "word"), std::vector<int64_t>{});
    // Storing the article again shows that the search index still works after Clear and takes new
    // text.
    Cache.StoreArticle("b", 2, "<2b>", Article("<2b>", "word\r\n"));
    EXPECT_EQ(Cache.SearchBodies("b", "word"), std::vector<int64_t>{2});
}

TEST_F(CacheTest, WritesAheadInALogBesideTheFile)
{
    Cache.StoreOverview("g", Rows(1, 3));
    // SQLite normally deletes this log when the last connection closes, so it is looked for while
    // Cache is still open.
    EXPECT_TRUE(fs::exists(Path + "-wal"));
}

TEST_F(CacheTest, ALargeLogIsCopiedIntoTheFileWhileTheCacheStaysOpen)
{
    // About 20 MB of rows, more log than one checkpoint waits for: the
    // file itself grows while this object is still open and writing on.
    std::vector<TOverviewRow> rows = Rows(1, 10000);
    // 10000 rows of 2000 bytes make about 20 MB, more than the 16 MiB the file has to reach below.
    for (TOverviewRow& r : rows)
        r.References = std::string(2000, 'r');
    Cache.StoreOverview("g", rows);
    // The copying need not be finished when StoreOverview returns, so the size is polled, for 30
    // seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::file_size(Path) < 16u << 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(fs::file_size(Path), 16u << 20);
    Cache.StoreOverview("g", Rows(10001, 10002));
    // A second connection opened while the first is still in use must see all 10002 rows, wherever
    // they lie, in the file or in the log.
    THeaderCache other;
    other.Open(Path);
    const std::vector<TOverviewRow> back = other.LoadOverview("g");
    ASSERT_EQ(back.size(), 10002u);
    // Index 4999 is article 5000, since the numbers start at 1.
    EXPECT_TRUE(back[4999] == rows[4999]);
    EXPECT_TRUE(back.back() == Row(10002));
}

TEST_F(CacheTest, OpenMakesTheFoldersAboveTheFile)
{
    THeaderCache other;
    const std::string deep = Dir + "/a/b/c.sqlite";
    other.Open(deep);
    other.StoreOverview("g", Rows(1, 1));
    EXPECT_TRUE(fs::exists(deep));
    EXPECT_EQ(other.Path(), deep);
}

TEST_F(CacheTest, NoFileOpenIsReported)
{
    Cache.Close();
    EXPECT_FALSE(Cache.IsOpen());
    EXPECT_THROW(Cache.LoadOverview("g"), ECacheError);
    // An empty list throws as well: having no rows to store does not hide that no file is open.
    EXPECT_THROW(Cache.StoreOverview("g", {}), ECacheError);
}

void WriteFile(const std::string& Path, const std::string& Data, std::ios::openmode Mode = std::ios::trunc)
{
    std::ofstream out(Path, std::ios::binary | std::ios::out | Mode);
    out << Data;
}

// Returns the message of the failed Open, or "opened" if nothing was thrown, which matches none of
// the expected texts. A failed Open must also leave the object closed.
std::string OpenError(const std::string& Path)
{
    THeaderCache cache;
    try {
        cache.Open(Path);
    } catch (const ECacheError& e) {
        EXPECT_FALSE(cache.IsOpen());
        return e.Message();
    }
    return "opened";
}

TEST_F(CacheTest, FileThatIsNoDatabaseIsReportedAndCanBeReset)
{
    Cache.Close();
    WriteFile(Path, std::string(8192, 'x'));
    EXPECT_EQ(OpenError(Path), Path + ": file is not a database");

    THeaderCache::ResetFile(Path);
    THeaderCache::ResetFile(Path); // nothing there any more: fine
    EXPECT_FALSE(fs::exists(Path));
    Cache.Open(Path);
    EXPECT_TRUE(Cache.LoadOverview("g").empty());
}

TEST_F(CacheTest, DamagedPagesAreReportedWhenRead)
{
    // Enough rows for many pages, then the pages after the first (the
    // layout) overwritten with noise.
    std::vector<TOverviewRow> rows = Rows(1, 3000);
    Cache.StoreOverview("g", rows);
    Cache.Close(); // the log goes into the file
    // If a log were left, SQLite could read good pages from it and the damage made below might go
    // unnoticed.
    ASSERT_FALSE(fs::exists(Path + "-wal"));
    const auto size = fs::file_size(Path);
    ASSERT_GT(size, 16 * 4096u);
    {
        // Opened for reading and writing, which keeps the contents; out alone would empty the
        // file.
        std::fstream f(Path, std::ios::binary | std::ios::in | std::ios::out);
        // The first four pages of 4096 bytes stay whole, so the noise starts at byte 16384 and the
        // file keeps its size.
        f.seekp(4 * 4096);
        std::string noise(size - 4 * 4096, '\x5A');
        f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // Either Open or the read may be the one that throws; the message must begin with the path in
    // both cases.
    try {
        Cache.Open(Path);
        (void)Cache.LoadOverview("g");
        ADD_FAILURE() << "a damaged file read without an error";
    } catch (const ECacheError& e) {
        EXPECT_EQ(e.Message().rfind(Path + ": ", 0), 0u) << e.Message();
        // SQLite's own words follow ("database disk image is malformed",
        // or the table that could not be read).
        EXPECT_GT(e.Message().size(), Path.size() + 2);
    }
    // The file has to be closed before ResetFile removes it. After that the same path opens as a
    // new, empty cache.
    Cache.Close();
    THeaderCache::ResetFile(Path);
    Cache.Open(Path);
    Cache.StoreOverview("g", Rows(1, 2));
    EXPECT_EQ(Numbers("g"), (std::vector<int64_t>{1, 2}));
}

TEST_F(CacheTest, FileOfALaterLayoutIsRefusedUntouched)
{
    Cache.Close();
    const std::string later = Dir + "/later.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(later.c_str(), &db), SQLITE_OK);
    // user_version is a number that SQLite keeps in the file for the application's own use; the
    // error below shows that the cache reads it as its layout.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(OpenError(later), later + ": written by a later version (layout 99)");
    // The same refusal a second time shows that the first attempt did not change the version.
    EXPECT_EQ(OpenError(later), later + ": written by a later version (layout 99)");
}

TEST_F(CacheTest, RowOfAnotherShapeIsReported)
{
    Cache.StoreOverview("g", Rows(1, 3));
    Cache.Close();
    // The row is changed behind the cache's back. Its new value begins with the length 5, but just
    // three bytes follow.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
    // A length that runs past the value.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE overview SET fields = x'05414243' WHERE number = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Cache.Open(Path);
    try {
        (void)Cache.LoadOverview("g");
        ADD_FAILURE() << "a row of another shape read without an error";
    } catch (const ECacheError& e) {
        EXPECT_EQ(e.Message(), Path + ": database disk image is malformed (overview row 2 of g)");
    }
    try {
        (void)Cache.LoadOverviewTable("g");
        ADD_FAILURE() << "a row of another shape read into a table without an error";
    } catch (const ECacheError& e) {
        EXPECT_EQ(e.Message(), Path + ": database disk image is malformed (overview row 2 of g)");
    }
    // Storing row 2 again is enough to make the group readable, with no need to reset the file.
    Cache.StoreOverview("g", {Row(2)});
    EXPECT_EQ(Numbers("g"), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(CacheTest, UnreadableOrUncreatablePathIsReported)
{
    Cache.Close();
    // A folder where the file should be.
    fs::create_directory(Dir + "/folder.sqlite");
    EXPECT_NE(OpenError(Dir + "/folder.sqlite").find("unable to open database file"), std::string::npos);
    // Under a plain file, no folder can be made.
    WriteFile(Dir + "/plain", "x");
    EXPECT_NE(OpenError(Dir + "/plain/c.sqlite").find(Dir + "/plain/c.sqlite: "), std::string::npos);
}

TEST(CacheDefaultPath, XdgCacheHomeThenHome)
{
    const char* oldXdg = std::getenv("XDG_CACHE_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied into strings before the first setenv, because the pointers from getenv may no longer
    // be valid once the environment changes.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

    setenv("HOME", "/home/reader", 1);
    setenv("XDG_CACHE_HOME", "/var/cache/me", 1);
    EXPECT_EQ(THeaderCache::DefaultPath("news.example.org"), "/var/cache/me/qxnews/news.example.org.sqlite");
    // A relative XDG_CACHE_HOME is passed over, and the path is built from HOME and .cache
    // instead.
    setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(THeaderCache::DefaultPath("::1"), "/home/reader/.cache/qxnews/::1.sqlite");
    unsetenv("XDG_CACHE_HOME");
    // Slashes in the host become underscores, so "../up/host" stays one file name inside the cache
    // folder.
    EXPECT_EQ(THeaderCache::DefaultPath("../up/host"), "/home/reader/.cache/qxnews/.._up_host.sqlite");

    // XDG_CACHE_HOME is already unset at this point, so it is put back just when it had a value;
    // HOME still has the test's value and needs both branches.
    if (oldXdg)
        setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
