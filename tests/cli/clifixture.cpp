/*
 * Gives each CLI test a scratch folder, runs qxnntp against the configured news server and checks
 * how a run failed. CliServerTest::SetUp reads the environment first and creates the folders only
 * when there is a port; Qx depends on both, as it takes the address from News and the working
 * folder from Cwd. Cwd lies inside Scratch, so TearDown removes it along with everything a test
 * wrote there.
 */
#include "clifixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* Name, const std::string& Default)
{
    const char* v = std::getenv(Name);
    return v && *v ? std::string(v) : Default;
}

} // namespace

TNewsEnv TNewsEnv::Read()
{
    TNewsEnv e;
    e.Host = EnvOr("NEWS_HOST", "127.0.0.1");
    e.Port = EnvOr("NEWS_PORT", "");
    e.AuthPort = EnvOr("NEWS_AUTH_PORT", "");
    e.User = EnvOr("NEWS_TEST_USER", "testuser");
    e.Password = EnvOr("NEWS_TEST_PASSWORD", "testpass");
    return e;
}

void CliTest::SetUp()
{
    // mkdtemp writes the final name over the six X's, so it needs this writable string.
    std::string tmpl = (fs::temp_directory_path() / "qxnntp-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Scratch = tmpl;
}

void CliTest::TearDown()
{
    // TearDown also runs after a skipped SetUp, when Scratch is still empty. The error code keeps
    // a failed removal from throwing.
    std::error_code ec;
    if (!Scratch.empty())
        fs::remove_all(Scratch, ec);
}

fs::path CliTest::WriteFile(const std::string& Name, const std::string& Bytes)
{
    fs::path p = Scratch / Name;
    // An existing file of that name is replaced, so a test can write the same name once per case.
    std::ofstream f(p, std::ios::binary);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    EXPECT_TRUE(f.good()) << p;
    return p;
}

fs::path CliTest::MakeDir(const std::string& Name)
{
    fs::path p = Scratch / Name;
    fs::create_directories(p);
    return p;
}

void CliServerTest::SetUp()
{
    News = TNewsEnv::Read();
    // GTEST_SKIP returns from SetUp, so nothing below it runs.
    if (News.Port.empty())
        GTEST_SKIP() << "NEWS_PORT is not set: no news server to test against "
                        "(scripts/news-server start, then source its env)";
    CliTest::SetUp();
    Cwd = MakeDir("cwd");
}

TCliResult CliServerTest::Qx(std::vector<std::string> Args, std::string Stdin)
{
    TCliCall c;
    c.Args = {"-H", News.Host, "-p", News.Port};
    c.Args.insert(c.Args.end(), Args.begin(), Args.end());
    c.Stdin = std::move(Stdin);
    c.Cwd = Cwd.string();
    c.UnsetEnv = {"NNTPSERVER"};
    return RunCli(c);
}

std::string ReadFileBytes(const fs::path& Path)
{
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderNames(const fs::path& Folder)
{
    std::vector<std::string> names;
    // With the error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string UniqueSubject(const std::string& Tag)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The random part tells apart two calls in one process within the same microsecond.
    std::random_device rd;
    return "cli " + Tag + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
           "-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
}

// The checks don't stop the test, so the caller gets a line to compare even when one of them
// fails.
std::string ExpectOneLineFailure(const TCliResult& R, bool PartialOutput, int Status)
{
    EXPECT_FALSE(R.KilledAtLimit) << "qxnntp did not end within its limit";
    EXPECT_EQ(R.Status, Status);
    if (!PartialOutput) {
        EXPECT_EQ(R.Out, "");
    }
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << "stderr: " << R.Err;
    // Together with the count above: "a\nb" has one LF but doesn't end in it, and fails here.
    EXPECT_FALSE(R.Err.empty() || R.Err.back() != '\n') << "stderr: " << R.Err;
    EXPECT_EQ(R.Err.find('\r'), std::string::npos) << "stderr: " << R.Err;
    std::string line = R.Err.substr(0, R.Err.find('\n'));
    EXPECT_FALSE(line.empty());
    return line;
}
