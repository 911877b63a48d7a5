#pragma once
// Runs the built qxnntp as a whole process: arguments, standard input, environment and working
// folder given; standard output, standard error, exit status and run time collected. Every run
// is bounded: a qxnntp that outlives its time limit is killed and the run says so.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct TCliCall {
    std::vector<std::string> Args;
    std::string Stdin;
    std::string Cwd;                                         // empty: the test's own
    std::vector<std::pair<std::string, std::string>> SetEnv;
    std::vector<std::string> UnsetEnv;
    std::chrono::milliseconds Limit{30000};
    // When not negative, SIGINT goes to qxnntp this long after it started (Ctrl-C).
    std::chrono::milliseconds SigIntAfter{-1};
    // Standard error on a pseudo-terminal instead of a pipe, as when a person watches. What
    // arrives there goes through the terminal's output processing (LF becomes CR LF).
    bool StderrTerminal = false;
};

struct TCliResult {
    int Status = -1;        // exit status; -1 when it ended by a signal or was killed
    bool KilledAtLimit = false;
    std::string Out;
    std::string Err;
    std::chrono::milliseconds Elapsed{0};
    std::chrono::milliseconds SinceSigInt{-1};  // from the SIGINT to the end, when one was sent
};

TCliResult RunCli(const TCliCall& Call);

// The lines of a text that ends in LF, without their LFs.
std::vector<std::string> SplitLines(const std::string& Text);
