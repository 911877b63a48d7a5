#pragma once
// The progress line of a long run: entries so far, of how many when that is
// known, the rate and the time left. It goes to stderr only when stderr is a
// terminal, only once a run has taken more than a second, at most a few
// times a second, and it is cleared when the run ends, so that a pipe or a
// log file never sees it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// "1200 of 2000 entries, 600/s, 2 s left"; "1200 entries, 600/s" when Total
// is unknown (negative) or already passed. No rate before any time has
// passed, no time left without a rate.
std::string FormatProgress(int64_t Done, int64_t Total, double Seconds);

class TProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Disabled, it writes nothing at all.
    TProgress(std::FILE* Err, bool Enabled) : FErr(Err), FEnabled(Enabled) {}
    ~TProgress() { End(); }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // A run of Total entries (negative: unknown) starts now.
    void Begin(int64_t Total);
    // One more entry has arrived.
    void Step()
    {
        if (FEnabled && FRunning)
            Advance(Clock::now());
    }
    // Takes the line away, so that another line can be written to stderr;
    // the next update draws it again.
    void Hide();
    // The run is over: the line is cleared.
    void End();

    // For the tests: Step at a given time.
    void Advance(Clock::time_point Now);

private:
    std::FILE* FErr;
    bool FEnabled;
    bool FRunning = false;
    bool FShown = false;
    int64_t FDone = 0;
    int64_t FTotal = -1;
    Clock::time_point FStart{};
    Clock::time_point FLastDrawn{};
};
