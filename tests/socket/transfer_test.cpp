// Sending, line reading, transactions and the waits behind them.
#include "transport_fixture.h"

#include <qxnntp/platform/stream.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <sstream>
#include <thread>

using namespace qx;

namespace {

std::string Bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

} // namespace

TEST_P(TransportTest, WriteLnAddsTheLineEndOnlyWhileItFits)
{
    ScriptedPeer peer;
    peer.ExpectBytes(6).ExpectBytes(255).ExpectBytes(255).ExpectBytes(255).ExpectBytes(4);
    ConnectTo(peer);
    W->WriteLn("QUIT");
    W->WriteLn(std::string(253, 'a'));
    W->WriteLn(std::string(254, 'b'));
    W->WriteLn(std::string(255, 'c'));
    // A zero byte cuts the text, but the line still ends.
    W->WriteLn(std::string("AB\0CD", 5));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Captures(), (Strings{"QUIT\r\n", std::string(253, 'a') + "\r\n", std::string(254, 'b') + "\r",
                                        std::string(255, 'c'), "AB\r\n"}));
}

TEST_P(TransportTest, WriteSendsTheTextAsItIs)
{
    ScriptedPeer peer;
    peer.ExpectBytes(3).Expect("LINE");
    ConnectTo(peer);
    W->SetReportLevel(8);
    W->Write("");
    // Nothing sent, but one full write wait.
    EXPECT_EQ(Statuses, (Strings{"Sending", "Sending Buffer", "Timer On", "Timer Off"}));
    W->Write(std::string("xy\0z", 4) + std::string(300, 'q')); // up to the zero byte
    W->Write("z");
    W->WriteLn("LINE");
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), "xyzLINE\r\n");
}

TEST_P(TransportTest, SendBufferWithALengthSendsExactlyThatMany)
{
    ScriptedPeer peer;
    peer.ExpectBytes(600 + 3).Expect("END");
    ConnectTo(peer);
    const std::string big = Bytes(600);
    W->SetReportLevel(4);
    W->SendBuffer(big.data(), 600);
    EXPECT_EQ(Statuses, (Strings{"Sending Buffer"}));
    W->SendBuffer("a\0b", 3);
    W->SendBuffer("END\r\nnot this", 5);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Captures(), (Strings{big + std::string("a\0b", 3)}));
    EXPECT_EQ(peer.Received(), big + std::string("a\0b", 3) + "END\r\n");
}

TEST_P(TransportTest, ReadLnReturnsEachWaitingLineWithItsLineEnd)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\nnext\r\nbare lf\n" + std::string(298, 'x') + "\r\n").Silent();
    ConnectTo(peer);
    EXPECT_EQ(W->ReadLn(), "200 ready\r\n");
    EXPECT_EQ(W->ReadLn(), "next\r\n");
    EXPECT_EQ(W->ReadLn(), "bare lf\n");
    // A 300-byte line comes in pieces of 255 bytes.
    EXPECT_EQ(W->ReadLn(), std::string(255, 'x'));
    EXPECT_EQ(W->ReadLn(), std::string(43, 'x') + "\r\n");
    EXPECT_EQ(W->ReplyNumber(), 0);
    EXPECT_EQ(W->TransactionReply(), "");
}

TEST_P(TransportTest, ALineInPiecesWithin100MsComesBackWhole)
{
    ScriptedPeer peer;
    peer.SendPieces({"211 5 1 5 misc", " test\r\n"}, 20ms)
        .SendPieces({"211 ", "5 1 5", " misc.test\r\n"}, 40ms)
        .Pause(30ms)
        .SendPieces({"xover", " line\r\n"}, 80ms)
        .Silent();
    ConnectTo(peer);
    EXPECT_EQ(W->ReadLn(), "211 5 1 5 misc test\r\n");
    EXPECT_EQ(W->ReadLn(), "211 5 1 5 misc.test\r\n");
    EXPECT_EQ(W->ReadLn(), "xover line\r\n");
}

