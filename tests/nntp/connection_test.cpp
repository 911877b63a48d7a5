// Greeting and login, QUIT, Abort, the in-progress guard, the end of the
// connection, and Reconnect.
#include "nntptest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct LoginCase {
    int greeting;
    int userReply; // 0: USER is not expected
    bool pass;     // PASS expected after USER
};

class LoginTest : public NntpTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, GreetingAndUserReplyDecideWhatIsSent)
{
    const LoginCase c = GetParam();
    nntp.SetUserID("joe");
    nntp.SetPassword("s3cret-pw");
    nntp.SetReportLevel(16);
    std::vector<std::string> expected;
    peer.Send(std::to_string(c.greeting) + " hello\r\n");
    if (c.userReply) {
        peer.Expect("AUTHINFO USER joe").Send(std::to_string(c.userReply) + " user reply\r\n");
        expected.push_back("AUTHINFO USER joe");
    }
    if (c.pass) {
        peer.Expect("AUTHINFO PASS s3cret-pw").Send("281 ok\r\n");
        expected.push_back("AUTHINFO PASS s3cret-pw");
    }
    peer.Expect("QUIT").Send("205 bye\r\n");
    expected.push_back("QUIT");

    StartAndConnect();
    EXPECT_TRUE(nntp.Connected());
    EXPECT_EQ(nntp.ReplyNumber(), c.userReply ? (c.pass ? 281 : c.userReply) : c.greeting);
    nntp.Disconnect();
    EXPECT_FALSE(nntp.Connected());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), expected);
    // The greeting itself is not reported; the password never is.
    for (const auto& s : statuses) {
        EXPECT_EQ(s.find("s3cret-pw"), std::string::npos) << s;
        EXPECT_EQ(s.find("hello"), std::string::npos) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, LoginTest,
                         ::testing::Values(LoginCase{200, 0, false}, LoginCase{201, 0, false},
                                           LoginCase{300, 0, false},
                                           LoginCase{480, 381, true}, LoginCase{480, 281, false},
                                           LoginCase{480, 502, false}, LoginCase{301, 399, true},
                                           LoginCase{399, 300, false}));

TEST_F(NntpTest, ConnectWhileConnectedFailsAndSendsNothing)
{
    Greet().Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    try {
        nntp.Connect();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Already connected");
    }
    EXPECT_TRUE(nntp.Connected());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), std::vector<std::string>{"QUIT"});
}

TEST_F(NntpTest, AbortWhileWaitingForTheGreetingClosesTheConnectionQuietly)
{
    nntp.SetTimeOut(0); // only the abort can end the wait
    peer.Expect("QUIT").Send("205 bye\r\n");
    During(100, [this] { nntp.Abort(); });
    StartAndConnect(); // must not raise
    EXPECT_FALSE(nntp.Connected());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, ServerThatClosesInsteadOfGreetingLeavesNoConnection)
{
    peer.Close();
    StartAndConnect();
    EXPECT_FALSE(nntp.Connected());
}

TEST_F(NntpTest, NestedOperationsReturnAtOnceWhileOneRuns)
{
    Greet()
        .Expect("GROUP misc.test")
        .Pause(ScriptedPeer::Ms(300))
        .Send("211 4 1 4 misc.test\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    bool inside = false;
    During(100, [&] {
        inside = nntp.TransInProgress();
        nntp.UpdateGroupList();
        nntp.SelectGroup("other.group");
        nntp.RetrieveHeaders();
    });
    nntp.SelectGroup("misc.test");
    EXPECT_TRUE(inside);
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_EQ(nntp.CurrentGroup(), "misc.test");
    EXPECT_EQ(nntp.CurrentGroupHi(), 4);
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"GROUP misc.test", "QUIT"}));
}

