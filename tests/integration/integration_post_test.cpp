// Posting to the real news server: a plain and a multipart article, read
// back with the component and with Python's nntplib (an independent client),
// and compared with the originals byte for byte; a follow-up with its
// References; and the qxnntp post command.
#include "newsserver.h"
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/reader/followup.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& name, const std::string& data)
{
    std::ofstream(name, std::ios::binary) << data;
}

struct RunResult {
    int status = -1; // exit status; -1 when it had to be killed
    std::string output; // stdout and stderr together
};

// Runs program with args (no shell), stdin from stdinFile, its output into
// a file of the current folder. Killed by its PID after 60 s.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null")
{
    const std::string outFile = "run-output.txt";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* in = std::freopen(stdinFile.c_str(), "rb", stdin);
        FILE* out = std::freopen(outFile.c_str(), "wb", stdout);
        if (!in || !out || dup2(fileno(stdout), 2) < 0)
            _exit(126);
        std::vector<std::string> copy = args;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.output = ReadFile(outFile);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = ReadFile(outFile);
    return r;
}

std::string RandomBytes(std::size_t n)
{
    std::mt19937_64 gen(std::random_device{}());
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        uint64_t v = gen();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k)
            s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// A subject nobody else uses, so that the article can be found again in
// local.post, which many test programs share.
std::string UniqueSubject(const std::string& what)
{
    return "integration_post " + what + " " + std::to_string(getpid()) + "-"
           + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Each test runs in a fresh folder: reading writes the attachments into the
// current folder.
class InnPostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
        oldDir = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "integration_post.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        fs::create_directory("originals");
        nntp.SetHost(server.Host);
        nntp.SetPort(server.Port);
        nntp.SetTimeOut(20000);
        nntp.Connect();
        ASSERT_TRUE(nntp.Connected());
    }
    void TearDown() override
    {
        if (nntp.Connected())
            nntp.Disconnect();
        if (!dir.empty()) {
            fs::current_path(oldDir);
            fs::remove_all(dir);
        }
    }

    void Post(const std::string& subject, const std::vector<std::string>& message,
              const std::vector<std::string>& attachments = {})
    {
        nntp.SetFrom("Integration Test <post@qxnews.test>");
        nntp.SetSubject(subject);
        nntp.SetReplyTo("");
        nntp.SetPostNewsGroups("local.post");
        nntp.PostMessage().Clear();
        for (const auto& line : message)
            nntp.PostMessage().Add(line);
        nntp.PostAttachments().Clear();
        for (const auto& path : attachments)
            nntp.PostAttachments().Add(path);
        nntp.PostArticle();
        EXPECT_EQ(nntp.ReplyNumber(), 240) << nntp.TransactionReply();
    }

    // Finds the article by its subject in the overview and retrieves it.
    void RetrieveBySubject(const std::string& subject)
    {
        nntp.SelectGroup("local.post");
        nntp.RetrieveHeaders();
        int found = -1;
        for (int i = 0; i < nntp.HeaderSubject().Count(); ++i)
            if (nntp.HeaderSubject()[i] == subject)
                found = i;
        ASSERT_GE(found, 0) << "no article with the subject " << subject;
        nntp.RetrieveArticle(StrToInt(nntp.HeaderNumber()[found]));
        EXPECT_EQ(nntp.Subject(), subject);
    }

    // The same article through nntplib; skips when that is not available.
    void CheckWithNntplib(const std::string& subject, const std::vector<std::string>& message,
                          const std::vector<std::string>& attachments = {})
    {
        std::string text;
        for (const auto& line : message)
            text += line + "\n";
        WriteFile("expected-text.txt", text);
        std::vector<std::string> args{QX_READBACK_SCRIPT, server.Host, std::to_string(server.Port), "local.post",
                                      subject, "expected-text.txt"};
        args.insert(args.end(), attachments.begin(), attachments.end());
        RunResult r = RunProgram(QX_PYTHON3, args);
        if (r.status == 77)
            GTEST_SKIP() << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
    }

    static std::vector<std::string> Items(const TStringList& list)
    {
        return std::vector<std::string>(list.begin(), list.end());
    }

    NewsServer server;
    fs::path oldDir, dir;
    TQXNNTP nntp{nullptr};
};

const std::vector<std::string> kMessage{
    "A plain article.", "", ".", ".leading dot", "..two dots", "trailing dot.", "\tTab and  spaces  ",
    "Last line."};