TEST_P(TransportTest, ATooSlowLineComesBackInParts)
{
    ScriptedPeer peer;
    peer.SendPieces({"first half", " second half\r\nnext\r\n"}, 600ms).Silent();
    ConnectTo(peer);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(W->ReadLn(), "first half");
    const double waited = MsSince(t0);
    EXPECT_GE(waited, 100);
    EXPECT_LT(waited, 550);
    // The rest, and never past its line end.
    EXPECT_EQ(W->ReadLn(), " second half\r\n");
    EXPECT_EQ(W->ReadLn(), "next\r\n");
}

TEST_P(TransportTest, AClosedPeerGivesEmptyLinesAtOnce)
{
    ScriptedPeer peer;
    peer.Send("last\r\ntail").Close();
    ConnectTo(peer);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(W->ReadLn(), "last\r\n");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(W->ReadLn(), "tail");
    EXPECT_EQ(W->ReadLn(), "");
    EXPECT_EQ(W->ReadLn(), "");
    EXPECT_LT(MsSince(t0), 90); // no waiting for bytes that cannot come
    EXPECT_TRUE(W->Connected()); // nothing asked for close notifications
}

TEST_P(TransportTest, AResetConnectionGivesAnEmptyLine)
{
    ScriptedPeer peer;
    peer.Pause(20ms).Reset();
    ConnectTo(peer);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    // Through a relay the reset reaches us a little later than the peer's
    // end of script.
    if (GetParam() != Transport::Plain)
        PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(W->ReadLn(), "");
}

TEST_F(WirecoreTest, ReadLnOnAnUnconnectedSocketGivesAnEmptyLine)
{
    EXPECT_EQ(W->ReadLn(), "");
}

TEST_P(TransportTest, APresetCancelFailsTheReadEvenWithDataWaiting)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Silent();
    ConnectTo(peer);
    W->Cancel();
    EXPECT_EQ(ErrorOf([&] { W->ReadLn(); }), "Read Canceled");
    EXPECT_EQ(ErrorOf([&] { W->WriteLn("X"); }), "Write Canceled");
    W->SetBeenCanceled(false);
    EXPECT_EQ(W->ReadLn(), "200 ready\r\n");
}

TEST_P(TransportTest, ACancelFromAHandlerEndsAReadThatWouldNeverEnd)
{
    ScriptedPeer peer;
    peer.Silent();
    ConnectTo(peer);
    W->SetTimeOut(0);
    Later cancel(50, [&] { W->Cancel(); });
    EXPECT_EQ(ErrorOf([&] { W->ReadLn(); }), "Read Canceled");
}

TEST_P(TransportTest, ReadTimeOutReportsTheTimerStepsInOrder)
{
    ScriptedPeer peer;
    peer.Silent();
    ConnectTo(peer);
    W->SetTimeOut(300);
    W->SetReportLevel(8);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { W->ReadLn(); }), "Read Timed Out");
    const double waited = MsSince(t0);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 1500);
    EXPECT_TRUE(W->BeenTimedOut());
    EXPECT_EQ(Statuses, (Strings{"Timer On", "Timer Off", "Timer Triggered", "Timer Off"}));
}

