// qxnntp's command line, and its failures that need no news server: usage errors, a server
// that refuses, closes or stays silent, and Ctrl-C.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <qxnntp/version.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string kSynopsis = "qxnntp [OPTIONS] COMMAND [ARGS]";

TCliResult RunArgs(std::vector<std::string> Args)
{
    TCliCall c;
    c.Args = std::move(Args);
    c.UnsetEnv = {"NNTPSERVER"};
    c.Limit = 10s;
    return RunCli(c);
}

} // namespace

TEST_F(CliTest, UsageErrorsExitTwoWithTheUsageOnStderr)
{
    // The port is one nothing listens on: a usage error must be found before connecting, and
    // a connection attempt would end with 1, not 2.
    const std::string port = std::to_string(ScriptedPeer::UnusedPort());
    const std::vector<std::vector<std::string>> cases = {
        {},                                   // no command
        {"frobnicate"},                       // unknown command
        {"--no-such-option", "list"},
        {"-p", "not-a-number", "list"},
        {"-p", "70000", "list"},
        {"-p", "0", "list"},
        {"-t", "-5", "list"},
        {"-t", "ten", "list"},
        {"-p"},                               // option without its value
        {"group"},                            // command without its argument
        {"group", "local.test", "extra"},
        {"headers"},
        {"list", "extra"},
        // Options after the command are options all the same.
        {"list", "--no-such-option"},
        {"list", "-p", "not-a-number"},
        {"list", "-t"},
        {"-p=1", "list"},                     // a short option takes no "="
        {"-vH", "list"},                      // -v takes the rest of the word as its value
        {"--json=yes", "list"},               // a flag takes no value
        {"--d", "x", "list"},                 // ambiguous: --dir or --distribution
        {"list", "--from", "a@b"},            // an option of another command
        {"group", "g", "--attach", "f"},
        {"--json", "post", "--article"},
        {"list", "--", "--json"},             // after "--" it is an argument
    };
    for (const auto& args : cases) {
        std::vector<std::string> full = {"-H", "127.0.0.1"};
        if (args.empty() || args[0] != "-p")
            full.insert(full.end(), {"-p", port});
        full.insert(full.end(), args.begin(), args.end());
        std::string shown;
        for (const auto& a : full)
            shown += "'" + a + "' ";
        SCOPED_TRACE("qxnntp " + shown);
        TCliResult r = RunArgs(full);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find(kSynopsis), std::string::npos);
    }
}

TEST_F(CliTest, HelpPrintsTheUsageOnStdout)
{
    for (const char* flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        TCliResult r = RunArgs({flag});
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_NE(r.Out.find(kSynopsis), std::string::npos);
        // Every command of the CLI is named in the usage.
        for (const char* command : {"list", "group", "headers"})
            EXPECT_NE(r.Out.find(std::string("  ") + command), std::string::npos) << command;
        EXPECT_EQ(r.Err, "");
    }
}

TEST_F(CliTest, ServerThatRefusesOrClosesIsAOneLineFailure)
{
    struct Case {
        const char* Name;
        std::function<void(ScriptedPeer&)> Script;
        bool PartialOutput = false;
        std::string Line = {}; // the message, when it is the server's
    };
    const std::vector<Case> cases = {
        {"connection refused", nullptr},
        {"closes before greeting", [](ScriptedPeer& p) { p.Close(); }},
        {"resets before greeting", [](ScriptedPeer& p) { p.Reset(); }},
        // A close before any byte of the reply may be an idle close: qxnntp
        // connects once more, and this server closes that one too.
        {"closes after LIST",
         [](ScriptedPeer& p) { p.Send("200 ready\r\n").Expect("LIST").Close().AcceptNext().Close(); }},
        // The greeting's own words are the message, at once.
        {"greets with 502", [](ScriptedPeer& p) { p.Send("502 no service for you\r\n").Silent(); }, false,
         "502 no service for you"},
        // What arrived may be printed, but the run must fail: a cut list is no list.
        {"closes mid-list",
         [](ScriptedPeer& p) {
             p.Send("200 ready\r\n").Expect("LIST").Send("215 list follows\r\nlocal.a 1 1 y\r\n").Close();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer(5000ms);
        std::string port = std::to_string(ScriptedPeer::UnusedPort());
        if (c.Script) {
            c.Script(peer);
            peer.Start();
            port = std::to_string(peer.Port());
        }
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", port, "-t", "5000", "list"};
        call.UnsetEnv = {"NNTPSERVER"};
        call.Limit = 15s;
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        const std::string line = ExpectOneLineFailure(r, c.PartialOutput);
        if (!c.Line.empty()) {
            EXPECT_EQ(line, c.Line);
        }
        EXPECT_LT(r.Elapsed, 5000ms) << "it waited for a time-out instead of seeing the close";
    }
}

TEST_F(CliTest, UsageErrorMessagesNameTheOption)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"list", "--bogus"}, "qxnntp: unknown option --bogus\n"},
        {{"list", "-x"}, "qxnntp: unknown option -x\n"},
        {{"list", "-hx"}, ""},  // -h comes first in the bundle: the help, no error
        {{"list", "--port"}, "qxnntp: missing value for --port\n"},
        {{"list", "--port", "http"}, "qxnntp: invalid value for --port: http\n"},
        {{"list", "-phttp"}, "qxnntp: invalid value for -p: http\n"},
        {{"list", "--json=1"}, "qxnntp: --json takes no value\n"},
        {{"list", "--d"}, "qxnntp: ambiguous option --d: --dir, --distribution\n"},
        {{"list", "--subject", "s"}, "qxnntp: --subject is not an option of list\n"},
    };
    for (const auto& [args, first] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TCliResult r = RunArgs(args);
        QX_TRACE(r);
        if (first.empty()) {
            EXPECT_EQ(r.Status, 0);
            EXPECT_NE(r.Out.find(kSynopsis), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err.substr(0, first.size()), first);
    }
}

