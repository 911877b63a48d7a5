// The reader commands of qxnntp against the scripted peer: threads, the
// .newsrc of headers --unread and mark-read, and the header cache of
// headers --cache, search and cache-clear. Every run has a HOME of its own
// in the scratch folder.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The runs of one test share Home, so a .newsrc or a cache written by one run is found by the
// next. Several tests rely on this and on the order of their runs.
class CliReaderTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        Home = MakeDir("home");
    }

    // qxnntp against Peer (which gets the QUIT at the end), HOME set to Home.
    TCliResult Run(ScriptedPeer& Peer, std::vector<std::string> Args)
    {
        // The QUIT exchange goes behind whatever the test has scripted, so the script must be
        // complete before Run is called. A command that sends something beyond the script meets
        // this Expect instead and shows up as an error of the peer.
        Peer.Expect("QUIT").Send("205 bye\r\n");
        Peer.Start();
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", std::to_string(Peer.Port())};
        call.Args.insert(call.Args.end(), Args.begin(), Args.end());
        // With XDG_CACHE_HOME set outside, the cache could land outside of Home, and the test of
        // its default place would look in the wrong folder.
        call.UnsetEnv = {"NNTPSERVER", "XDG_CACHE_HOME"};
        call.SetEnv = {{"HOME", Home.string()}};
        call.Limit = 15s;
        return RunCli(call);
    }

    // qxnntp with no server listening on its port (a connect would be
    // refused), HOME set to Home.
    TCliResult RunWithoutServer(std::vector<std::string> Args)
    {
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", std::to_string(ScriptedPeer::UnusedPort())};
        call.Args.insert(call.Args.end(), Args.begin(), Args.end());
        call.UnsetEnv = {"NNTPSERVER", "XDG_CACHE_HOME"};
        call.SetEnv = {{"HOME", Home.string()}};
        call.Limit = 15s;
        return RunCli(call);
    }

    // The .newsrc that qxnntp uses by default for the server 127.0.0.1.
    std::filesystem::path DefaultNewsrc() const { return Home / ".newsrc-127.0.0.1"; }

    // Set in SetUp and given to qxnntp as HOME. Tests that call RunCli themselves have to pass it
    // too, or the run would use the HOME of whoever starts the tests.
    std::filesystem::path Home;
};

// One XOVER row, CR LF included. The message id and the line count follow from Number and the byte
// count is fixed: number 3 gives the id <3@x>, 100 bytes and 3 lines. References holds ids in
// angle brackets separated by spaces, or is empty for an article that starts a thread.
std::string OverviewLine(int Number, const std::string& Subject, const std::string& From, const std::string& Time,
                         const std::string& References)
{
    const std::string n = std::to_string(Number);
    return n + "\t" + Subject + "\t" + From + "\tMon, 01 Jan 2024 " + Time + " +0000\t<" + n + "@x>\t" + References
           + "\t100\t" + n + "\r\n";
}

// A reply chain (1 <- 2 <- 3), two replies to a parent the group does not
// have (4 and 5, older than the chain), and an article on its own.
const std::string kThreadOverview = "224 overview follows\r\n"
                                    + OverviewLine(1, "Root", "a@x", "10:00:00", "")
                                    + OverviewLine(2, "Re: Root", "b@x", "11:00:00", "<1@x>")
                                    + OverviewLine(3, "Re: Root", "a@x", "12:00:00", "<1@x> <2@x>")
                                    + OverviewLine(4, "Re: Gone", "c@x", "09:00:00", "<gone@x>")
                                    + OverviewLine(5, "=?UTF-8?Q?Re:_G=C3=B6ne?=", "d@x", "09:30:00", "<gone@x>")
                                    + OverviewLine(6, "Alone", "e@x", "13:00:00", "")
                                    + ".\r\n";