TEST_P(TransportTest, TransactionTakesTheLeadingDigitsAsTheReplyNumber)
{
    struct Case {
        std::string Reply;
        int Number;
    };
    const Case cases[] = {
        {"211 5 1 5 misc.test\r\n", 211},
        {"abc 200\r\n", 0},
        {"32767 max\r\n", 32767},
        {"00042\r\n", 42},
        {"99999999999 eleven digits\r\n", 0}, // its ten digits are not a 32-bit number
        {"200", 200},
    };
    ScriptedPeer peer;
    for (const auto& c : cases)
        peer.Expect("CMD").Send(c.Reply + (c.Reply.back() == '\n' ? "" : "\r\n"));
    peer.Expect("CMD").Send("40000 too big\r\n").Expect("CMD").Send("999\r\n").Expect("CMD").Close();
    ConnectTo(peer);
    for (const auto& c : cases) {
        Statuses.clear();
        const std::string line = c.Reply.back() == '\n' ? c.Reply : c.Reply + "\r\n";
        EXPECT_EQ(W->Transaction("CMD"), line);
        EXPECT_EQ(W->ReplyNumber(), c.Number) << c.Reply;
        EXPECT_EQ(W->TransactionReply(), line);
        EXPECT_EQ(Statuses, (Strings{line}));
        EXPECT_EQ(W->Status(), line);
    }
    EXPECT_THROW(W->Transaction("CMD"), ERangeError);
    EXPECT_EQ(W->TransactionReply(), "40000 too big\r\n");
    EXPECT_EQ(W->ReplyNumber(), 0);

    // Level 0 reports nothing; the reply still counts.
    W->SetReportLevel(0);
    Statuses.clear();
    EXPECT_EQ(W->Transaction("CMD"), "999\r\n");
    EXPECT_EQ(W->ReplyNumber(), 999);
    EXPECT_TRUE(Statuses.empty());

    // An empty reply (the peer closed): number 0, no status.
    W->SetReportLevel(1);
    EXPECT_EQ(W->Transaction("CMD"), "");
    EXPECT_EQ(W->ReplyNumber(), 0);
    EXPECT_EQ(W->TransactionReply(), "");
    EXPECT_TRUE(Statuses.empty());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, SendStreamGoesInStepsOf255Bytes)
{
    struct Case {
        std::size_t Size;
        std::vector<int32_t> RecvdAtEachStep;
    };
    const Case cases[] = {
        {600, {255, 510, 600}},
        {255, {255}},
        {256, {255, 256}},
        {0, {0}},
    };
    for (const auto& c : cases) {
        auto w = std::make_unique<TWirecore>(nullptr);
        w->SetTimeOut(3000);
        ScriptedPeer peer;
        peer.ExpectBytes(c.Size).Expect("END");
        peer.Start();
        w->SetHost("127.0.0.1");
        w->SetPort(peer.Port());
        w->Connect();
        TMemoryStream stream;
        stream.SetData(Bytes(c.Size));
        stream.SetPosition(c.Size / 2); // SendStream starts from the beginning
        std::vector<int32_t> steps;
        w->OnPacketRecvd = [&](TComponent* sender) {
            EXPECT_EQ(sender, w.get());
            steps.push_back(w->BytesRecvd());
        };
        w->SendStream(stream);
        EXPECT_EQ(steps, c.RecvdAtEachStep) << c.Size;
        EXPECT_EQ(w->BytesRecvd(), static_cast<int32_t>(c.Size));
        EXPECT_EQ(w->BytesTotal(), static_cast<int32_t>(c.Size));
        EXPECT_EQ(w->BytesSent(), 0);
        w->WriteLn("END");
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
        EXPECT_EQ(peer.Received(), Bytes(c.Size) + "END\r\n");
    }
}

TEST_P(TransportTest, ACancelFromOnPacketRecvdEndsSendStreamQuietly)
{
    ScriptedPeer peer;
    peer.ExpectBytes(510).Silent(200ms);
    ConnectTo(peer);
    TMemoryStream stream;
    stream.SetData(Bytes(1000));
    int calls = 0;
    W->OnPacketRecvd = [&](TComponent*) {
        if (++calls == 2)
            W->Cancel();
    };
    W->SetReportLevel(2);
    W->SendStream(stream);
    EXPECT_EQ(Statuses, (Strings{"Send File", "Canceling"}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(W->BytesRecvd(), 510);
    EXPECT_EQ(W->BytesTotal(), 1000);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), Bytes(510));
}

