// qxnntp's output beside the plain lines: the JSON writer of --json, and the progress line that
// only a terminal sees.
#include "clifixture.h"
#include "json.h"
#include "progress.h"
#include "scriptedpeer.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string kFffd = "\xef\xbf\xbd";

std::string Json(std::string_view Bytes)
{
    std::string out;
    AppendJsonString(out, Bytes);
    return out;
}

} // namespace

TEST(JsonTest, StringsAreEscapedAndIllFormedUtf8IsReplaced)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a \"quote\" and a \\", "\"a \\\"quote\\\" and a \\\\\""},
        {std::string("nul\0tab\tcr\rlf\nesc\x1b" "del\x7f", 22), "\"nul\\u0000tab\\u0009cr\\u000dlf\\u000aesc\\u001bdel\\u007f\""},
        // Well-formed UTF-8 of two, three and four bytes passes as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
        // A Latin-1 byte, a lone continuation byte, bytes never used in UTF-8.
        {"caf\xe9!", "\"caf" + kFffd + "!\""},
        {"\x80", "\"" + kFffd + "\""},
        {"\xc0\xaf\xff\xf5", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
        // Overlong forms, a surrogate and a code point above U+10FFFF: every byte replaced,
        // since no prefix of them can start a well-formed sequence.
        {"\xe0\x80\xaf", "\"" + kFffd + kFffd + kFffd + "\""},
        {"\xed\xa0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
        {"\xf4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
        // A sequence cut short is one replacement for what there is of it.
        {"\xe2\x82" "A", "\"" + kFffd + "A\""},
        {"x\xf0\x9f\x98", "\"x" + kFffd + "\""},
        {"\xe2\x82\xe2\x82\xac", "\"" + kFffd + "\xe2\x82\xac\""},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        EXPECT_EQ(Json(in), want);
    }
}

TEST(JsonTest, ObjectsKeepTheFieldOrderAndTypeTheNumbers)
{
    const std::vector<std::string> lines = {"one", "t\"wo"};
    EXPECT_EQ(TJsonObject()
                  .Text("name", "x")
                  .Number("n", -5)
                  .NumberText("digits", "0000000042")
                  .NumberText("empty", "")
                  .NumberText("words", "12a")
                  .NumberText("huge", "99999999999999999999")
                  .Lines("lines", lines)
                  .Lines("none", std::vector<std::string>{})
                  .Str(),
              R"({"name":"x","n":-5,"digits":42,"empty":null,"words":"12a","huge":"99999999999999999999",)"
              R"("lines":["one","t\"wo"],"none":[]})");
    EXPECT_EQ(TJsonObject().Str(), "{}");
}