// A command answered by the server closing the connection: the socket is
// closed, so the next Connect starts afresh instead of failing forever.
TEST_F(NntpTest, CommandAnsweredByCloseFailsAndNextConnectWorks)
{
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 4 1 4 misc.test\r\n")
        .Expect("GROUP gone.group")
        .Close()
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP other")
        .Send("211 1 7 7 other\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    try {
        nntp.SelectGroup("gone.group");
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed");
    }
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_EQ(nntp.CurrentGroup(), "misc.test");
    nntp.Connect();
    ASSERT_TRUE(nntp.Connected());
    nntp.SelectGroup("other");
    EXPECT_EQ(nntp.CurrentGroupLo(), 7);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, QuitThatFailsStillClosesThenRaises)
{
    nntp.SetTimeOut(300);
    Greet().Expect("QUIT").Silent(ScriptedPeer::Ms(2000));
    StartAndConnect();
    try {
        nntp.Disconnect();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Read Timed Out");
    }
    EXPECT_FALSE(nntp.Connected());
}

TEST_F(NntpTest, AbortWhileIdleIsClearedByTheNextOperation)
{
    nntp.SetReportLevel(2);
    Greet().Expect("GROUP misc.test").Send("211 4 1 4 misc.test\r\n");
    StartAndConnect();
    nntp.Abort();
    EXPECT_TRUE(nntp.BeenCanceled());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Canceling"), statuses.end());
    nntp.SelectGroup("misc.test"); // runs normally: no reconnect
    EXPECT_EQ(nntp.CurrentGroupHi(), 4);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 1);
}

// 480 in answer to a command: log in and send the command once more.
TEST_F(NntpTest, CommandAskingForLoginLogsInAndRetries)
{
    nntp.SetUserID("joe");
    nntp.SetPassword("pw");
    Greet()
        .Expect("GROUP misc.test")
        .Send("480 Authentication required\r\n")
        .Expect("AUTHINFO USER joe")
        .Send("381 Enter password\r\n")
        .Expect("AUTHINFO PASS pw")
        .Send("281 Authentication succeeded\r\n")
        .Expect("GROUP misc.test")
        .Send("211 2 5 6 misc.test\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    EXPECT_EQ(nntp.CurrentGroupLo(), 5);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, CommandAskingForLoginWithoutUserIsARefusal)
{
    Greet().Expect("GROUP misc.test").Send("480 Authentication required\r\n");
    StartAndConnect();
    try {
        nntp.SelectGroup("misc.test");
        FAIL() << "no failure";
    } catch (const ESockError&) {
        FAIL() << "a refusal is a plain Exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "480 Authentication required\r\n");
    }
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, ArgumentThatWouldEndTheCommandLineIsRefused)
{
    Greet();
    StartAndConnect();
    for (std::string name : {std::string("misc.test\r\nPOST"), std::string("a\nb"), std::string(260, 'g')}) {
        EXPECT_THROW(nntp.SelectGroup(name), Exception) << name;
        EXPECT_FALSE(nntp.TransInProgress());
    }
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(peer.Lines().empty());
}

// Abort while the list arrives: the final step closes with QUIT, connects
// again and selects the current group again.
TEST_F(NntpTest, AbortDuringListReconnectsAndSelectsTheGroupAgain)
{
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 4 1 4 misc.test\r\n")
        .Expect("LIST")
        .Send("215 list follows\r\nalpha 2 1 y\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test")
        .Send("211 9 3 11 misc.test\r\n")
        .Expect("GROUP misc.test")
        .Send("211 9 3 11 misc.test\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    nntp.OnPacketRecvd = [this](TComponent*, int32_t) { nntp.Abort(); };
    nntp.UpdateGroupList(); // ends at the abort test, without a failure
    EXPECT_EQ(Items(nntp.NewsGroups()), std::vector<std::string>{"alpha 2 1 y"});
    EXPECT_TRUE(nntp.Connected());
    EXPECT_EQ(nntp.CurrentGroupHi(), 11);
    // Aborted was cleared by the reconnection: this one runs normally.
    nntp.OnPacketRecvd = nullptr;
    nntp.SelectGroup("misc.test");
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(NntpTest, AbortWhileWaitingWithoutGroupReconnectsWithoutGroup)
{
    Greet()
        .Expect("LIST")
        .Pause(ScriptedPeer::Ms(400))
        .Expect("QUIT")
        .Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    During(100, [this] { nntp.Abort(); });
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Read Canceled");
    }
    EXPECT_TRUE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"LIST", "QUIT", "QUIT"}));
}