TEST_F(WirecoreTest, WhatACanceledSendStreamCountedArrivesWholeBeforeTheNextLine)
{
    // The peer reads nothing until told to, so the socket fills and the
    // send waits; a cancel then ends it. Every byte BytesRecvd counted must
    // still arrive, in order and once, ahead of the line written next.
    std::atomic<bool> release{false};
    ScriptedPeer peer;
    peer.Do([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
    });
    peer.Silent();
    ConnectTo(peer);
    std::string noise(32 << 20, '\0'); // more than the socket buffers hold
    uint32_t x = 7;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    TMemoryStream stream;
    stream.SetData(noise);
    W->SetTimeOut(0); // only the cancel ends the wait
    Later cancel(1000, [&] { W->Cancel(); });
    // Canceled in the wait for the full socket, or (on a slow machine)
    // between steps before it filled.
    const std::string error = ErrorOf([&] { W->SendStream(stream); });
    EXPECT_TRUE(error == "Write Canceled" || error == "(nothing raised)") << error;
    const auto counted = static_cast<std::size_t>(W->BytesRecvd());
    EXPECT_GT(counted, 0u);
    EXPECT_LT(counted, noise.size());
    release = true;
    W->SetBeenCanceled(false);
    W->SetTimeOut(5000);
    W->WriteLn("END");
    W->Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    const std::string received = peer.Received();
    ASSERT_EQ(received.size(), counted + 5);
    EXPECT_TRUE(received.compare(0, counted, noise, 0, counted) == 0);
    EXPECT_EQ(received.substr(counted), "END\r\n");
}

TEST_P(TransportTest, AWriteToAPeerThatStopsReadingTimesOut)
{
    ScriptedPeer peer;
    // Reads nothing until the test ends (the peer is stopped then): a slow
    // build compressing the stream must still meet a full socket.
    peer.Pause(60000ms);
    ConnectTo(peer);
    W->SetTimeOut(300);
    TMemoryStream stream;
    // Bytes that do not compress: compressed, a run of one byte would fit
    // in the socket buffers whole.
    std::string noise(64 << 20, '\0');
    uint32_t x = 1;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    stream.SetData(noise);
    EXPECT_EQ(ErrorOf([&] { W->SendStream(stream); }), "Write Timed Out");
    EXPECT_GT(W->BytesRecvd(), 0);
    EXPECT_LT(W->BytesRecvd(), 64 << 20);
}

TEST_F(WirecoreTest, SendStreamToABrokenConnectionEndsWithWriteFailed)
{
    // Each send to a broken connection fails at once and counts as nothing
    // sent; the next write wait must report the failure instead of "writable"
    // again, or the stream would be offered for ever at full speed, the
    // time-out re-armed by every step.
    enum class Peer { Resets, Closes, NeverConnected };
    for (Peer kind : {Peer::Resets, Peer::Closes, Peer::NeverConnected}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto w = std::make_unique<TWirecore>(nullptr);
        w->SetTimeOut(0); // only the socket's own report can end the stream
        ScriptedPeer peer;
        if (kind != Peer::NeverConnected) {
            peer.ExpectBytes(1000);
            if (kind == Peer::Resets)
                peer.Reset();
            else
                peer.Close(); // with our bytes unread, which resets as well
            peer.Start();
            w->SetHost("127.0.0.1");
            w->SetPort(peer.Port());
            w->Connect();
        }
        TMemoryStream stream;
        stream.SetData(std::string(32 << 20, 'x')); // more than the socket buffers hold
        Later safety(3000, [&] { w->Cancel(); });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { w->SendStream(stream); }), "Write Failed");
        EXPECT_LT(MsSince(t0), 2000);
        EXPECT_LT(w->BytesRecvd(), 32 << 20);
        if (kind != Peer::NeverConnected) {
            EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        }
    }
}

