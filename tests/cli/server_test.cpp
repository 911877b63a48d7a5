// qxnntp against the real news server: list, group, headers, refused commands, the login with
// a password file, and where the host comes from. The seeded groups are described in
// scripts/README.md; local.test, local.empty and local.large are read-only.
#include "clifixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Compares whole lines, so looking for "." finds a lone terminator and not every line with a dot
// in it.
bool Contains(const std::vector<std::string>& Lines, const std::string& Line)
{
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

} // namespace

TEST_F(CliServerTest, ListPrintsEveryGroupLineWithLfEnds)
{
    TCliResult r = Qx({"list"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    ASSERT_FALSE(r.Out.empty());
    EXPECT_EQ(r.Out.back(), '\n');
    // The protocol ends its lines with CR LF; here the CR must be gone from every line.
    EXPECT_EQ(r.Out.find('\r'), std::string::npos);
    std::vector<std::string> lines = SplitLines(r.Out);
    // A LIST line has the high mark before the low one. An empty group has the high mark one below
    // the low: 0 and 1.
    for (const char* line : {"local.test 0000000005 0000000001 y", "local.empty 0000000000 0000000001 y",
                             "local.large 0000002000 0000000001 y", "junk 0000000000 0000000001 n"})
        EXPECT_TRUE(Contains(lines, line)) << line;
    // No terminator, no status line.
    EXPECT_FALSE(Contains(lines, "."));
    // 215 is the status code of the LIST reply. rfind with position 0 tests only the start of the
    // line, so a 215 further on does not count.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("215", 0) == 0; }),
              0);
}

TEST_F(CliServerTest, GroupPrintsNameLowHigh)
{
    // The order is low, then high, the other way round from the LIST line. The empty group is
    // therefore "1 0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local.test", "local.test 1 5\n"},
        {"local.empty", "local.empty 1 0\n"},
        {"local.large", "local.large 1 2000\n"},
    };
    for (const auto& [group, want] : cases) {
        TCliResult r = Qx({"group", group});
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, want);
        EXPECT_EQ(r.Err, "");
    }
}

// The overview's last two columns: references and the byte count the
// server gives, which depends on its own header lines.
void ExpectReferencesAndBytes(const std::string& Line, std::size_t Before, const std::string& References = "")
{
    // The tabs on both sides are part of the comparison: with no references the line must have two
    // tabs in a row, so a dropped empty column is noticed.
    const std::string refs = "\t" + References + "\t";
    // Strictly greater, so at least one character is left for the byte count. It also keeps the
    // substr calls below within the line. A failed ASSERT leaves only this function, not the test
    // that called it.
    ASSERT_GT(Line.size(), Before + refs.size()) << Line;
    EXPECT_EQ(Line.substr(Before, refs.size()), refs) << Line;
    const std::string bytes = Line.substr(Before + refs.size());
    // Only digits up to the end of the line, so a further column behind the byte count would fail
    // as well.
    EXPECT_TRUE(!bytes.empty() && bytes.find_first_not_of("0123456789") == std::string::npos) << Line;
}

