// Article retrieval against the real news server: the seeded articles of
// local.test, navigation with NEXT and LAST, and a multipart article with
// two base64 attachments posted with a raw POST and read back, through the
// component and through "qxnntp article".
#include "newsserver.h"
#include "testdata.h"
#include <qxnntp/nntp/qxnntp.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qx;

// Checks article reading on a live server in two ways: in process through the component and, for
// some articles, by running the built command-line program on the same server. Each test gets a
// fresh working folder and a new connection, and the tests look for extracted attachments by
// relative path in that folder. The seeded tests rely on local.test holding articles 1 to 5 with
// known text. The multipart test makes its own article, posts it over a bare socket, finds its
// number by subject and compares the files byte for byte.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A plain client socket for the one raw POST, independent of the
// component under test.
class RawClient {
public:
    RawClient(const std::string& host, int32_t port)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        // Ten seconds without data make recv fail, so a silent server ends in a failed assertion
        // instead of a hung test.
        timeval tv{10, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        FOk = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(FFd); }
    bool Ok() const { return FOk; }

    // Returns the line with its line end, or whatever had arrived when the connection closed,
    // failed or timed out, possibly nothing. Callers compare the first three characters, so an
    // empty result fails their check.
    std::string ReadLine()
    {
        std::string line;
        char c;
        // One byte per call, so nothing beyond the newline is taken from the socket and no buffer
        // has to be kept between calls.
        while (::recv(FFd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }
    void Send(const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            // send may accept only part of the bytes, hence the loop over the rest. MSG_NOSIGNAL
            // turns a connection closed by the server into an error return; otherwise SIGPIPE
            // could end the test program. A failure is not reported here but shows in the next
            // reply read.
            ssize_t n = ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int FFd = -1;
    bool FOk = false;
};

// A fresh folder that the test works in; the previous one is restored.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag)
    {
        static std::atomic<int> counter{0};
        FOld = fs::current_path();
        // The process id separates test programs running at the same time, the counter the folders
        // within one program.
        FDir = fs::temp_directory_path()
               / ("qxnntp-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A folder left by an earlier process that had the same id would otherwise bring its files
        // into the test.
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        fs::current_path(FDir);
    }
    ~TempFolder()
    {
        // Leaves the folder before deleting it, so that the process never stands in a removed
        // directory.
        fs::current_path(FOld);
        fs::remove_all(FDir);
    }
    const fs::path& Dir() const { return FDir; }

private:
    fs::path FOld, FDir;
};

class ArticleInnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
        nntp.SetHost(server.Host);
        nntp.SetPort(server.Port);
        nntp.SetTimeOut(10000);
        nntp.Connect();
        ASSERT_TRUE(nntp.Connected());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp ended early, so there may be no connection to close.
        if (nntp.Connected())
            nntp.Disconnect();
    }

    // Makes a copy in a standard container, which EXPECT_EQ can compare and print, and which keeps
    // its value when the component's list changes later.
    static std::vector<std::string> Items(const TStringList& l) { return {l.begin(), l.end()}; }

    NewsServer server;
    TQXNNTP nntp{nullptr};
    // Built with the fixture, before SetUp runs, so the current folder has already changed when
    // the component connects.
    TempFolder folder{"article-inn"};
};

TEST_F(ArticleInnTest, SeededArticlesReadBackLineForLine)
{
    const std::string digits300 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i)
            s += "0123456789";
        return s;
    }();
    // The expected text for article n is at index n - 1. The dots are those of the text itself,
    // after dot-stuffing is undone: "..double" travels as "...double".
    const std::vector<std::vector<std::string>> bodies = {
        {"This is test article 1."},
        {"This is test article 2."},
        {"Lines that begin with a dot follow.", ".", ".hidden", "..double", "End of article 3."},
        {digits300}, // longer than a read's 255 bytes: one line all the same
        {"Line 1 of article 5.", "Line 2 of article 5.", "Line 3 of article 5.", "",
         "Line 5 of article 5, after an empty line."}};
    nntp.SelectGroup("local.test");
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        nntp.RetrieveArticle(n);
        EXPECT_EQ(nntp.CurrentArticle(), n);
        EXPECT_EQ(nntp.Subject(), "Test article " + std::to_string(n));
        EXPECT_EQ(nntp.From(), "Test Sender <sender@qxnews.test>");
        ASSERT_GT(nntp.Head().Count(), 0);
        // The empty line that separates head from body is kept as the last entry of Head.
        EXPECT_EQ(nntp.Head()[nntp.Head().Count() - 1], "");
        EXPECT_GE(nntp.Head().IndexOf("Message-ID: <test-" + std::to_string(n) + "@qxnews.test>"), 0);
        EXPECT_EQ(Items(nntp.Body()), bodies[n - 1]);
        EXPECT_EQ(nntp.Attachments().Count(), 0);
    }
    EXPECT_TRUE(fs::is_empty(folder.Dir()));
}

