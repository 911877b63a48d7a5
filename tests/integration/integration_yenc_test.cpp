// qxnntp post --yenc against the real news server, read back with qxnntp
// fetch: a file of several parts comes back byte for byte.
#include "newsserver.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds what a finished child left behind. The status is its exit code, 128 plus the signal number
// when a signal ended it, 127 when the binary could not be started, or -1 when the pipes could not
// be made or the time ran out.
struct CliResult {
    int status = -1;
    std::string out, err;
};

// Runs the built qxnntp with args and no input; a run that takes longer
// than 60 s is killed (by its PID) and reported as status -1.
CliResult RunCli(const std::vector<std::string>& args)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Only descriptors 0 to 2 stay open in the child. A spare copy of a write end would be one
        // more thing to close before the parent sees end of file.
        for (int fd : {out[0], out[1], err[0], err[1], devnull})
            close(fd);
        // execv wants writable char pointers and a null at the end, so the strings are copied and
        // must stay alive until the call.
        std::vector<std::string> copy = args;
        std::string binary = QXNNTP_BINARY;
        std::vector<char*> argv{binary.data()};
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the stream buffers that
        // the fork copied from the test process.
        _exit(127);
    }
    // The parent must drop its own write ends, or read would never return 0 and the loop below
    // would not end.
    close(out[1]);
    close(err[1]);
    CliResult r;
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    // Both pipes are watched together, since a child blocked on a full stderr pipe would hang if
    // only stdout were drained.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0;) {
        // The 50 ms limit lets the deadline below be checked even while the child prints nothing.
        poll(fds, 2, 50);
        for (int i = 0; i < 2; ++i) {
            // poll ignores a negative descriptor, which marks a pipe already closed. POLLHUP
            // counts as readable, because data may still be waiting before the end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // The kill happens once. The loop then goes on until both pipes report their end.
        if (!killed && std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by signal 11 gives 139, and one stopped by the deadline gives -1 whatever
    // waitpid says.
    r.status = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return r;
}

std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class YencInnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
        dir = fs::temp_directory_path() / ("qxnntp-yenc-inn-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same PID would spoil the checks on written
        // files.
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
    }
    void TearDown() override
    {
        // The error code form does not throw. After a skip in SetUp dir is still empty and nothing
        // is removed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    CliResult Run(std::vector<std::string> args)
    {
        std::vector<std::string> all = {"-H", server.Host, "-p", std::to_string(server.Port), "-t", "20000"};
        all.insert(all.end(), args.begin(), args.end());
        return RunCli(all);
    }
    NewsServer server;
    fs::path dir;
};

TEST_F(YencInnTest, PostedPartsComeBackAsTheFileByteForByte)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 gen(42);
    std::string data(2000000, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen());
    // A name of this run alone, so that no other run's parts join it.
    const std::string name = "yenc-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + ".bin";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // command reads it.
    std::ofstream(dir / name, std::ios::binary) << data;
    const std::string subject = "yEnc round trip " + name;

    CliResult r = Run({"post", "--yenc", "--newsgroups", "local.post", "--from", "Cli Test <cli@qxnews.test>",
                       "--subject", subject, "--part-size", "500000", (dir / name).string()});
    ASSERT_EQ(r.status, 0) << r.err;

    // The parts' numbers, from the overview.
    r = Run({"headers", "local.post"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<long> numbers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, subject.size(), subject) == 0) {
            numbers.push_back(std::stol(line.substr(0, tab)));
            EXPECT_NE(line.find("\"" + name + "\" yEnc ("), std::string::npos) << line;
        }
    }
    // 2000000 bytes in parts of 500000 make four articles. This must hold before numbers[1] is
    // used below.
    ASSERT_EQ(numbers.size(), 4u) << r.out;

    // In reverse order, in one run: each part goes to its place.
    std::string range;
    // Articles 11 to 14 would be asked for as "14,13,12,11".
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it)
    {
        if (!range.empty())
            range += ',';
        range += std::to_string(*it);
    }
    r = Run({"-d", (dir / "out").string(), "fetch", "local.post", range});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("attachment: " + name), std::string::npos) << r.err;
    EXPECT_EQ(FileBytes(dir / "out" / name), data);
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;

    // One part alone, by article: written at its place, the file incomplete.
    fs::create_directories(dir / "one");
    // The second number found is taken to be part 2, which covers bytes 500000 to 999999 of the
    // file.
    r = Run({"-d", (dir / "one").string(), "article", "local.post", std::to_string(numbers[1])});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("File \"" + name + "\" is incomplete: part 2 of 4 written (yEnc), 1 of 4 parts so far"),
              std::string::npos);
    EXPECT_NE(r.err.find("incomplete: " + name + ": 1 of 4 parts"), std::string::npos) << r.err;
    const std::string one = FileBytes(dir / "one" / name);
    // The size is part 2's end offset, as the space before it exists too. Only the second half is
    // compared, because part 1 was not fetched into this folder.
    ASSERT_EQ(one.size(), 1000000u);
    EXPECT_EQ(one.substr(500000), data.substr(500000, 500000));
}

} // namespace