TEST_F(CliTest, VersionPrintsTheVersionOnly)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"list", "--version"}}) {
        TCliResult r = RunArgs(args);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, "qxnntp " QXNNTP_VERSION_STRING "\n");
        EXPECT_EQ(r.Err, "");
    }
}

// The same request spelt in every way the options allow: before or after the command and its
// argument, "--opt=value" and "--opt value", short options with their value attached, and "--"
// ending the options so that an argument may begin with "-".
TEST_F(CliTest, OptionsMayStandAnywhereInAnySpelling)
{
    struct Case {
        std::vector<std::string> Args; // PORT stands for the peer's port
        std::string Group;             // what GROUP must ask for
    };
    const std::vector<Case> cases = {
        {{"-H", "127.0.0.1", "-p", "PORT", "group", "g"}, "g"},
        {{"group", "g", "-H", "127.0.0.1", "-p", "PORT"}, "g"},
        {{"group", "--host=127.0.0.1", "g", "--port=PORT"}, "g"},
        {{"--host", "127.0.0.1", "group", "--port", "PORT", "g"}, "g"},
        {{"-H127.0.0.1", "group", "g", "-pPORT", "-t5000", "-v0"}, "g"},
        {{"-H", "127.0.0.1", "group", "-p", "PORT", "--", "-g"}, "-g"},
        {{"-H", "127.0.0.1", "-pPORT", "--", "group", "--json"}, "--json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        ScriptedPeer peer;
        peer.Send("200 ready\r\n").Expect("GROUP " + c.Group).Send("211 3 1 3 " + c.Group + "\r\n")
            .Expect("QUIT").Send("205 bye\r\n");
        peer.Start();
        std::vector<std::string> args = c.Args;
        for (auto& a : args) {
            if (std::size_t at = a.find("PORT"); at != std::string::npos)
                a.replace(at, 4, std::to_string(peer.Port()));
        }
        TCliResult r = RunArgs(args);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, c.Group + " 1 3\n");
        EXPECT_EQ(r.Err, "");
    }
}

TEST_F(CliTest, CtrlCEndsAWaitOnASilentServerWithStatus130)
{
    struct Case {
        const char* Name;
        std::function<void(ScriptedPeer&)> Script;
    };
    const std::vector<Case> cases = {
        {"silent before the greeting", [](ScriptedPeer& p) { p.Silent(); }},
        {"silent after LIST", [](ScriptedPeer& p) { p.Send("200 ready\r\n").Expect("LIST").Silent(); }},
        {"silent after GROUP",
         [](ScriptedPeer& p) { p.Send("200 ready\r\n").Expect("GROUP local.test").Silent(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer(10000ms);
        c.Script(peer);
        peer.Start();
        TCliCall call;
        // The default time-out (60 s) stays: only Ctrl-C may end the wait.
        const bool list = std::string(c.Name).find("GROUP") == std::string::npos;
        call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port())};
        if (list)
            call.Args.push_back("list");
        else
            call.Args.insert(call.Args.end(), {"group", "local.test"});
        call.UnsetEnv = {"NNTPSERVER"};
        call.SigIntAfter = 500ms;
        call.Limit = 8s;
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        // 128 + SIGINT, as a shell reports a program that Ctrl-C ended.
        ExpectOneLineFailure(r, false, 130);
        EXPECT_GE(r.SinceSigInt.count(), 0) << "it ended before Ctrl-C";
        EXPECT_LT(r.SinceSigInt, 2000ms) << "Ctrl-C did not end it promptly";
    }
}

// Servers close the connection of an idle reader; it may happen between the
// operations of one command. qxnntp connects again, selects the group again
// and goes on, reporting the reconnection at level 1.
TEST_F(CliTest, ServerClosingBetweenTheOperationsOfACommandCostsNoFailure)
{
    ScriptedPeer peer(5000ms);
    peer.Send("200 ready\r\n")
        .Expect("GROUP local.test")
        .Send("211 2 1 2 local.test\r\n")
        .Close()
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP local.test")
        .Send("211 2 1 2 local.test\r\n")
        .Expect("XOVER 1-2")
        .Send("224 overview\r\n1\tone\ta@b\td1\t<1@b>\t\t10\t3\r\n2\ttwo\ta@b\td2\t<2@b>\t\t20\t4\r\n.\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    peer.Start();
    TCliCall call;
    call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "-t", "5000", "-v", "1", "headers", "local.test"};
    call.UnsetEnv = {"NNTPSERVER"};
    call.Limit = 15s;
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "1\tone\ta@b\td1\t<1@b>\t3\t\t10\n2\ttwo\ta@b\td2\t<2@b>\t4\t\t20\n");
    EXPECT_NE(r.Err.find("Reconnected to 127.0.0.1\n"), std::string::npos);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}