TEST_F(ArticleInnTest, NavigationFollowsTheServersCurrentArticle)
{
    nntp.SelectGroup("local.test");
    nntp.RetrieveNewestArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 5);
    nntp.RetrievePreviousArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 4);
    EXPECT_EQ(nntp.Subject(), "Test article 4");
    // From 4 back to 3, then forward to 4 again.
    nntp.RetrievePreviousArticle();
    nntp.RetrieveNextArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 4);

    // Each row stands at an article from which the call must fail: no next after 5, no previous
    // before 1, and no number 99 in the group.
    struct {
        std::function<void()> call;
        int before; // the article retrieved first
        int code;
    } refusals[] = {
        {[&] { nntp.RetrieveNextArticle(); }, 5, 421},
        {[&] { nntp.RetrievePreviousArticle(); }, 1, 422},
        {[&] { nntp.RetrieveArticle(99); }, 2, 423},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.code);
        nntp.RetrieveArticle(r.before);
        const auto body = Items(nntp.Body());
        try {
            r.call();
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& e) {
            // The exception carries the server's reply line unchanged, from the code to its CR LF.
            EXPECT_EQ(e.Message().substr(0, 3), std::to_string(r.code)) << e.Message();
            EXPECT_EQ(e.Message().substr(e.Message().size() - 2), "\r\n");
        }
        // A refused retrieval must leave the article read before it in place, number and body
        // alike.
        EXPECT_EQ(nntp.CurrentArticle(), r.before);
        EXPECT_EQ(Items(nntp.Body()), body);
    }
}