TEST_P(TransportTest, WritingWithoutAConnectionFailsWithNotConnected)
{
    // Never connected, and closed by Disconnect (which leaves a fresh
    // socket): both are 10057, not 10058 (a send after a shutdown).
    ScriptedPeer peer;
    peer.Expect("ONCE");
    for (const bool connectFirst : {false, true}) {
        SCOPED_TRACE(connectFirst);
        if (connectFirst) {
            ConnectTo(peer);
            W->WriteLn("ONCE");
            ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
            W->Disconnect();
        }
        uint16_t reported = 0;
        W->OnSocketError = [&](TComponent*, uint16_t ErrorNo, const std::string&) { reported = ErrorNo; };
        EXPECT_EQ(ErrorOf([&] { W->WriteLn("QUIT"); }), "Unknown Error No. 10057");
        EXPECT_EQ(reported, 10057);
        EXPECT_EQ(W->LastErrorNo(), 10057);
    }
}

TEST_P(TransportTest, SendFileSendsTheFileOrFailsBeforeSending)
{
    // A name of its own per transport: the transports' tests run at once.
    std::ostringstream param;
    param << GetParam();
    const std::string name = ::testing::TempDir() + "wirecore_sendfile_" + param.str() + ".bin";
    {
        TFileStream f(name, fmCreate);
        f.WriteString(Bytes(700));
    }
    ScriptedPeer peer;
    peer.ExpectBytes(700);
    ConnectTo(peer);
    W->SendFile(name);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Captures(), (Strings{Bytes(700)}));
    std::remove(name.c_str());
    EXPECT_THROW(W->SendFile(name), EFOpenError);
    EXPECT_EQ(W->BytesTotal(), 700);
    // A folder opens, but its reads fail: that is an error, not an empty
    // file sent in full.
    try {
        W->SendFile(::testing::TempDir());
        ADD_FAILURE() << "SendFile of a folder raised nothing";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, EISDIR) << e.Message();
    }
    EXPECT_EQ(W->BytesRecvd(), 0);
}

TEST_P(TransportTest, AShortAnswerInTwoWritesIsNotHeldByDelayedAck)
{
    // The peer's socket keeps Nagle on, like a real server: its second
    // write waits for our ACK of the first, which must come at once.
    constexpr int kRounds = 10;
    ScriptedPeer peer;
    for (int i = 0; i < kRounds; ++i)
        peer.Expect("LIST").Send("215 list follows\r\n").Send("misc.test 10 1 y\r\n.\r\n");
    ConnectTo(peer);
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(W->Transaction("LIST"), "215 list follows\r\n");
        ASSERT_EQ(W->ReadLn(), "misc.test 10 1 y\r\n");
        ASSERT_EQ(W->ReadLn(), ".\r\n");
        rounds.push_back(MsSince(t0));
    }
    std::sort(rounds.begin(), rounds.end());
    EXPECT_LT(rounds[kRounds / 2], 5.0) << "median round trip in ms; a delayed ACK costs ~40";
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_P(TransportTest, WritingToAResetConnectionFailsInsteadOfHanging)
{
    ScriptedPeer peer;
    peer.Pause(20ms).Reset();
    ConnectTo(peer);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    // Through a relay the reset reaches us a little later than the peer's
    // end of script.
    if (GetParam() != Transport::Plain)
        PumpUntil([] { return false; }, 100ms);
    W->SetTimeOut(0); // only the socket's own report can end the waits
    Later safety(3000, [&] { W->Cancel(); });
    std::string error;
    for (int i = 0; i < 3 && error.empty(); ++i) {
        try {
            W->WriteLn("AFTER RESET");
        } catch (const ESockError& e) {
            error = e.Message();
        }
    }
    // The write wait's notification carries the reset.
    EXPECT_EQ(error, "Write Failed");
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest, ::testing::Values(Transport::Plain, Transport::Tls, Transport::Deflate,
                                                                   Transport::TlsDeflate),
                         ::testing::PrintToStringParamName());
