/*
 * Counts the entries of a run and keeps one terminal line rewritten in place. Begin resets the
 * count and clock, Advance adds an entry and redraws when due, and End erases the line. FShown
 * tells whether a line is on screen, so Hide writes nothing otherwise.
 */
#include "progress.h"

#include <cmath>

namespace {

// Shown only for runs longer than this, and redrawn at most this often.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(250);

// Clears the line the cursor is on: back to its start, erase to its end.
constexpr char kClearLine[] = "\r\x1b[K";

std::string Duration(int64_t Seconds)
{
    if (Seconds < 60)
        return std::to_string(Seconds) + " s";
    if (Seconds < 3600)
        return std::to_string(Seconds / 60) + " min " + std::to_string(Seconds % 60) + " s";
    // Leftover seconds are dropped: 3725 gives "1 h 2 min".
    return std::to_string(Seconds / 3600) + " h " + std::to_string(Seconds / 60 % 60) + " min";
}

} // namespace

std::string FormatProgress(int64_t Done, int64_t Total, double Seconds)
{
    const bool known = Total >= 0 && Done <= Total;
    std::string s = std::to_string(Done);
    if (known)
        s += " of " + std::to_string(Total);
    s += Done == 1 && !known ? " entry" : " entries";
    if (Seconds > 0 && Done > 0) {
        const double rate = static_cast<double>(Done) / Seconds;
        s += ", " + std::to_string(static_cast<int64_t>(std::llround(rate))) + "/s";
        // Uses the unrounded rate, nonzero here: 500 of 2000 in 5 s is 100/s, so 15 s left.
        if (known)
            s += ", " + Duration(std::llround(static_cast<double>(Total - Done) / rate)) + " left";
    }
    return s;
}

void TProgress::Begin(int64_t Total)
{
    // Erases a line left by an earlier run, which would otherwise stay through the new quiet
    // start.
    End();
    FRunning = true;
    FDone = 0;
    FTotal = Total;
    FStart = Clock::now();
    FLastDrawn = FStart;
}

void TProgress::Advance(Clock::time_point Now)
{
    if (!FEnabled || !FRunning)
        return;
    ++FDone;
    // The entry is already counted, so a skipped redraw loses nothing; after Hide the redraw
    // interval does not apply.
    if (Now - FStart <= kQuietStart || (FShown && Now - FLastDrawn < kRedraw))
        return;
    FLastDrawn = Now;
    const double seconds = std::chrono::duration<double>(Now - FStart).count();
    const std::string line = kClearLine + FormatProgress(FDone, FTotal, seconds);
    std::fwrite(line.data(), 1, line.size(), FErr);
    std::fflush(FErr);
    FShown = true;
}

void TProgress::Hide()
{
    if (!FShown)
        return;
    std::fputs(kClearLine, FErr);
    std::fflush(FErr);
    FShown = false;
}

void TProgress::End()
{
    Hide();
    FRunning = false;
}