TEST(ProgressTest, FormatsCountTotalRateAndTimeLeft)
{
    struct Case {
        int64_t Done, Total;
        double Seconds;
        const char* Want;
    };
    const Case cases[] = {
        {1200, 2000, 2.0, "1200 of 2000 entries, 600/s, 1 s left"},
        {100, 10100, 1.0, "100 of 10100 entries, 100/s, 1 min 40 s left"},
        {10, 100000, 1.0, "10 of 100000 entries, 10/s, 2 h 46 min left"},
        {2000, 2000, 4.0, "2000 of 2000 entries, 500/s, 0 s left"},
        {1500, -1, 3.0, "1500 entries, 500/s"},
        {1, -1, 2.0, "1 entry, 1/s"},
        // A range that promised too little: no total, no time left.
        {30, 20, 1.0, "30 entries, 30/s"},
        // No time yet, or nothing yet: no rate, so no time left either.
        {5, 10, 0.0, "5 of 10 entries"},
        {0, 10, 3.0, "0 of 10 entries"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgress(c.Done, c.Total, c.Seconds), c.Want) << c.Done << " " << c.Total;
}

TEST(ProgressTest, DrawsOnlyAfterASecondAtMostFourTimesASecondAndClearsAtTheEnd)
{
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    {
        TProgress p(f, true);
        p.Begin(100);
        const auto t0 = TProgress::Clock::now();
        p.Advance(t0 + 500ms);  // within the first second: nothing
        p.Advance(t0 + 999ms);
        std::fflush(f);
        EXPECT_EQ(std::string(buf, size), "");
        p.Advance(t0 + 1100ms); // drawn
        p.Advance(t0 + 1200ms); // too soon after the last
        p.Advance(t0 + 1400ms); // drawn
        p.Hide();
        p.Advance(t0 + 1450ms); // drawn again at once after Hide
        p.End();
        p.Advance(t0 + 5000ms); // after End: nothing
    }
    std::fclose(f);
    const std::string out(buf, size);
    std::free(buf);
    EXPECT_EQ(out, "\r\x1b[K" "3 of 100 entries, 3/s, 36 s left"
                   "\r\x1b[K" "5 of 100 entries, 4/s, 27 s left"
                   "\r\x1b[K"
                   "\r\x1b[K" "6 of 100 entries, 4/s, 23 s left"
                   "\r\x1b[K");
}

TEST(ProgressTest, DisabledWritesNothing)
{
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    {
        TProgress p(f, false);
        p.Begin(10);
        p.Step();
        p.Advance(TProgress::Clock::now() + 5s);
        p.Hide();
        p.End();
    }
    std::fclose(f);
    EXPECT_EQ(size, 0u);
    std::free(buf);
}

namespace {

// A LIST of Entries lines, one every Pause: a run of more than a second.
void SlowList(ScriptedPeer& Peer, int Entries, std::chrono::milliseconds Pause)
{
    std::vector<std::string> pieces = {"215 list follows\r\n"};
    for (int i = 1; i <= Entries; ++i)
        pieces.push_back("local.g" + std::to_string(i) + " 3 1 y\r\n");
    pieces.push_back(".\r\n");
    Peer.Send("200 ready\r\n").Expect("LIST").SendPieces(pieces, Pause).Expect("QUIT").Send("205 bye\r\n");
}

} // namespace

TEST_F(CliTest, ProgressLineOnlyOnATerminal)
{
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "stderr a terminal" : "stderr a pipe");
        ScriptedPeer peer;
        SlowList(peer, 8, 200ms);
        peer.Start();
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "list"};
        call.UnsetEnv = {"NNTPSERVER"};
        call.StderrTerminal = terminal;
        call.Limit = 15s;
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 0);
        EXPECT_GT(r.Elapsed, 1500ms);
        EXPECT_EQ(SplitLines(r.Out).size(), 8u) << "stdout must be the same either way";
        if (!terminal) {
            EXPECT_EQ(r.Err, "");
            continue;
        }
        // The list's length is unknown: a count and a rate, no "of". With an entry every 200 ms,
        // the first line drawn after the first second counts four at least.
        const std::string clear = "\r\x1b[K";
        ASSERT_EQ(r.Err.rfind(clear, 0), 0u);
        EXPECT_NE(r.Err.find(" entries, "), std::string::npos);
        EXPECT_NE(r.Err.find("/s"), std::string::npos);
        EXPECT_EQ(r.Err.find(" of "), std::string::npos);
        EXPECT_GE(std::stoi(r.Err.substr(clear.size())), 4) << "drawn within the first second";
        // Cleared at the end: the last thing on the terminal is the clearing.
        EXPECT_EQ(r.Err.substr(r.Err.size() - 4), "\r\x1b[K");
        EXPECT_EQ(r.Err.find('\n'), std::string::npos);
    }
}

TEST_F(CliTest, ProgressOfHeadersKnowsTheTotalFromTheRange)
{
    ScriptedPeer peer;
    std::vector<std::string> pieces = {"224 overview follows\r\n"};
    for (int i = 1; i <= 6; ++i)
        pieces.push_back(std::to_string(i) + "\tsubject " + std::to_string(i) + "\tfrom\tdate\t<id" + std::to_string(i)
                         + ">\t\t100\t1\r\n");
    pieces.push_back(".\r\n");
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 6 1 6 g\r\n").Expect("XOVER 1-6").SendPieces(pieces, 300ms);
    peer.Expect("QUIT").Send("205 bye\r\n");
    peer.Start();
    TCliCall call;
    call.Args = {"headers", "g", "-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "--json"};
    call.UnsetEnv = {"NNTPSERVER"};
    call.StderrTerminal = true;
    call.Limit = 15s;
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(SplitLines(r.Out).size(), 6u);
    EXPECT_NE(r.Err.find(" of 6 entries, "), std::string::npos);
    EXPECT_NE(r.Err.find(" s left"), std::string::npos);
    EXPECT_EQ(r.Err.substr(r.Err.size() - 4), "\r\x1b[K");
}