TEST_F(CliReaderTest, ThreadsPrintsTheTreeWithMissingParents)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 6 1 6 g\r\n").Expect("XOVER 1-6").Send(kThreadOverview);
    TCliResult r = Run(peer, {"threads", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // Each level is indented by two spaces. Articles 4 and 5 name the same absent parent, so they
    // share one "[missing]" line, which has no number or sender of its own. The threads come out
    // by time: the 09:00 of article 4 puts the missing parent before article 1 at 10:00 and
    // article 6 at 13:00.
    EXPECT_EQ(r.Out, "[missing]\n"
                     "  4\tRe: Gone\tc@x\n"
                     "  5\tRe: G\xC3\xB6ne\td@x\n"
                     "1\tRoot\ta@x\n"
                     "  2\tRe: Root\tb@x\n"
                     "    3\tRe: Root\ta@x\n"
                     "6\tAlone\te@x\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliReaderTest, ThreadsWithCacheAskOnlyForTheNewRangeAndThreadAllRows)
{
    const std::string cacheFile = (Scratch / "cache.sqlite").string();
    // The rows without the status line, so that they can be cut in two and each half given a
    // status line of its own.
    const std::string lines = kThreadOverview.substr(kThreadOverview.find("\r\n") + 2);
    // This finds the start of row 4 only as long as no field of rows 1 to 3 ends in "4". A changed
    // subject, sender or line count there could move the cut.
    const std::size_t fourth = lines.find("4\t");
    // The first half needs a terminating dot added; the second half, cut from the end of the same
    // text, already has it.
    const std::string firstRows = "224 overview follows\r\n" + lines.substr(0, fourth) + ".\r\n";
    const std::string newRows = "224 overview follows\r\n" + lines.substr(fourth);
    ScriptedPeer first;
    first.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("XOVER 1-3").Send(firstRows);
    TCliResult r = Run(first, {"--cache-file", cacheFile, "threads", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "1\tRoot\ta@x\n  2\tRe: Root\tb@x\n    3\tRe: Root\ta@x\n");
    EXPECT_TRUE(first.Wait()) << first.ErrorText();

    ScriptedPeer second;
    // The group has grown from 3 to 6 articles. The cache holds 1 to 3, so the script accepts a
    // request for 4-6 and no other.
    second.Send("200 ready\r\n").Expect("GROUP g").Send("211 6 1 6 g\r\n").Expect("XOVER 4-6").Send(newRows);
    r = Run(second, {"--cache-file", cacheFile, "threads", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // The same tree as without a cache: rows 1 to 3 can only come from the cache file, and their
    // references must have been kept there for the replies to be nested.
    EXPECT_EQ(r.Out, "[missing]\n"
                     "  4\tRe: Gone\tc@x\n"
                     "  5\tRe: G\xC3\xB6ne\td@x\n"
                     "1\tRoot\ta@x\n"
                     "  2\tRe: Root\tb@x\n"
                     "    3\tRe: Root\ta@x\n"
                     "6\tAlone\te@x\n");
    EXPECT_TRUE(second.Wait()) << second.ErrorText();
}

// The numbers of headers' lines.
std::vector<std::string> Numbers(const std::string& Out)
{
    std::vector<std::string> numbers;
    // A line without a tab is taken whole, because find then gives npos.
    for (const auto& line : SplitLines(Out))
        numbers.push_back(line.substr(0, line.find('\t')));
    return numbers;
}

TEST_F(CliReaderTest, HeadersUnreadLeavesOutWhatTheNewsrcMarksRead)
{
    // The default file of the host, and one named by --newsrc; another
    // group's marks do not count.
    WriteFile("home/.newsrc-127.0.0.1", "h: 1-6\ng: 1-2,5\n");
    const auto other = WriteFile("other.newsrc", "g! 3-6\n");
    // In the first case the marks 1-2,5 leave 3, 4 and 6 of the six articles. In the second the
    // "!" of an unsubscribed group makes no difference to its marks: 3-6 leaves 1 and 2. The third
    // has no --unread, so the default file is there but is not applied.
    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Numbers;
    } cases[] = {
        {{"headers", "g", "--unread"}, {"3", "4", "6"}},
        {{"--newsrc", other.string(), "headers", "g", "--unread"}, {"1", "2"}},
        {{"headers", "g"}, {"1", "2", "3", "4", "5", "6"}},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        // The script is the same for every case: the whole range is asked for, and the read
        // articles are left out afterwards by qxnntp.
        peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 6 1 6 g\r\n").Expect("XOVER 1-6").Send(kThreadOverview);
        TCliResult r = Run(peer, c.Args);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(Numbers(r.Out), c.Numbers);
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    }
}

TEST_F(CliReaderTest, HeadersUnreadWithoutNewsrcShowsEverything)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 6 1 6 g\r\n").Expect("XOVER 1-6").Send(kThreadOverview);
    TCliResult r = Run(peer, {"headers", "g", "--unread"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Numbers(r.Out).size(), 6u);
    // A missing .newsrc means that nothing is read yet, and listing the headers must not create
    // one.
    EXPECT_FALSE(std::filesystem::exists(DefaultNewsrc()));
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliReaderTest, MarkReadWritesTheNewsrcAndKeepsTheOldOne)
{
    // A range given needs only the .newsrc: no server listens.
    const std::string before = "# kept\nother: 1-3\ng: 1\n";
    WriteFile("home/.newsrc-127.0.0.1", before);
    TCliResult r = RunWithoutServer({"mark-read", "g", "2-4,7"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // The new range is merged with the old one: 1 and 2-4 touch and become 1-4, while 7 stays
    // apart. The comment line and the other group keep their place and text.
    EXPECT_EQ(ReadFileBytes(DefaultNewsrc()), "# kept\nother: 1-3\ng: 1-4,7\n");
    // The backup is the file as it was before this run, byte for byte.
    EXPECT_EQ(ReadFileBytes(Home / ".newsrc-127.0.0.1.bak"), before);

    // "all": up to the group's high mark; a group new to the file is added
    // unsubscribed.
    ScriptedPeer peer2;
    // The high mark 6 in the GROUP reply is enough, so no XOVER is scripted. The mark starts at 1
    // although the group's low mark is 4, which gives 1-6 and not 4-6.
    peer2.Send("200 ready\r\n").Expect("GROUP new.group").Send("211 3 4 6 new.group\r\n");
    r = Run(peer2, {"mark-read", "new.group", "all"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(ReadFileBytes(DefaultNewsrc()), "# kept\nother: 1-3\ng: 1-4,7\nnew.group! 1-6\n");
    EXPECT_TRUE(peer2.Wait()) << peer2.ErrorText();
}

TEST_F(CliReaderTest, MarkReadRefusesARangeThatIsNone)
{
    // "1-2,a" begins with a good range: the list must be refused as a whole, not applied up to the
    // bad part. That no .newsrc exists afterwards shows that nothing was written.
    for (const char* range : {"x", "1-2,a", "-", ""}) {
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", "9", "mark-read", "g", range};
        call.SetEnv = {{"HOME", Home.string()}};
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2) << range;
        EXPECT_FALSE(std::filesystem::exists(DefaultNewsrc()));
    }
}

// The words are chosen for the search test as well: "Zebra" is in two subjects, "Carla" in one
// sender only.
const std::string kFirstRows = "224 overview follows\r\n" + OverviewLine(1, "Zebra crossing", "a@x", "10:00:00", "")
                               + OverviewLine(2, "Re: Zebra crossing", "b@x", "11:00:00", "<1@x>")
                               + OverviewLine(3, "Lunch", "Carla <c@x>", "12:00:00", "") + ".\r\n";
const std::string kNewRows = "224 overview follows\r\n" + OverviewLine(4, "Dinner", "d@x", "13:00:00", "")
                             + OverviewLine(5, "Breakfast", "e@x", "14:00:00", "") + ".\r\n";

TEST_F(CliReaderTest, CachedHeadersAskOnlyForTheNewRange)
{
    // The four steps of this test work on one cache file and build on each other: fill it, extend
    // it, find it up to date, clear it.
    const std::string cacheFile = (Scratch / "cache.sqlite").string();
    ScriptedPeer first;
    first.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("XOVER 1-3").Send(kFirstRows);
    TCliResult r = Run(first, {"--cache-file", cacheFile, "headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Numbers(r.Out), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(first.Wait()) << first.ErrorText();

    ScriptedPeer second;
    second.Send("200 ready\r\n").Expect("GROUP g").Send("211 5 1 5 g\r\n").Expect("XOVER 4-5").Send(kNewRows);
    r = Run(second, {"--cache-file", cacheFile, "headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // An ASSERT, because the next check takes the third line by its index.
    ASSERT_EQ(Numbers(r.Out), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Row 3 was not sent in this run, so this line is put together from the cache. All its columns
    // must have survived, the empty references between the line count 3 and the 100 bytes
    // included.
    EXPECT_EQ(SplitLines(r.Out)[2], "3\tLunch\tCarla <c@x>\tMon, 01 Jan 2024 12:00:00 +0000\t<3@x>\t3\t\t100");
    EXPECT_TRUE(second.Wait()) << second.ErrorText();

    // Nothing new: no XOVER at all.
    ScriptedPeer third;
    // After the GROUP reply the script goes straight on to the QUIT that Run adds, so an XOVER
    // would fail the run.
    third.Send("200 ready\r\n").Expect("GROUP g").Send("211 5 1 5 g\r\n");
    r = Run(third, {"--cache-file", cacheFile, "headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Numbers(r.Out).size(), 5u);
    EXPECT_TRUE(third.Wait()) << third.ErrorText();

    // After cache-clear of the group (no server needed for it) the whole
    // range is asked for again.
    r = RunWithoutServer({"--cache-file", cacheFile, "cache-clear", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    ScriptedPeer fourth;
    // The same range as in the first run. Had the rows stayed in the cache, 1-3 would not be asked
    // for again.
    fourth.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("XOVER 1-3").Send(kFirstRows);
    r = Run(fourth, {"--cache-file", cacheFile, "headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(fourth.Wait()) << fourth.ErrorText();
}

TEST_F(CliReaderTest, CacheInTheDefaultPlaceOfHome)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("XOVER 1-3").Send(kFirstRows);
    TCliResult r = Run(peer, {"--cache", "headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // The file is named after the host given with -H, so each server has a cache of its own.
    EXPECT_TRUE(std::filesystem::exists(Home / ".cache" / "qxnews" / "127.0.0.1.sqlite"));
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliReaderTest, ACacheFileThatIsNoDatabaseFailsWithItsName)
{
    // Long enough to be read as a file with content, but without the header of an SQLite database.
    const auto bad = WriteFile("bad.sqlite", std::string(4096, 'x'));
    ScriptedPeer peer;
    // The script stops at the GROUP reply: the run fails on the cache file before it asks for any
    // overview, and still takes its leave with QUIT.
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n");
    TCliResult r = Run(peer, {"--cache-file", bad.string(), "headers", "g"});
    QX_TRACE(r);
    const std::string message = ExpectOneLineFailure(r);
    EXPECT_NE(message.find(bad.string()), std::string::npos);
    EXPECT_NE(message.find("not a database"), std::string::npos);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliReaderTest, EmptyFileNamesAreUsageErrors)
{
    // An empty name must be refused, not taken as if the option had not been given. The message
    // has to name the option, since the value gives no hint of which one was meant.
    for (const char* option : {"--newsrc", "--cache-file"}) {
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", "9", option, "", "headers", "g"};
        call.SetEnv = {{"HOME", Home.string()}};
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2) << option;
        EXPECT_NE(r.Err.find(std::string("empty file name for ") + option), std::string::npos);
    }
}

// The article of row 3 in kFirstRows. "giraffe" stands in the body alone, so a hit for it proves
// that the body was searched.
const std::string kArticle3 = "220 3 <3@x> article\r\n"
                              "From: Carla <c@x>\r\n"
                              "Newsgroups: g\r\n"
                              "Subject: Lunch\r\n"
                              "Message-ID: <3@x>\r\n"
                              "\r\n"
                              "Shall we meet at the giraffe enclosure?\r\n"
                              ".\r\n";

TEST_F(CliReaderTest, SearchFindsSubjectsSendersAndBodiesOfReadArticles)
{
    const std::string cacheFile = (Scratch / "cache.sqlite").string();
    // The first run stores the overview rows, the second the body of article 3. Both must use the
    // same cache file before the searches start.
    ScriptedPeer headers;
    headers.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("XOVER 1-3").Send(kFirstRows);
    TCliResult r = Run(headers, {"--cache-file", cacheFile, "headers", "g"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(headers.Wait()) << headers.ErrorText();

    ScriptedPeer article;
    article.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("ARTICLE 3").Send(kArticle3);
    r = Run(article, {"--cache-file", cacheFile, "article", "g", "3"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(article.Wait()) << article.ErrorText();

    // The cases show in turn a subject found in spite of its small letters, a sender found in
    // spite of its capitals, a word from a stored body, and no hit at all. A search without hits
    // prints nothing and still ends with status 0.
    struct TCase {
        std::string Text;
        std::string Out;
    } cases[] = {
        {"zebra", "1\tZebra crossing\ta@x\n2\tRe: Zebra crossing\tb@x\n"},
        {"CARLA", "3\tLunch\tCarla <c@x>\n"},
        {"giraffe", "3\tLunch\tCarla <c@x>\n"},
        {"elephant", ""},
    };
    // The search reads the cache alone: no server listens.
    for (const auto& c : cases) {
        r = RunWithoutServer({"--cache-file", cacheFile, "search", "g", c.Text});
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, c.Out) << c.Text;
    }
}

TEST_F(CliReaderTest, ArticleWithoutCacheKeepsNothing)
{
    const std::string cacheFile = (Scratch / "cache.sqlite").string();
    ScriptedPeer article;
    article.Send("200 ready\r\n").Expect("GROUP g").Send("211 3 1 3 g\r\n").Expect("ARTICLE 3").Send(kArticle3);
    TCliResult r = Run(article, {"article", "g", "3"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(article.Wait()) << article.ErrorText();
    // The folder in which --cache keeps its databases. Without a cache option, reading an article
    // must not even create it.
    EXPECT_FALSE(std::filesystem::exists(Home / ".cache"));
}

} // namespace