TEST_F(CliServerTest, HeadersPrintsOneTabSeparatedLinePerArticle)
{
    TCliResult r = Qx({"headers", "local.test"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    std::vector<std::string> lines = SplitLines(r.Out);
    ASSERT_EQ(lines.size(), 5u);
    // The line counts of articles 1 to 5, as seeded; the index is the article number less one.
    const char* lineCounts[] = {"1", "1", "5", "1", "5"};
    for (int n = 1; n <= 5; ++n) {
        const std::string want = std::to_string(n) + "\tTest article " + std::to_string(n) +
                                 "\tTest Sender <sender@qxnews.test>\tMon, 01 Jan 2024 10:0" +
                                 std::to_string(n) + ":00 +0000\t<test-" + std::to_string(n) +
                                 "@qxnews.test>\t" + lineCounts[n - 1];
        // Only the start is compared, because the byte count at the end is not known in advance.
        // The columns behind it are checked by ExpectReferencesAndBytes.
        EXPECT_EQ(lines[n - 1].substr(0, want.size()), want);
        // The seeded article 2 answers article 1.
        ExpectReferencesAndBytes(lines[n - 1], want.size(), n == 2 ? "<test-1@qxnews.test>" : "");
    }
}

TEST_F(CliServerTest, HeadersOfLargeAndEmptyGroups)
{
    TCliResult r = Qx({"headers", "local.large"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    std::vector<std::string> lines = SplitLines(r.Out);
    ASSERT_EQ(lines.size(), 2000u);
    // An ASSERT, so that a single missing row does not give a failure for each row after it.
    for (int n = 1; n <= 2000; ++n)
        ASSERT_EQ(lines[n - 1].substr(0, lines[n - 1].find('\t')), std::to_string(n)) << "line " << n;
    // The seeded time is as many seconds past midnight as the article's number: 00:33:20 is 33 *
    // 60 + 20 = 2000.
    const std::string last = "2000\tLarge article 2000\tLarge Sender <large@qxnews.test>\t"
                             "Tue, 02 Jan 2024 00:33:20 +0000\t<large-2000@qxnews.test>\t1";
    EXPECT_EQ(lines[1999].substr(0, last.size()), last);
    ExpectReferencesAndBytes(lines[1999], last.size());

    r = Qx({"headers", "local.empty"});
    QX_TRACE(r);
    // A group without articles is a success without output, not a failure.
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
}

TEST_F(CliServerTest, RefusedCommandIsStatusOneWithTheServersLine)
{
    // headers has to select the group first, so it fails with the same reply as group. The message
    // must be the server's line with nothing added to it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"group", "no.such.group"}, "411 No such group no.such.group"},
        {{"headers", "no.such.group"}, "411 No such group no.such.group"},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(args[0]);
        TCliResult r = Qx(args);
        QX_TRACE(r);
        EXPECT_EQ(ExpectOneLineFailure(r), want);
    }
}

TEST_F(CliServerTest, LoginWithThePasswordFile)
{
    // The login needs a second port of the server on which it is demanded, and not every setup has
    // one.
    if (News.AuthPort.empty())
        GTEST_SKIP() << "NEWS_AUTH_PORT is not set";
    const auto good = WriteFile("good", News.Password + "\n");
    // Only the first line counts, and a CR LF line end is no part of the password.
    const auto twoLines = WriteFile("two-lines", News.Password + "\r\nnot the password\n");
    const auto wrong = WriteFile("wrong", "not-" + News.Password + "\n");
    const auto missing = Scratch / "no-such-file";
    // Login goes between the connection options and the command. Refusal is compared with the
    // first four characters of the message, the status code and a space, so the server's wording
    // does not matter.
    struct Case {
        const char* Name;
        std::vector<std::string> Login;
        bool Works;
        std::string Refusal; // the start of the message of a failure
    };
    const std::vector<Case> cases = {
        {"right password", {"-u", News.User, "--password-file", good.string()}, true, ""},
        {"first line only", {"-u", News.User, "--password-file", twoLines.string()}, true, ""},
        {"wrong password", {"-u", News.User, "--password-file", wrong.string()}, false, "481 "},
        {"no login", {}, false, "480 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCliCall call;
        call.Args = {"-H", News.Host, "-p", News.AuthPort};
        call.Args.insert(call.Args.end(), c.Login.begin(), c.Login.end());
        call.Args.insert(call.Args.end(), {"group", "local.test"});
        call.UnsetEnv = {"NNTPSERVER"};
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        if (c.Works) {
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Out, "local.test 1 5\n");
        } else {
            // A refused login is reported with the server's refusal; without one the
            // server's 480 for the GROUP is the message.
            EXPECT_EQ(ExpectOneLineFailure(r).substr(0, 4), c.Refusal);
        }
    }

    // Kept out of the table because this failure has no status code to compare: the message has to
    // name the password file that cannot be read.
    TCliCall call;
    call.Args = {"-H", News.Host, "-p", News.AuthPort, "-u", News.User, "--password-file",
                 missing.string(), "group", "local.test"};
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    EXPECT_NE(ExpectOneLineFailure(r).find("no-such-file"), std::string::npos);
}

TEST_F(CliServerTest, PasswordNeverShowsEvenAtTheHighestReportLevel)
{
    if (News.AuthPort.empty())
        GTEST_SKIP() << "NEWS_AUTH_PORT is not set";
    const auto file = WriteFile("pw", News.Password + "\n");
    TCliCall call;
    // At level 255 the login dialogue is reported too, which is where the password could slip out.
    call.Args = {"-H", News.Host, "-p", News.AuthPort, "-v", "255", "-u", News.User,
                 "--password-file", file.string(), "group", "local.test"};
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    // The login has to succeed first. If the password had not been sent, its absence from the
    // report would prove nothing.
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "local.test 1 5\n");
    // The status texts are there (the server's replies at least) ...
    EXPECT_NE(r.Err.find("281"), std::string::npos);
    // ... but the secret is not.
    EXPECT_EQ(r.Err.find(News.Password), std::string::npos);
}

TEST_F(CliServerTest, HostComesFromOptionThenNntpserverThenLocalhost)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::pair<std::string, std::string>> Env;
    };
    // The cases go down the order of precedence. The last gives neither option nor variable, so it
    // passes only if the server can be reached as localhost on News.Port.
    const std::vector<Case> cases = {
        // INN listens on 127.0.0.1 only: a qxnntp that took NNTPSERVER over -H would be refused.
        {"-H", {"-H", News.Host}, {{"NNTPSERVER", "::1"}}},
        {"--host", {"--host", News.Host}, {}},
        {"NNTPSERVER", {}, {{"NNTPSERVER", News.Host}}},
        {"localhost", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCliCall call;
        call.Args = c.Args;
        call.Args.insert(call.Args.end(), {"--port", News.Port, "group", "local.test"});
        call.SetEnv = c.Env;
        // A variable inherited from the shell that runs the tests would otherwise decide the case
        // that should fall back to localhost.
        if (c.Env.empty())
            call.UnsetEnv = {"NNTPSERVER"};
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, "local.test 1 5\n");
    }
}

