// The qxnntp program: against the real news server, and against the
// scripted peer for what a real server does not do (close at once, hang
// until Ctrl-C).
#include "newsserver.h"
#include "scriptedpeer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The outcome of one run. The status stays -1 when a pipe could not be made or the run was killed
// for taking too long; otherwise it is the exit code, or 128 plus the signal number when a signal
// ended the program.
struct CliResult {
    int status = -1;
    std::string out, err;
};

// Runs the built qxnntp with args, stdin from input; sends SIGINT after
// sigintAfterMs when that is not negative. A run that takes longer than
// 30 s is killed (by its PID) and reported as status -1.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "", int sigintAfterMs = -1)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child has to drop its own copies of the pipe ends as well: as long as it held in[1],
        // reading stdin would never reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv;
        std::string binary = QXNNTP_BINARY;
        argv.push_back(binary.data());
        // execv wants writable char pointers, so the arguments are copied first. argv points into
        // these strings, which must stay unchanged until execv is called.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output
        // inherited from the test process, and the test then sees status 127.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] or err[1] open, the reads below
    // would never report end of file and the loop could not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    [[maybe_unused]] ssize_t w = write(in[1], input.data(), input.size());
    // Closing the write end gives the program end of file on stdin. The tests here pass empty
    // input, so that is all it finds there.
    close(in[1]);

    CliResult r;
    auto start = std::chrono::steady_clock::now();
    bool signalled = false, killed = false;
    // Entry 0 is stdout and entry 1 is stderr. Both are drained in the same loop, so the program
    // cannot get stuck on one full pipe while the test waits on the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The 20 ms limit lets the time checks below run even when the program prints nothing.
        poll(fds, 2, 20);
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN. It still has to be read, because
            // the end is only recognised by a read that returns nothing.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream stays in the array without
                // being reported again.
                fds[i].fd = -1;
                --open;
            }
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The time counts from just after the fork, so it includes the start of the program. The
        // flag keeps it to a single SIGINT.
        if (sigintAfterMs >= 0 && !signalled && ms >= sigintAfterMs) {
            kill(pid, SIGINT);
            signalled = true;
        }
        // The loop goes on after the kill: the pipes then close, both streams end, and waitpid
        // collects the child.
        if (!killed && ms > 30000) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The kill is checked first, so a timed-out run gives -1 and not 137 (128 + 9). A program
    // ended by SIGINT, signal 2, gives 130, the same as one that exits with 130 itself.
    r.status = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return r;
}

// Splits at line feeds and drops them. "a\nb\n" and "a\nb" both give two lines, since a final line
// feed starts no further line, and empty text gives none. A carriage return stays in its line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            lf = text.size();
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// Runs the program against the news server. Run puts the connection options in front of the test's
// own arguments, so a test names only what it is about.
class CliInnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
    }
    std::vector<std::string> Base(int32_t port) const
    {
        return {"-H", server.Host, "-p", std::to_string(port), "-t", "10000"};
    }
    CliResult Run(std::vector<std::string> args, int32_t port = 0)
    {
        // Port 0 stands for the server's normal port; the login test passes AuthPort instead.
        std::vector<std::string> all = Base(port ? port : server.Port);
        all.insert(all.end(), args.begin(), args.end());
        return RunCli(all);
    }
    NewsServer server;
};

