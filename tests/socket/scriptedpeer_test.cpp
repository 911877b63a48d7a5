// The scripted peer itself: every other network test relies on it turning a
// script that does not go as written into a failure, never a hang.
#include "wirecore_fixture.h"

TEST_F(WirecoreTest, PeerReportsAMismatchAndClosesTheConnection)
{
    ScriptedPeer peer;
    peer.Expect("GROUP misc.test").Send("211 never sent\r\n");
    ConnectTo(peer);
    W->WriteLn("GROUP other");
    EXPECT_EQ(W->ReadLn(), ""); // the peer hung up instead of answering
    EXPECT_FALSE(peer.Wait());
    EXPECT_NE(peer.ErrorText().find(R"(expected "GROUP misc.test", got "GROUP other")"), std::string::npos)
        << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (Strings{"GROUP other"}));
}

TEST_F(WirecoreTest, PeerWaitsAreBounded)
{
    ScriptedPeer quick(200ms);
    quick.Expect("NEVER SENT");
    ConnectTo(quick);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(quick.Wait());
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_NE(quick.ErrorText().find("no whole line within 200 ms"), std::string::npos) << quick.ErrorText();

    ScriptedPeer silent;
    silent.Silent();
    silent.Start();
    EXPECT_FALSE(silent.Wait(100ms));
    EXPECT_NE(silent.ErrorText().find("did not finish"), std::string::npos) << silent.ErrorText();
}

TEST_F(WirecoreTest, PeerCapturesAnArticleUpToItsDotLine)
{
    ScriptedPeer peer;
    peer.Expect("POST").Send("340 send it\r\n").ReadUntilDotLine().Send("240 ok\r\n");
    ConnectTo(peer);
    EXPECT_EQ(W->Transaction("POST"), "340 send it\r\n");
    W->WriteLn("Subject: x");
    W->WriteLn("");
    W->WriteLn("..dot-stuffed");
    W->WriteLn(".");
    EXPECT_EQ(W->ReadLn(), "240 ok\r\n");
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Captures(), (Strings{"Subject: x\r\n\r\n..dot-stuffed\r\n.\r\n"}));
    EXPECT_EQ(peer.Received(), "POST\r\nSubject: x\r\n\r\n..dot-stuffed\r\n.\r\n");
}
