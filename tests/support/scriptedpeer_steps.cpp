// ScriptedPeer: building the script and running its steps.
#include "scriptedpeer_step.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

using Clock = std::chrono::steady_clock;
using namespace scriptedpeer_detail;

namespace scriptedpeer_detail {

// Gives the name a step has in the script, so ReadUntilDot comes out as "ReadUntilDotLine", the
// builder method's name. With no default in the switch, compilers can warn when a new StepKind is
// left out; "?" is reached only by a value outside the enumerators.
std::string Describe(StepKind kind)
{
    switch (kind) {
    case StepKind::Expect: return "Expect";
    case StepKind::ExpectAnyLine: return "ExpectAnyLine";
    case StepKind::ExpectBytes: return "ExpectBytes";
    case StepKind::ReadUntilDot: return "ReadUntilDotLine";
    case StepKind::ExpectClose: return "ExpectClose";
    case StepKind::Send: return "Send";
    case StepKind::SendPieces: return "SendPieces";
    case StepKind::Pause: return "Pause";
    case StepKind::Silent: return "Silent";
    case StepKind::Close: return "Close";
    case StepKind::Reset: return "Reset";
    case StepKind::AcceptNext: return "AcceptNext";
    case StepKind::Do: return "Do";
    }
    return "?";
}

// The cut counts input bytes, before escaping: 200 NUL bytes become 800 characters plus the
// quotes, and "..." appears from byte 201 on. Reading each byte as unsigned char keeps high bytes
// positive, so 0xE9 prints as \xe9 and not sign-extended.
std::string Shown(const std::string& s)
{
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    if (s.size() > 200)
        out += "...";
    return "\"" + out + "\"";
}

} // namespace scriptedpeer_detail

// Takes no lock, and push_back may reallocate FSteps and invalidate references to earlier steps,
// so the script has to be complete before the thread starts.
ScriptedPeer& ScriptedPeer::Add(Step step)
{
    FSteps.push_back(std::move(step));
    return *this;
}