TEST_F(CliInnTest, ListPrintsEachEntry)
{
    CliResult r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out);
    // LIST gives the high mark before the low one. In local.empty the high mark 0 lies below the
    // low mark 1, which is how an empty group shows.
    for (const char* entry : {"local.test 0000000005 0000000001 y", "local.empty 0000000000 0000000001 y"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
    // Lines end with CR LF on the wire; the program must print plain line feeds.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(CliInnTest, GroupPrintsNameAndMarks)
{
    CliResult r = Run({"group", "local.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Low mark first here, the reverse of the order in a LIST entry.
    EXPECT_EQ(r.out, "local.test 1 5\n");
}

TEST_F(CliInnTest, HeadersPrintOneTabSeparatedLinePerArticle)
{
    CliResult r = Run({"headers", "local.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // An assertion that stops the test, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // Eight columns; the last two are references (none) and the byte count.
    const std::string first = "1\tTest article 1\tTest Sender <sender@qxnews.test>\tMon, 01 Jan 2024 10:01:00 +0000\t"
                              "<test-1@qxnews.test>\t1\t\t";
    EXPECT_EQ(lines[0].substr(0, first.size()), first);
    // The byte count is the server's own, so everything before it is compared exactly and the
    // count itself need only be a positive number.
    EXPECT_GT(std::stoi(lines[0].substr(first.size())), 0);
    EXPECT_EQ(lines[2].substr(0, 15), "3\tTest article ");
    // The line count 5, followed by the empty references column.
    EXPECT_NE(lines[2].find("\t5\t\t"), std::string::npos) << lines[2];
}

TEST_F(CliInnTest, RefusalIsOneLineOnStderrAndStatusOne)
{
    CliResult r = Run({"group", "local.no-such-group"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 4), "411 ");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(CliInnTest, VerboseReportsStatusTextsOnStderr)
{
    CliResult r = Run({"-v", "2", "group", "local.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connecting"), lines.end()) << r.err;
    // The raw reply to GROUP: the code, the number of articles, the low and high marks, and the
    // name.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "211 5 1 5 local.test"), lines.end()) << r.err;
    EXPECT_EQ(r.out, "local.test 1 5\n");
}

TEST_F(CliInnTest, LoginWithAPasswordFileNeverShowsThePassword)
{
    // The process id keeps test processes that run at the same time from sharing the file.
    auto file = std::filesystem::temp_directory_path() / ("qxnntp-pw-" + std::to_string(getpid()));
    {
        std::ofstream f(file, std::ios::binary);
        // Only the first line, without its CR LF, is the password. If the line end or the second
        // line were taken too, the login would fail.
        f << server.Password << "\r\nsecond line\n";
    }
    CliResult r = Run({"-u", server.User, "--password-file", file.string(), "-v", "16", "group", "local.test"},
                      server.AuthPort);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "local.test 1 5\n");
    // Finding the 281 reply shows that the login exchange was reported at all; without it, the
    // missing password in the next check would prove little.
    EXPECT_NE(r.err.find("281 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(server.Password), std::string::npos);

    // The same command without a user gets 480, so the port does demand a login and the first run
    // cannot have passed without one.
    CliResult without = Run({"group", "local.test"}, server.AuthPort);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err.substr(0, 4), "480 ") << without.err;
    std::filesystem::remove(file);
}

TEST_F(CliInnTest, DirThatDoesNotExistIsAFailure)
{
    CliResult r = Run({"-d", "no-such-folder-qxnntp/sub", "group", "local.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
}

TEST(Cli, UsageErrorsEndWithStatusTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate"}, {"--bogus", "list"}, {"group"}, {"group", "a", "b"}, {"list", "extra"}, {"-p"},
        {"-p", "http", "list"}, {"-t", "-5", "list"}};
    for (const auto& args : cases) {
        CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("Usage: qxnntp"), std::string::npos) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for goes to stdout with status 0, while the usage text after an error
    // goes to stderr.
    CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"Usage: qxnntp", "list", "group NAME", "headers NAME", "--password-file"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(Cli, RefusedConnectionIsAFailure)
{
    CliResult r = RunCli({"-H", "127.0.0.1", "-p", std::to_string(ScriptedPeer::UnusedPort()), "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Connection Failed\n");
}

TEST(Cli, ServerThatClosesBeforeGreetingIsAFailure)
{
    ScriptedPeer peer;
    peer.Close();
    peer.Start();
    CliResult r = RunCli({"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 16), "No connection to") << r.err;
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Ctrl-C while the server keeps silent, with no time-out: Abort cancels the
// read, and the waits that follow (the component reconnects after an abort,
// and the program says QUIT at its end) are canceled too, so it ends at once
// with status 1 and one line on stderr.
TEST(Cli, CtrlCEndsAWaitOnASilentServer)
{
    for (bool greeted : {false, true}) {
        SCOPED_TRACE(greeted ? "after LIST" : "before the greeting");
        ScriptedPeer peer;
        if (greeted)
            peer.Send("200 hello\r\n").Expect("LIST");
        peer.Silent();
        peer.Start();
        auto start = std::chrono::steady_clock::now();
        // With time-out 0 the program has no limit of its own. If the SIGINT at 300 ms did not end
        // it, RunCli would kill it after 30 s and the status would be -1.
        CliResult r = RunCli({"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "-t", "0", "list"}, "", 300);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 130); // 128 + SIGINT, as shells expect
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        // Before the greeting the component drops the canceled wait (no
        // connection) and the program says it was interrupted.
        EXPECT_TRUE(r.err.find("Canceled") != std::string::npos || r.err == "Interrupted\n") << r.err;
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

} // namespace
