// qxnntp's command line, and its failures that need no news server: usage errors, a server
// that refuses, closes or stays silent, and Ctrl-C.
#include "clifixture.h"
#include "scriptedpeer.h"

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

TEST_F(CliTest, CtrlCEndsAWaitOnASilentServerWithStatusOne)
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
        ExpectOneLineFailure(r);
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
    EXPECT_EQ(r.Out, "1\tone\ta@b\td1\t<1@b>\t3\n2\ttwo\ta@b\td2\t<2@b>\t4\n");
    EXPECT_NE(r.Err.find("Reconnected to 127.0.0.1\n"), std::string::npos);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}