TEST_F(NntpTest, DestroyingWhileConnectedSendsNoQuit)
{
    Greet().Silent(ScriptedPeer::Ms(0));
    {
        TQXNNTP other(nullptr);
        other.SetHost("127.0.0.1");
        other.SetTimeOut(4000);
        peer.Start();
        other.SetPort(peer.Port());
        other.Connect();
        EXPECT_TRUE(other.Connected());
    }
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), "");
}


// RFC 3977 5.1.1: a greeting of 400 or 502 says the service is not
// available. Connect raises the greeting line at once, with the connection
// closed, instead of sending commands that wait for their time-out.
TEST_F(NntpTest, GreetingThatRefusesServiceIsRaisedAtOnce)
{
    for (const std::string greeting : {"400 Service temporarily unavailable\r\n", "502 No permission\r\n"}) {
        SCOPED_TRACE(greeting);
        ScriptedPeer server;
        server.Send(greeting).Silent(ScriptedPeer::Ms(3000));
        server.Start();
        TQXNNTP other(nullptr);
        other.SetHost("127.0.0.1");
        other.SetPort(server.Port());
        other.SetTimeOut(4000);
        other.SetUserID("joe"); // no login either
        const auto t0 = std::chrono::steady_clock::now();
        try {
            other.Connect();
            ADD_FAILURE() << "Connect returned";
        } catch (const ESockError& e) {
            ADD_FAILURE() << "a refusal is a plain Exception: " << e.Message();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), greeting);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
        EXPECT_FALSE(other.Connected());
        server.Wait(ScriptedPeer::Ms(4000)); // ends when the client closes
        EXPECT_EQ(server.Received(), "");
    }
}

// A refused login (RFC 4643: 481 refused, 482 out of sequence) is raised
// with the server's line, and the password goes once.
struct TRefusedLoginCase {
    const char* Name;
    int Greeting;
    const char* UserReply;
    const char* PassReply; // nullptr: no PASS expected
    const char* Refusal;
};

void PrintTo(const TRefusedLoginCase& c, std::ostream* os)
{
    *os << c.Name;
}

class RefusedLoginTest : public NntpTest, public ::testing::WithParamInterface<TRefusedLoginCase> {};

TEST_P(RefusedLoginTest, RaisesTheRefusalAndSendsThePasswordOnce)
{
    const TRefusedLoginCase& c = GetParam();
    nntp.SetUserID("joe");
    nntp.SetPassword("pw");
    peer.Send(std::to_string(c.Greeting) + " hello\r\n");
    if (c.Greeting != 480)
        peer.Expect("GROUP misc.test").Send("480 Authentication required\r\n");
    peer.Expect("AUTHINFO USER joe").Send(c.UserReply);
    if (c.PassReply)
        peer.Expect("AUTHINFO PASS pw").Send(c.PassReply);
    // The refused login in answer to a command keeps the connection, which
    // is in step: the next command gets its own reply.
    if (c.Greeting != 480)
        peer.Expect("GROUP other").Send("211 1 7 7 other\r\n");
    peer.Silent(ScriptedPeer::Ms(300));
    try {
        StartAndConnect();
        if (c.Greeting != 480)
            nntp.SelectGroup("misc.test");
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Refusal);
    }
    if (c.Greeting != 480) {
        EXPECT_TRUE(nntp.Connected());
        nntp.SelectGroup("other");
        EXPECT_EQ(nntp.CurrentGroupLo(), 7);
    } else {
        EXPECT_FALSE(nntp.Connected());
    }
    peer.Wait(ScriptedPeer::Ms(3000));
    EXPECT_TRUE(peer.Errors().empty()) << peer.ErrorText();
    const auto lines = peer.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUTHINFO PASS pw"), c.PassReply ? 1 : 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GROUP misc.test"), c.Greeting != 480 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLoginTest,
    ::testing::Values(
        TRefusedLoginCase{"ConnectPassRefused", 480, "381 Enter password\r\n", "481 Authentication failed\r\n",
                          "481 Authentication failed\r\n"},
        TRefusedLoginCase{"ConnectUserOutOfSequence", 480, "482 Out of sequence\r\n", nullptr,
                          "482 Out of sequence\r\n"},
        TRefusedLoginCase{"CommandPassRefused", 200, "381 Enter password\r\n", "481 Authentication failed\r\n",
                          "481 Authentication failed\r\n"},
        TRefusedLoginCase{"CommandPassOutOfSequence", 200, "381 Enter password\r\n", "482 Not now\r\n",
                          "482 Not now\r\n"}),
    [](const ::testing::TestParamInfo<TRefusedLoginCase>& i) { return std::string(i.param.Name); });