// Runs the built qxnntp with args; stdout and stderr are collected in files
// of the current folder.
int RunCli(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::vector<std::string> all{QXNNTP_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change from here until the process is
    // started.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // The child inherits the current folder, so a relative --dir such as "cli" means the same
    // place for it as for the test.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Only after the child has ended are both output files complete.
    waitpid(pid, &status, 0);
    out = FileText("cli.out");
    err = FileText("cli.err");
    fs::remove("cli.out");
    fs::remove("cli.err");
    // -1 stands for a child that did not exit by itself, for example one killed by a signal; it
    // cannot be mistaken for an exit status, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ArticleInnTest, PostedMultipartArticleDecodesByteForByte)
{
    // Seeded from the clock, so both the data and the number in the subject differ from run to
    // run.
    std::mt19937 gen(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string big(1 << 20, '\0');
    for (auto& c : big)
        c = static_cast<char>(gen());
    std::string small;
    // Every byte value once, from 255 down to 0.
    for (int i = 0; i < 256; ++i)
        small += static_cast<char>(255 - i);
    const std::string subject = "integration-article multipart " + std::to_string(::getpid()) + "-"
                                + std::to_string(gen());

    // Dot-stuffing on the way in (RFC 3977 3.1.1) for the text line that
    // begins with a dot.
    const std::string article =
        "From: Article Test <article@qxnews.test>\r\n"
        "Newsgroups: local.post\r\n"
        "Subject: " + subject + "\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"=_qx_article\"\r\n"
        "\r\n"
        "This is a multi-part message in MIME format.\r\n"
        "--=_qx_article\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n"
        "\r\n"
        "Two files follow.\r\n"
        "..a line with a dot\r\n"
        "--=_qx_article\r\n"
        "Content-Type: application/octet-stream; name=\"random.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"random.bin\"\r\n"
        "\r\n" + Base64Lines(big) +
        "--=_qx_article\r\n"
        "Content-Type: application/octet-stream; name=\"small.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"dir\\small.bin\"\r\n"
        "\r\n" + Base64Lines(small) +
        "--=_qx_article--\r\n"
        ".\r\n";
    {
        RawClient raw(server.Host, server.Port);
        ASSERT_TRUE(raw.Ok());
        ASSERT_EQ(raw.ReadLine().substr(0, 3), "200");
        raw.Send("POST\r\n");
        ASSERT_EQ(raw.ReadLine().substr(0, 3), "340");
        raw.Send(article);
        std::string reply = raw.ReadLine();
        ASSERT_EQ(reply.substr(0, 3), "240") << reply;
        raw.Send("QUIT\r\n");
    }

    // Found by its subject: other tests post into the same group.
    int32_t number = 0;
    // Up to 20 attempts with 0.1 second between them give the server about two seconds to list the
    // article. The group is selected anew each time, since its article range grows with the post.
    for (int attempt = 0; attempt < 20 && number == 0; ++attempt) {
        nntp.SelectGroup("local.post");
        nntp.RetrieveHeaders();
        // Subjects and numbers are parallel lists: the index found in one is used in the other.
        int i = nntp.HeaderSubject().IndexOf(subject);
        if (i >= 0)
            number = StrToInt(nntp.HeaderNumber()[i]);
        else
            usleep(100000);
    }
    ASSERT_NE(number, 0) << "posted article not found";

    nntp.RetrieveArticle(number);
    EXPECT_EQ(nntp.Subject(), subject);
    // The text before the first boundary is absent, the stuffed dot is gone, and each extracted
    // file leaves a notice that itself begins with CR LF.
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"Two files follow.", ".a line with a dot", "\r\nFile \"random.bin\" extracted",
                                        "\r\nFile \"small.bin\" extracted"}));
    // The second file was posted as "dir\small.bin"; only the last part of that name may remain.
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"random.bin", "small.bin"}));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print a megabyte of binary data on a
    // mismatch.
    EXPECT_TRUE(FileText("random.bin") == big) << "random.bin differs from what was posted";
    EXPECT_EQ(FileText("small.bin"), small);

    // The command-line front end writes the same files into its --dir.
    fs::create_directory("cli");
    std::string out, err;
    int status = RunCli({"-H", server.Host, "-p", std::to_string(server.Port), "-t", "10000", "-d", "cli",
                         "article", "local.post", std::to_string(number)},
                        out, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(out.find("Subject: " + subject + "\n"), std::string::npos);
    EXPECT_NE(out.find("\n\nTwo files follow.\n.a line with a dot\n\nFile \"random.bin\" extracted\n\n"
                       "File \"small.bin\" extracted\n"),
              std::string::npos)
        << out.substr(0, 2000);
    // The names of the files go to stderr, apart from the article text on stdout.
    EXPECT_EQ(err, "attachment: random.bin\nattachment: small.bin\n");
    EXPECT_TRUE(FileText("cli/random.bin") == big) << "cli/random.bin differs from what was posted";
    EXPECT_EQ(FileText("cli/small.bin"), small);
}

TEST_F(ArticleInnTest, CliPrintsHeadThenBody)
{
    std::string out, err;
    int status = RunCli({"-H", server.Host, "-p", std::to_string(server.Port), "article", "local.test", "3"}, out,
                        err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    const std::string body =
        "\n\nLines that begin with a dot follow.\n.\n.hidden\n..double\nEnd of article 3.\n";
    // A shorter output would make the subtraction below wrap around and substr throw.
    ASSERT_GE(out.size(), body.size());
    EXPECT_EQ(out.substr(out.size() - body.size()), body);
    EXPECT_EQ(out.substr(0, 6), "Path: ");
    EXPECT_NE(out.find("\nSubject: Test article 3\n"), std::string::npos);

    // "next" moves from the current article that GROUP sets: the first.
    status = RunCli({"-H", server.Host, "-p", std::to_string(server.Port), "article", "local.test", "next"}, out, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(out.find("\nSubject: Test article 2\n"), std::string::npos);

    // GROUP has set the first article, so there is no previous one. The server's refusal gives
    // exit status 1 and a single line on stderr.
    status = RunCli({"-H", server.Host, "-p", std::to_string(server.Port), "article", "local.test", "prev"}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.substr(0, 4), "422 ") << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // A word that is neither a number nor a direction gives status 2, distinct from a refusal by
    // the server; no host or port is passed here.
    status = RunCli({"article", "local.test", "sideways"}, out, err);
    EXPECT_EQ(status, 2);
}

} // namespace
