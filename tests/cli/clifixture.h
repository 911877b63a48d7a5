#pragma once
// What the CLI tests share: the news server's settings from the environment (the tests against
// it skip when NEWS_PORT is unset), a scratch folder per test, and short checks of a run.
#include "clirunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct TNewsEnv {
    std::string Host;      // NEWS_HOST, default 127.0.0.1
    std::string Port;      // NEWS_PORT; empty when unset
    std::string AuthPort;  // NEWS_AUTH_PORT
    std::string User;      // NEWS_TEST_USER
    std::string Password;  // NEWS_TEST_PASSWORD
    static TNewsEnv Read();
};

// A scratch folder per test, removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file in the scratch folder.
    std::filesystem::path WriteFile(const std::string& Name, const std::string& Bytes);
    // A new empty folder in the scratch folder.
    std::filesystem::path MakeDir(const std::string& Name);

    std::filesystem::path Scratch;
};

// Tests against the real news server; skipped when NEWS_PORT is unset.
class CliServerTest : public CliTest {
protected:
    void SetUp() override;

    // qxnntp with -H and -p of the open port in front of Args, run in an empty folder of its
    // own (Cwd), so that a file written outside --dir shows.
    TCliResult Qx(std::vector<std::string> Args, std::string Stdin = {});

    TNewsEnv News;
    std::filesystem::path Cwd;
};

// The file's bytes; empty when it does not exist.
std::string ReadFileBytes(const std::filesystem::path& Path);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& Folder);
// A subject no other run uses: the test's name, the time and the process.
std::string UniqueSubject(const std::string& Tag);

// A run that failed as qxnntp must: status 1 (or Status: 130 after Ctrl-C), one line on stderr
// (the message without CR LF, ended by LF), and nothing on stdout unless a partial result may
// stand there. Returns the line.
std::string ExpectOneLineFailure(const TCliResult& R, bool PartialOutput = false, int Status = 1);

// Shows what qxnntp said when a check on its run fails.
#define QX_TRACE(r) SCOPED_TRACE("status " + std::to_string((r).Status) + "\nstdout:\n" + \
                                 (r).Out.substr(0, 2000) + "\nstderr:\n" + (r).Err.substr(0, 2000))