// A follow-up to a seeded article that answers another: the server keeps
// the References the follow-up was given, and the overview carries them.
TEST_F(InnPostTest, AFollowUpKeepsItsReferences)
{
    nntp.SelectGroup("local.test");
    nntp.RetrieveArticle(2);
    const TFollowUp followUp = MakeFollowUp(Items(nntp.Head()), Items(nntp.Body()));
    EXPECT_EQ(followUp.References, "<test-1@qxnews.test> <test-2@qxnews.test>");
    EXPECT_EQ(followUp.Subject, "Re: Test article 2");
    const std::string subject = UniqueSubject("follow-up");
    nntp.SetReferences(followUp.References);
    Post(subject, followUp.Body);
    nntp.SetReferences("");
    RetrieveBySubject(subject);
    EXPECT_EQ(Items(nntp.Body()), followUp.Body);
    EXPECT_GE(nntp.Head().IndexOf("References: <test-1@qxnews.test> <test-2@qxnews.test>"), 0);
    int found = -1;
    for (int i = 0; i < nntp.HeaderSubject().Count(); ++i)
        if (nntp.HeaderSubject()[i] == subject)
            found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(nntp.HeaderReferences()[found], followUp.References);
}

TEST_F(InnPostTest, PlainArticleReadsBackUnchanged)
{
    const std::string subject = UniqueSubject("plain");
    Post(subject, kMessage);
    RetrieveBySubject(subject);
    EXPECT_EQ(Items(nntp.Body()), kMessage);
    EXPECT_EQ(nntp.From(), "Integration Test <post@qxnews.test>");
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    // The server writes the header names its own way (MIME-Version); the
    // values stay.
    EXPECT_GE(nntp.Head().IndexOf("Content-Type: text/plain; charset=\"us-ascii\""), 0);
    CheckWithNntplib(subject, kMessage);
}

TEST_F(InnPostTest, MultipartArticleWithTwoFilesReadsBackUnchanged)
{
    const std::string random = RandomBytes(1 << 20);
    const std::string notes = "Notes to go with the data.\r\n.\r\nEnd of notes\n";
    WriteFile("originals/random.bin", random);
    WriteFile("originals/notes.txt", notes);
    const std::string subject = UniqueSubject("multipart");
    const std::vector<std::string> paths{(dir / "originals/random.bin").string(), "originals/notes.txt"};
    Post(subject, kMessage, paths);

    RetrieveBySubject(subject);
    // The text part, its closing empty line, then one note per file.
    std::vector<std::string> body = kMessage;
    body.push_back("");
    body.push_back("\r\nFile \"random.bin\" extracted");
    body.push_back("\r\nFile \"notes.txt\" extracted");
    EXPECT_EQ(Items(nntp.Body()), body);
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"random.bin", "notes.txt"}));
    EXPECT_TRUE(ReadFile("random.bin") == random) << "random.bin differs";
    EXPECT_EQ(ReadFile("notes.txt"), notes);
    CheckWithNntplib(subject, kMessage, paths);
}

// The command posts what stdin holds; --attach paths are the caller's even
// when --dir makes the component write elsewhere.
TEST_F(InnPostTest, PostCommandWithAnAttachment)
{
    const std::string data = RandomBytes(100000);
    WriteFile("originals/data.bin", data);
    WriteFile("message.txt", "From the command line.\r\n.dot\nlast line without line end");
    fs::create_directory("work");
    const std::string subject = UniqueSubject("cli");
    RunResult r = RunProgram(QXNNTP_BINARY,
                      {"-H", server.Host, "-p", std::to_string(server.Port), "-d", "work", "post", "--newsgroups",
                       "local.post", "--from", "Cli Test <cli@qxnews.test>", "--subject", subject, "--organization",
                       "Tests", "--attach", "originals/data.bin"},
                      "message.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(fs::is_empty("work")); // the temporary file is not in --dir
    EXPECT_FALSE(fs::exists("temp.mim"));

    RetrieveBySubject(subject);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"From the command line.", ".dot",
                                                            "last line without line end", "",
                                                            "\r\nFile \"data.bin\" extracted"}));
    EXPECT_GE(nntp.Head().IndexOf("Organization: Tests"), 0);
    EXPECT_TRUE(ReadFile("data.bin") == data) << "data.bin differs";
}

} // namespace