TEST_F(CliServerTest, VerboseSendsTheStatusTextsToStderrOnly)
{
    TCliResult quiet = Qx({"group", "local.test"});
    TCliResult loud = Qx({"-v", "1", "group", "local.test"});
    QX_TRACE(loud);
    EXPECT_EQ(quiet.Err, "");
    EXPECT_EQ(loud.Status, 0);
    // Compared with the quiet run, so the extra report may change nothing on stdout.
    EXPECT_EQ(loud.Out, quiet.Out);
    // Level 1 is the server's reply lines, each on a line of its own without CR.
    std::vector<std::string> lines = SplitLines(loud.Err);
    // The GROUP reply as the server sent it: the code, then count, low mark, high mark and name.
    EXPECT_TRUE(Contains(lines, "211 5 1 5 local.test")) << loud.Err;
    EXPECT_EQ(loud.Err.find('\r'), std::string::npos);
}

TEST_F(CliServerTest, JsonGivesOneObjectPerEntryWithNamedFields)
{
    // list: the fields of the LIST line by name, the numbers as numbers.
    TCliResult r = Qx({"list", "--json"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    std::vector<std::string> lines = SplitLines(r.Out);
    // The padded 0000000005 of the LIST line becomes the plain number 5; leading zeros are not
    // allowed in JSON.
    EXPECT_TRUE(Contains(lines, R"({"group":"local.test","high":5,"low":1,"status":"y"})")) << r.Out;
    EXPECT_TRUE(Contains(lines, R"({"group":"junk","high":0,"low":1,"status":"n"})")) << r.Out;
    for (const auto& l : lines)
        EXPECT_TRUE(l.front() == '{' && l.back() == '}') << l;

    // Here --json stands before the command, in the other runs behind it; both places must work.
    // The low mark comes first in this object, but the high mark in those of list.
    r = Qx({"--json", "group", "local.large"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "{\"group\":\"local.large\",\"low\":1,\"high\":2000}\n");

    r = Qx({"headers", "local.test", "--json"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    lines = SplitLines(r.Out);
    ASSERT_EQ(lines.size(), 5u);
    // Left open after "bytes": because the value depends on the server.
    const std::string third = R"({"number":3,"subject":"Test article 3","from":"Test Sender <sender@qxnews.test>",)"
                              R"("date":"Mon, 01 Jan 2024 10:03:00 +0000","message_id":"<test-3@qxnews.test>","lines":5,)"
                              R"("references":"","bytes":)";
    EXPECT_EQ(lines[2].substr(0, third.size()), third);
    EXPECT_EQ(lines[2].back(), '}');
    // What lies between the known start and the closing brace, hence the 1 taken off the length.
    // It must consist of digits, so the byte count is a number and the last field.
    EXPECT_EQ(lines[2].substr(third.size(), lines[2].size() - third.size() - 1).find_first_not_of("0123456789"),
              std::string::npos) << lines[2];

    r = Qx({"headers", "local.empty", "--json"});
    EXPECT_EQ(r.Status, 0);
    // With one object per article an empty group gives no line at all, not an empty array.
    EXPECT_EQ(r.Out, "");
}
