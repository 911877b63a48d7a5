// Reading fast without changing what ReadLn does. A line already in the
// component's receive buffer is handed over without the wait: the cancel
// flag, the timer's statuses at ReportLevel 8 and the slow-line rules
// behave as for a line that has to be waited for, and nested handlers still
// run within a few lines. Our ACKs go out at once only where a server's
// Nagle would otherwise hold the rest of an answer for them.
#include "wirecore_fixture.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace {

// count lines "line N" CR LF, numbered from 1.
std::string Lines(int count)
{
    std::string s;
    for (int i = 1; i <= count; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s;
}

TEST_F(WirecoreTest, ABufferedLineStillFailsWhileCanceled)
{
    ScriptedPeer peer;
    peer.Send(Lines(3)).Silent();
    ConnectTo(peer);
    EXPECT_EQ(W->ReadLn(), "line 1\r\n"); // the other two are in the buffer now
    W->Cancel();
    EXPECT_EQ(ErrorOf([&] { W->ReadLn(); }), "Read Canceled");
    W->SetBeenCanceled(false);
    EXPECT_EQ(W->ReadLn(), "line 2\r\n");
    EXPECT_EQ(W->ReadLnView(), "line 3\r\n");
}

TEST_F(WirecoreTest, ReportLevel8ShowsTheTimerStepsOfEveryRead)
{
    ScriptedPeer peer;
    peer.Send(Lines(100)).Silent();
    ConnectTo(peer);
    W->SetReportLevel(8);
    for (int i = 1; i <= 100; ++i) {
        Statuses.clear();
        ASSERT_EQ(W->ReadLn(), "line " + std::to_string(i) + "\r\n");
        ASSERT_EQ(Statuses, (Strings{"Timer On", "Timer Off"})) << "line " << i;
    }
}

TEST_F(WirecoreTest, AHandlerRunsWithinAFewBufferedLines)
{
    // A cancel that a handler gives while a long answer is read from the
    // buffer ends the reading within a few lines, not at the answer's end.
    constexpr int kLines = 5000;
    std::atomic<bool> sent{false};
    ScriptedPeer peer;
    peer.Send(Lines(kLines)).Do([&] { sent = true; }).Silent();
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }));
    ASSERT_EQ(W->ReadLn(), "line 1\r\n"); // the rest comes into the buffer with it
    for (int round = 0; round < 3; ++round) {
        bool ran = false;
        EventCore().Post([&] {
            ran = true;
            W->Cancel();
        });
        int read = 0;
        const std::string error = ErrorOf([&] {
            for (;;) {
                W->ReadLn();
                ++read;
            }
        });
        EXPECT_EQ(error, "Read Canceled");
        EXPECT_TRUE(ran);
        EXPECT_LE(read, 64) << "lines read after the handler was due";
        W->SetBeenCanceled(false);
    }
}

TEST_F(WirecoreTest, ARunTakesTheWholeLinesOfTheBufferUpToAStopLine)
{
    // However many lines are buffered, they go as one run, in order; the
    // run ends before a line that begins with the stop character. A run
    // may come empty when the clock has just moved on: ReadLn takes the
    // line then, as the caller of a run does.
    constexpr int kLines = 300;
    std::atomic<bool> sent{false};
    ScriptedPeer peer;
    peer.Send(Lines(kLines) + ".stuffed\r\n" + "tail\r\n").Do([&] { sent = true; }).Silent();
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }));
    std::string got;
    std::size_t longest = 0;
    while (got.size() < Lines(kLines).size()) {
        const std::string_view run = W->ReadLinesView(std::size_t(1) << 20, '.');
        if (run.empty()) {
            const std::string line = W->ReadLn();
            ASSERT_FALSE(line.empty());
            got += line;
            continue;
        }
        longest = std::max<std::size_t>(longest, std::count(run.begin(), run.end(), '\n'));
        got += run;
    }
    EXPECT_EQ(got, Lines(kLines));
    EXPECT_GT(longest, 100u) << "lines in the longest run";
    EXPECT_TRUE(W->ReadLinesView(std::size_t(1) << 20, '.').empty());
    EXPECT_EQ(W->ReadLn(), ".stuffed\r\n");
    EXPECT_EQ(W->ReadLn(), "tail\r\n");
}

TEST_F(WirecoreTest, AHandlerRunsWhileRunsAreRead)
{
    // Runs take only what the buffer holds, so the pump's pass, and the
    // handler's cancel, come within a buffer's worth of bytes.
    constexpr int kLines = 40000; // ~500 kB, many buffers
    ScriptedPeer peer;
    peer.Send(Lines(kLines)).Silent();
    ConnectTo(peer);
    ASSERT_EQ(W->ReadLn(), "line 1\r\n");
    bool ran = false;
    EventCore().Post([&] {
        ran = true;
        W->Cancel();
    });
    std::size_t bytes = 0;
    const std::string error = ErrorOf([&] {
        for (;;) {
            const std::string_view run = W->ReadLinesView(std::size_t(1) << 20, '.');
            bytes += run.empty() ? W->ReadLn().size() : run.size();
        }
    });
    EXPECT_EQ(error, "Read Canceled");
    EXPECT_TRUE(ran);
    EXPECT_LE(bytes, std::size_t(128) << 10) << "bytes read after the handler was due";
}

TEST_F(WirecoreTest, ALineCompletedLaterFollowsBufferedLines)
{
    // Whole lines come from the buffer; the one that is not whole yet waits
    // for its rest, and a piece that is too slow still comes on its own.
    ScriptedPeer peer;
    peer.Send(Lines(2) + "par").Pause(30ms).Send("tial\r\nnext\r\nslow").Pause(600ms).Send(" rest\r\n").Silent();
    ConnectTo(peer);
    EXPECT_EQ(W->ReadLn(), "line 1\r\n");
    EXPECT_EQ(W->ReadLn(), "line 2\r\n");
    EXPECT_EQ(W->ReadLn(), "partial\r\n");
    EXPECT_EQ(W->ReadLn(), "next\r\n");
    EXPECT_EQ(W->ReadLn(), "slow");
    EXPECT_EQ(W->ReadLn(), " rest\r\n");
}

TEST_F(WirecoreTest, AnAnswerWhoseLastWriteWaitsForOurAckIsNotHeld)
{
    // The peer keeps Nagle on: its last write waits for our ACK of the one
    // before, and that one is too long to count as a short receive.
    constexpr int kRounds = 10;
    const std::string block = Lines(60); // ~600 bytes
    ScriptedPeer peer;
    for (int i = 0; i < kRounds; ++i)
        peer.Expect("LIST").Send("215 list follows\r\n").Send(block).Pause(2ms).Send(".\r\n");
    ConnectTo(peer);
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(W->Transaction("LIST"), "215 list follows\r\n");
        std::string got;
        for (std::string line; (line = W->ReadLn()) != ".\r\n";)
            got += line;
        ASSERT_EQ(got, block);
        rounds.push_back(MsSince(t0));
    }
    std::sort(rounds.begin(), rounds.end());
    EXPECT_LT(rounds[kRounds / 2], 20.0) << "median round trip in ms; a delayed ACK costs ~40";
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
