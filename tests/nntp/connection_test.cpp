// Greeting and login, QUIT, Abort, the in-progress guard, the end of the
// connection, and Reconnect.
#include "nntptest.h"

#include <algorithm>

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
                                           LoginCase{300, 0, false}, LoginCase{400, 0, false},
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

} // namespace