// The builders fill Step by position (Kind, Text, Pieces, Duration, Count, Fn); a field added or
// moved in Step has to be followed in each of them.
ScriptedPeer& ScriptedPeer::Expect(std::string line) { return Add({StepKind::Expect, std::move(line), {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::ExpectAnyLine() { return Add({StepKind::ExpectAnyLine, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::ExpectBytes(std::size_t n) { return Add({StepKind::ExpectBytes, {}, {}, Ms(0), n, {}}); }
ScriptedPeer& ScriptedPeer::ReadUntilDotLine() { return Add({StepKind::ReadUntilDot, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::ExpectClose() { return Add({StepKind::ExpectClose, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::Send(std::string bytes) { return Add({StepKind::Send, std::move(bytes), {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::SendPieces(std::vector<std::string> pieces, Ms pause)
{
    return Add({StepKind::SendPieces, {}, std::move(pieces), pause, 0, {}});
}
ScriptedPeer& ScriptedPeer::Pause(Ms duration) { return Add({StepKind::Pause, {}, {}, duration, 0, {}}); }
ScriptedPeer& ScriptedPeer::Silent(Ms duration) { return Add({StepKind::Silent, {}, {}, duration, 0, {}}); }
ScriptedPeer& ScriptedPeer::Close() { return Add({StepKind::Close, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::Reset() { return Add({StepKind::Reset, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::AcceptNext() { return Add({StepKind::AcceptNext, {}, {}, Ms(0), 0, {}}); }
ScriptedPeer& ScriptedPeer::Do(std::function<void()> fn) { return Add({StepKind::Do, {}, {}, Ms(0), 0, std::move(fn)}); }

// Returns true when the step is done and the script may go on, false on an error or when the peer
// is being stopped. A Stopped read returns false without calling Fail, so stopping the peer does
// not count as a script error.
bool ScriptedPeer::RunStep(const Step& step)
{
    std::string line;
    bool closed = false;
    switch (step.Kind) {
    case StepKind::Expect:
    case StepKind::ExpectAnyLine:
        if (!ReadLine(line, closed)) {
            if (closed)
                Fail("the client closed before a line" + (step.Kind == StepKind::Expect ? " " + Shown(step.Text) : std::string()) +
                     "; got " + Shown(FPending));
            return false;
        }
        {
            // The line is recorded before it is compared, so a mismatch also shows up in Lines().
            // The inner block releases FMutex before Fail can be called below.
            std::lock_guard lock(FMutex);
            FLines.push_back(line);
        }
        if (step.Kind == StepKind::Expect && line != step.Text) {
            Fail("expected " + Shown(step.Text) + ", got " + Shown(line));
            return false;
        }
        return true;
    case StepKind::ExpectBytes: {
        // One deadline covers the whole step, so a client trickling single bytes cannot extend it.
        // Bytes left in FPending by earlier steps count: with 4 pending and a Count of 10, only 6
        // more are needed, and anything beyond the 10 stays for the next step.
        const auto deadline = Clock::now() + FStepTimeout;
        while (FPending.size() < step.Count) {
            switch (ReadMore(deadline)) {
            case ReadResult::Ok: continue;
            case ReadResult::Stopped: return false;
            case ReadResult::Closed: Fail("the client closed after " + std::to_string(FPending.size()) + " of " + std::to_string(step.Count) + " bytes"); return false;
            case ReadResult::TimedOut: Fail(std::to_string(FPending.size()) + " of " + std::to_string(step.Count) + " bytes within " + std::to_string(FStepTimeout.count()) + " ms"); return false;
            case ReadResult::Failed: Fail(std::string("recv: ") + std::strerror(errno)); return false;
            }
        }
        std::lock_guard lock(FMutex);
        FCaptures.push_back(FPending.substr(0, step.Count));
        FPending.erase(0, step.Count);
        return true;
    }
    case StepKind::ReadUntilDot: {
        std::string raw;
        // raw collects the bytes of each line with its line ending, so "a", "." sent with CR LF is
        // captured as 6 bytes. Only a line that is exactly "." ends the loop; ".." is kept as it
        // came, with no dot removed.
        do {
            if (!ReadLine(line, closed, &raw)) {
                if (closed)
                    Fail("the client closed before the line \".\"; got " + Shown(raw + FPending));
                return false;
            }
        } while (line != ".");
        std::lock_guard lock(FMutex);
        FCaptures.push_back(raw);
        return true;
    }
    case StepKind::ExpectClose: {
        const auto deadline = Clock::now() + FStepTimeout;
        for (;;) {
            switch (ReadMore(deadline)) {
            // Data arriving before the close is no error, but it does not renew the deadline
            // either.
            case ReadResult::Ok: continue;
            case ReadResult::Closed: CloseConnection(false); return true;
            case ReadResult::Stopped: return false;
            case ReadResult::TimedOut: Fail("the client did not close within " + std::to_string(FStepTimeout.count()) + " ms"); return false;
            case ReadResult::Failed: Fail(std::string("recv: ") + std::strerror(errno)); return false;
            }
        }
    }
    case StepKind::Send: return SendAll(step.Text);
    case StepKind::SendPieces:
        for (std::size_t i = 0; i < step.Pieces.size(); ++i) {
            // The pause falls between pieces only: three pieces at 20 ms wait 40 ms in total. An
            // empty list succeeds without sending.
            if (i > 0 && !SleepFor(step.Duration))
                return false;
            if (!SendAll(step.Pieces[i]))
                return false;
        }
        return true;
    case StepKind::Pause: return SleepFor(step.Duration);
    case StepKind::Silent: {
        const bool forever = step.Duration.count() == 0;
        const auto deadline = forever ? Clock::time_point::max() : Clock::now() + step.Duration;
        for (;;) {
            // Without an end, each read gets a fresh hour, and TimedOut merely starts another;
            // with a duration, the deadline stays fixed however much arrives.
            switch (ReadMore(forever ? Clock::now() + std::chrono::hours(1) : deadline)) {
            // Discards everything pending, including bytes left from before this step, so a later
            // Expect does not see it.
            case ReadResult::Ok: FPending.clear(); continue;
            case ReadResult::Closed: return true;
            case ReadResult::Stopped: return false;
            case ReadResult::TimedOut:
                if (forever)
                    continue;
                return true;
            case ReadResult::Failed: Fail(std::string("recv: ") + std::strerror(errno)); return false;
            }
        }
    }
    case StepKind::Close: CloseConnection(false); return true;
    case StepKind::Reset: CloseConnection(true); return true;
    // FConnFd holds a single connection, so the old one is closed before the next is accepted.
    case StepKind::AcceptNext: CloseConnection(false); return AcceptConnection();
    case StepKind::Do:
        // Calling an empty std::function would throw, so it is skipped. RunStep holds no lock
        // while fn runs.
        if (step.Fn)
            step.Fn();
        return true;
    }
    return false;
}