// A status line begins with three digits, then a blank or the line end.
// Anything else is no reply, whatever a number read from it would be: it
// fails with "Invalid reply: LINE" and the connection is closed.
TEST_F(NntpTest, LineThatIsNoStatusLineIsAnInvalidReply)
{
    const std::vector<std::string> bad = {"4294967507 passes as 0", "40000 too large", " 411 no such group",
                                          "+411 no such group",     "2110 1 1 1 g",     "21 short",
                                          "211x 3 1 3 g",           "hello",            "211\t3 1 3 g"};
    peer.Send("200 ready\r\n");
    for (std::size_t i = 0; i < bad.size(); ++i) {
        if (i > 0)
            peer.AcceptNext().Send("200 again\r\n");
        peer.Expect("GROUP g").Send(bad[i] + "\r\n");
    }
    peer.AcceptNext().Send("200 again\r\n").Expect("GROUP g").Send("411\r\n");
    StartAndConnect();
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        if (!nntp.Connected())
            nntp.Connect();
        try {
            nntp.SelectGroup("g");
            ADD_FAILURE() << "passed";
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), "Invalid reply: " + line);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
        EXPECT_FALSE(nntp.Connected());
        EXPECT_FALSE(nntp.TransInProgress());
    }
    // The code alone, with no text after it, is a status line: the refusal
    // is raised as the server's answer, not as an invalid reply.
    nntp.Connect();
    EXPECT_THROW(
        try { nntp.SelectGroup("g"); } catch (const ESockError&) { ADD_FAILURE() << "taken for no reply"; },
        Exception);
    EXPECT_EQ(nntp.ReplyNumber(), 411);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, GreetingOrLoginReplyThatIsNoStatusLineIsRaised)
{
    struct Case {
        std::string Greeting;
        std::string UserReply; // empty: no login
        std::string Message;
    };
    for (const Case& c : {Case{"+200 ready", "", "Invalid reply: +200 ready"},
                          Case{"2000 ready", "", "Invalid reply: 2000 ready"},
                          Case{"480 log in", "3810 go on", "Invalid reply: 3810 go on"}}) {
        SCOPED_TRACE(c.Greeting);
        ScriptedPeer server;
        server.Send(c.Greeting + "\r\n");
        if (!c.UserReply.empty())
            server.Expect("AUTHINFO USER joe").Send(c.UserReply + "\r\n");
        server.Silent(ScriptedPeer::Ms(2000));
        server.Start();
        TQXNNTP other(nullptr);
        other.SetHost("127.0.0.1");
        other.SetPort(server.Port());
        other.SetTimeOut(4000);
        other.SetUserID("joe");
        try {
            other.Connect();
            ADD_FAILURE() << "Connect returned, connected: " << other.Connected();
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_FALSE(other.Connected());
        server.Wait(ScriptedPeer::Ms(3000));
        EXPECT_TRUE(server.Errors().empty()) << server.ErrorText();
        EXPECT_EQ(server.Lines().size(), c.UserReply.empty() ? 0u : 1u) << "no PASS, no QUIT";
    }
}


// Servers close the connection of an idle reader. With AutoReconnect the
// operation that finds it closed connects again once, selects the group
// again and goes on; nothing of an article is sent twice.
struct TIdleCloseCase {
    const char* Name;
    bool On;                                   // AutoReconnect
    std::function<void(ScriptedPeer&)> Idle;   // what the server does while nothing runs, or as
                                               // the command comes (it begins with Expect)
    bool AsTheCommandComes;
    bool Post;                                 // PostArticle, else RetrieveHeaders
    std::function<void(ScriptedPeer&)> Again;  // the second connection; nullptr: none
    std::string Failure;                       // empty: the operation succeeds
};

void PrintTo(const TIdleCloseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class IdleCloseTest : public NntpTest, public ::testing::WithParamInterface<TIdleCloseCase> {};

void Regreeted(ScriptedPeer& p)
{
    p.Send("200 again\r\n").Expect("GROUP misc.test").Send("211 2 1 2 misc.test\r\n");
}

void OverviewServed(ScriptedPeer& p)
{
    Regreeted(p);
    p.Expect("XOVER 1-2").Send("224 overview\r\n1\ts1\tf\td\t<1@x>\t\t\t3\r\n2\ts2\tf\td\t<2@x>\t\t\t4\r\n.\r\n");
}

void PostServed(ScriptedPeer& p)
{
    Regreeted(p);
    p.Expect("POST").Send("340 go\r\n").ReadUntilDotLine().Send("240 ok\r\n");
}

TEST_P(IdleCloseTest, ReconnectsOnceWhenSetAndSendsNothingTwice)
{
    const TIdleCloseCase& c = GetParam();
    nntp.SetAutoReconnect(c.On);
    nntp.SetPostNewsGroups("misc.test");
    nntp.PostMessage().Add("text");
    std::atomic<bool> idleDone{false};
    Greet().Expect("GROUP misc.test").Send("211 2 1 2 misc.test\r\n");
    c.Idle(peer);
    peer.Do([&] { idleDone = true; });
    if (c.Again) {
        peer.AcceptNext();
        c.Again(peer);
    }
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    if (!c.AsTheCommandComes) {
        while (!idleDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the close reaches us
    }
    statuses.clear();
    try {
        if (c.Post)
            nntp.PostArticle();
        else
            nntp.RetrieveHeaders();
        EXPECT_TRUE(c.Failure.empty()) << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Failure);
    }
    EXPECT_FALSE(nntp.TransInProgress());
    const bool reconnected = std::find(statuses.begin(), statuses.end(), "Reconnected to 127.0.0.1") != statuses.end();
    EXPECT_EQ(reconnected, c.Failure.empty() && c.Again != nullptr);
    if (c.Failure.empty()) {
        EXPECT_EQ(nntp.CurrentGroupHi(), 2);
        if (c.Post)
            EXPECT_EQ(nntp.ReplyNumber(), 240);
        else
            EXPECT_EQ(Items(nntp.HeaderSubject()), (std::vector<std::string>{"s1", "s2"}));
    }
    nntp.TWirecore::Disconnect();
    peer.Wait(ScriptedPeer::Ms(3000));
    EXPECT_TRUE(peer.Errors().empty()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), c.Again ? 2 : 1);
    const std::string received = peer.Received();
    EXPECT_LE(peer.Captures().size(), 1u) << "an article went twice";
    EXPECT_EQ(received.find("\r\n.\r\n"), received.rfind("\r\n.\r\n")) << "an article went twice";
}

// NEXT after a reconnection goes on from the article read before it, not
// from the group's first: the new session is pointed at it with STAT.
TEST_F(NntpTest, NextAfterAReconnectionFollowsTheArticleReadBefore)
{
    nntp.SetAutoReconnect(true);
    Greet().Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n");
    std::atomic<bool> closed{false};
    peer.Expect("ARTICLE 2").Send("220 2 <2@x>\r\nSubject: two\r\n\r\nbody\r\n.\r\n").Close();
    peer.Do([&] { closed = true; });
    peer.AcceptNext();
    peer.Send("200 again\r\n").Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n");
    peer.Expect("STAT 2").Send("223 2 <2@x>\r\n");
    peer.Expect("NEXT").Send("223 3 <3@x>\r\n");
    peer.Expect("ARTICLE").Send("220 3 <3@x>\r\nSubject: three\r\n\r\nbody\r\n.\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    nntp.RetrieveArticle(2);
    while (!closed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the close reaches us
    nntp.RetrieveNextArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 3);
    nntp.TWirecore::Disconnect();
    peer.Wait(ScriptedPeer::Ms(3000));
    EXPECT_TRUE(peer.Errors().empty()) << peer.ErrorText();
}

// Only a connection the server closed is opened again: an operation on a
// component that is not connected fails as it does without the property.
TEST_F(NntpTest, AutoReconnectOpensNoConnectionThatWasNotThere)
{
    nntp.SetAutoReconnect(true);
    Greet();
    peer.Start();
    nntp.SetPort(peer.Port());
    EXPECT_THROW(nntp.SelectGroup("misc.test"), ESockError);
    EXPECT_FALSE(nntp.Connected());
    EXPECT_EQ(peer.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleCloseTest,
    ::testing::Values(
        TIdleCloseCase{"ClosedWhileIdle", true, [](ScriptedPeer& p) { p.Close(); }, false, false, OverviewServed, ""},
        TIdleCloseCase{"ResetWhileIdle", true, [](ScriptedPeer& p) { p.Reset(); }, false, false, OverviewServed, ""},
        // RFC 3977 3.2.1: a server may say 400 before it closes.
        TIdleCloseCase{"GoodbyeThenClosedWhileIdle", true,
                       [](ScriptedPeer& p) { p.Send("400 idle for too long\r\n").Close(); }, false, false, OverviewServed, ""},
        TIdleCloseCase{"GoodbyeWhileIdle", true, [](ScriptedPeer& p) { p.Send("400 idle for too long\r\n"); }, false, false,
                       OverviewServed, ""},
        // The close comes as the command goes: its reply is empty.
        TIdleCloseCase{"ClosedAsTheCommandCame", true, [](ScriptedPeer& p) { p.Expect("XOVER 1-2").Close(); }, true, false,
                       OverviewServed, ""},
        TIdleCloseCase{"PostAfterAnIdleClose", true, [](ScriptedPeer& p) { p.Close(); }, false, true, PostServed, ""},
        TIdleCloseCase{"PostCommandAnsweredByAClose", true, [](ScriptedPeer& p) { p.Expect("POST").Close(); }, true, true,
                       PostServed, ""},
        // Once a byte of a reply came, or POST was accepted, the operation
        // fails as it would without the property.
        TIdleCloseCase{"ClosedMidReply", true, [](ScriptedPeer& p) { p.Expect("XOVER 1-2").Send("22").Close(); }, true,
                       false, nullptr, "Connection Closed"},
        TIdleCloseCase{"ClosedAfterThePostWasAccepted", true,
                       [](ScriptedPeer& p) { p.Expect("POST").Send("340 go\r\n").ReadUntilDotLine().Close(); }, true, true,
                       nullptr, "Connection Closed"},
        TIdleCloseCase{"Off", false, [](ScriptedPeer& p) { p.Close(); }, false, false, nullptr, "Connection Closed"},
        // A failure of the reconnection is what the operation reports.
        TIdleCloseCase{"ReconnectionRefused", true, [](ScriptedPeer& p) { p.Close(); }, false, true,
                       [](ScriptedPeer& p) { p.Send("502 not now\r\n"); }, "502 not now\r\n"}),
    [](const ::testing::TestParamInfo<TIdleCloseCase>& i) { return std::string(i.param.Name); });

} // namespace
