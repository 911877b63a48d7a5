// The reader commands of qxnntp against the real news server: threads of
// local.test, the .newsrc of mark-read and headers --unread, and the header
// cache of headers --cache and search. Each test runs qxnntp with a HOME
// folder of its own; every test skips without NEWS_PORT.
#include "newsserver.h"

#include <qxnntp/reader/headercache.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the qxnntp binary as a child process against the news server and checks its exit status,
// its output and the files it leaves behind. Qx builds the argument list and environment, starts
// the program, waits for it and returns a TRun with the captured text. Runs within one test share
// the Home folder, so a .newsrc or cache written by one command is what the next one finds. The
// order of the Qx calls therefore matters, and TearDown deletes that state with the scratch
// folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Status stays -1 when the program could not be started or was ended by a signal, the kill at the
// deadline included.
struct TRun {
    int Status = -1;
    std::string Out, Err;
};

std::string ReadAll(const fs::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReaderCliTest : public testing::Test {
protected:
    void SetUp() override
    {
        Server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(Server);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qxreader-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Scratch = pattern;
        Home = Scratch / "home";
        fs::create_directories(Home);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; Scratch is then still empty and there is
        // nothing to remove.
        if (!Scratch.empty())
            fs::remove_all(Scratch);
    }

    // qxnntp -H HOST -p PORT Args, with HOME set to Home and neither
    // NNTPSERVER nor XDG_CACHE_HOME; killed (by its PID) after 30 s.
    TRun Qx(std::vector<std::string> Args)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            // rfind with position 0 is a prefix test. The inherited HOME has to go because a
            // second HOME entry is appended below, and a lookup could return the first one.
            if (v.rfind("HOME=", 0) != 0 && v.rfind("NNTPSERVER=", 0) != 0 && v.rfind("XDG_CACHE_HOME=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("HOME=" + Home.string());
        // The connection options come first, so Args may begin with further global options such as
        // --cache-file before the command name.
        std::vector<std::string> args = {QXNNTP_BINARY, "-H", Server.Host, "-p", std::to_string(Server.Port)};
        args.insert(args.end(), Args.begin(), Args.end());
        // These vectors point into the strings of args and env, which must not be changed or
        // resized from here until the spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // The names are the same for each run and the files are truncated, so runs in one test
        // must follow each other; the text is copied into TRun before the next one starts.
        const std::string out = (Scratch / "out").string(), err = (Scratch / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        TRun r;
        // posix_spawn returns the error number itself and does not search PATH, so argv[0] has to
        // be a usable path.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start qxnntp";
            return r;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running, which lets the loop
        // watch the deadline between short sleeps.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Collects the killed child so that no zombie remains; what it wrote up to then is
                // still read below.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "qxnntp did not end in 30 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Out = ReadAll(out);
        r.Err = ReadAll(err);
        return r;
    }

    NewsServer Server;
    fs::path Scratch, Home;
};

// The text before the first tab of each line: "3\tTest article 3\t..." gives "3". A line without a
// tab is taken whole, and empty output gives an empty list.
std::vector<std::string> Numbers(const std::string& Out)
{
    std::vector<std::string> numbers;
    std::istringstream in(Out);
    for (std::string line; std::getline(in, line);)
        numbers.push_back(line.substr(0, line.find('\t')));
    return numbers;
}

// Article 2 is indented by two spaces because it answers article 1; the others are threads of
// their own.
TEST_F(ReaderCliTest, ThreadsOfTheSeededGroup)
{
    const TRun r = Qx({"threads", "local.test"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const std::string sender = "\tTest Sender <sender@qxnews.test>\n";
    EXPECT_EQ(r.Out, "1\tTest article 1" + sender + "  2\tTest article 2" + sender + "3\tTest article 3" + sender
                         + "4\tTest article 4" + sender + "5\tTest article 5" + sender);
}

TEST_F(ReaderCliTest, MarkReadAndHeadersUnreadShareTheDefaultNewsrc)
{
    const fs::path newsrc = Home / ".newsrc-127.0.0.1";
    if (Server.Host != "127.0.0.1")
        GTEST_SKIP() << "the default .newsrc name below is the one of 127.0.0.1";
    TRun r = Qx({"mark-read", "local.test", "1-2,4"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // In a .newsrc the "!" marks a group that is not subscribed: marking articles read does not
    // subscribe to it.
    EXPECT_EQ(ReadAll(newsrc), "local.test! 1-2,4\n");
    r = Qx({"headers", "local.test", "--unread"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Of the articles 1 to 5, taking away 1-2 and 4 leaves 3 and 5.
    EXPECT_EQ(Numbers(r.Out), (std::vector<std::string>{"3", "5"}));

    r = Qx({"mark-read", "local.test", "all"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadAll(newsrc), "local.test! 1-5\n");
    // The backup holds the file as it was before the second mark-read, not the new ranges.
    EXPECT_EQ(ReadAll(Home / ".newsrc-127.0.0.1.bak"), "local.test! 1-2,4\n");
    r = Qx({"headers", "local.test", "--unread"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
}

TEST_F(ReaderCliTest, CachedHeadersAskOnlyForWhatIsNew)
{
    // A cache that has fetched local.large up to 1990 without keeping the
    // rows: what headers --cache prints is exactly what it asked for.
    const std::string cacheFile = (Scratch / "cache.sqlite").string();
    {
        // The block destroys this cache object before qxnntp opens the same file.
        qx::THeaderCache cache;
        cache.Open(cacheFile);
        cache.NextFetchRange("local.large", 1, 2000);
        cache.StoreOverview("local.large", {}, 1990);
    }
    TRun r = Qx({"--cache-file", cacheFile, "headers", "local.large"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::vector<std::string> expected;
    // The group ends at 2000 and the cache claims everything up to 1990, so ten rows remain, 1991
    // to 2000.
    for (int n = 1991; n <= 2000; ++n)
        expected.push_back(std::to_string(n));
    EXPECT_EQ(Numbers(r.Out), expected);

    // The plain overview of the group is the same for these rows.
    const TRun plain = Qx({"headers", "local.large"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    // Searching for the whole output at once also demands that the rows are adjacent and in the
    // same order in the plain listing.
    EXPECT_NE(plain.Out.find(r.Out), std::string::npos);

    // A second run asks for nothing new and prints the cached rows again.
    const TRun again = Qx({"--cache-file", cacheFile, "headers", "local.large"});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, r.Out);
    qx::THeaderCache cache;
    cache.Open(cacheFile);
    ASSERT_TRUE(cache.Group("local.large").has_value());
    EXPECT_EQ(cache.Group("local.large")->FetchedHigh, 2000);
    // Only the ten fetched rows are stored: the range up to 1990 counts as fetched and is not
    // filled in later.
    EXPECT_EQ(cache.Group("local.large")->Rows, 10);
}

TEST_F(ReaderCliTest, SearchFindsSubjectsAndBodiesOfReadArticles)
{
    // The default cache of the host, in HOME.
    TRun r = Qx({"--cache", "headers", "local.test"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = Qx({"--cache", "read", "local.test", "5"});
    ASSERT_EQ(r.Status, 0) << r.Err;

    // The different case of "ARTICLE" shows that the search ignores case. The search commands need
    // no --cache to use the same default cache.
    r = Qx({"search", "local.test", "test ARTICLE 3"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "3\tTest article 3\tTest Sender <sender@qxnews.test>\n");
    // The phrase is not in any of the subjects, so this hit can come only from the stored body of
    // article 5.
    r = Qx({"search", "local.test", "empty line"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "5\tTest article 5\tTest Sender <sender@qxnews.test>\n");
    // Article 1 ("This is test article 1.") was not read: its body is not
    // searched.
    r = Qx({"search", "local.test", "This is"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");

    r = Qx({"cache-clear"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The same search found article 5 before the clearing; now it prints nothing, and that still
    // counts as success with status 0.
    r = Qx({"search", "local.test", "empty line"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
}

} // namespace
