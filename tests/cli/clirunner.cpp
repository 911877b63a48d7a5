/*
 * Runs one qxnntp process from start to end and collects what it printed. RunCli prepares
 * arguments and environment, forks, and then serves stdin, stdout and stderr from a single poll
 * loop, so that neither side can block the other on a full pipe. The loop ends when both outputs
 * are closed or the time limit is reached; after that the process is reaped under the same limit.
 * SIGINT, when asked for, is sent from within the loop.
 */
#include "clirunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QXNNTP_PATH
#error "QXNNTP_PATH must name the qxnntp binary"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Close-on-exec keeps the original descriptors out of qxnntp; the copies dup2 makes on 0, 1 and 2
// don't inherit the flag. Without it qxnntp would hold the write end of its own stdin and never
// see its end.
void MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

// Child side: only async-signal-safe calls would be strictly right after fork in a threaded
// test, so everything the child needs is prepared before the fork.
[[noreturn]] void ExecChild(int in, int out, int err, const std::string& cwd,
                            char* const* argv, char* const* envp)
{
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // 126 here and 127 below reach the test as the run's exit status. _exit leaves the buffers and
    // exit handlers copied from the test process alone.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    // Ctrl-C must reach qxnntp's own handler, whatever the test runner set up.
    signal(SIGINT, SIG_DFL);
    // RunCli ignores SIGPIPE, and an ignored signal stays ignored across execve.
    signal(SIGPIPE, SIG_DFL);
    // No search along PATH. The folder has already changed, so a relative program path would be
    // resolved from cwd.
    execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

// A final LF adds no empty line, but empty lines within the text are kept: "a\n\nb\n" gives "a",
// "" and "b". A last line without LF is kept too, and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t lf = Text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(Text.substr(start));
            break;
        }
        lines.push_back(Text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

TCliResult RunCli(const TCliCall& Call)
{
    // A qxnntp that ends before reading all of its stdin must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args{QXNNTP_PATH};
    args.insert(args.end(), Call.Args.begin(), Call.Args.end());
    // These pointers lead into the strings of args, which must not change until the fork; the same
    // holds for envp and env.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Inherited entries named in UnsetEnv or SetEnv are left out, then the SetEnv ones are added.
    // An inherited value can't stand beside its replacement, and a name in both lists ends up set.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : Call.UnsetEnv)
            drop = drop || u == name;
        for (const auto& s : Call.SetEnv)
            drop = drop || s.first == name;
        if (!drop)
            env.push_back(entry);
    }
    for (const auto& s : Call.SetEnv)
        env.push_back(s.first + "=" + s.second);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    MakePipe(in);
    MakePipe(out);
    if (Call.StderrTerminal) {
        // err[0] the terminal's master side, read by the test; err[1] its slave side, qxnntp's
        // stderr. Neither may leak into qxnntp beyond its fd 2.
        if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        fcntl(err[0], F_SETFD, FD_CLOEXEC);
        fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else {
        MakePipe(err);
    }
    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
        ExecChild(in[0], out[1], err[1], Call.Cwd, argv.data(), envp.data());
    // The test must give up the child's ends: as long as it held a write end itself, reading
    // stdout or stderr would never come to an end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writable means only that there is some room. A blocking write of a long Stdin could wait for
    // qxnntp while qxnntp waits for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    TCliResult r;
    std::size_t written = 0;
    int inFd = in[1];
    // Closed at once, so that qxnntp reads end of file instead of waiting for input.
    if (Call.Stdin.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    bool sigSent = false;
    Clock::time_point sigAt{};
    const Clock::time_point deadline = start + Call.Limit;
    // Stdin doesn't keep the loop going: qxnntp may end without having read all of it.
    while (outFd >= 0 || errFd >= 0) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            r.KilledAtLimit = true;
            break;
        }
        if (Call.SigIntAfter.count() >= 0 && !sigSent && now >= start + Call.SigIntAfter) {
            kill(pid, SIGINT);
            sigSent = true;
            sigAt = now;
        }
        // Sleep no longer than to the next thing due: the SIGINT if it is still to come, else the
        // limit.
        Clock::time_point wake = deadline;
        if (Call.SigIntAfter.count() >= 0 && !sigSent)
            wake = std::min(wake, start + Call.SigIntAfter);
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        // The cast rounds down, so with 0.4 ms left it gives 0, and poll would return at once
        // again and again. The added 1 makes it wait past the moment.
        int waitMs = static_cast<int>(duration_cast<milliseconds>(wake - now).count()) + 1;
        // After an interrupted poll the revents are still 0 from above, so the loop below does
        // nothing and the times are checked anew.
        if (poll(fds, n, waitMs) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t k = write(inFd, Call.Stdin.data() + written, Call.Stdin.size() - written);
                if (k > 0)
                    written += static_cast<std::size_t>(k);
                // EAGAIN means try again later. Other errors, such as EPIPE when qxnntp has closed
                // its stdin, end the writing but not the run.
                if ((k < 0 && errno != EAGAIN) || written == Call.Stdin.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t k = read(fds[i].fd, buf, sizeof buf);
            if (k > 0) {
                (fds[i].fd == outFd ? r.Out : r.Err).append(buf, static_cast<std::size_t>(k));
            } else if (k == 0 || errno != EINTR) {
                // A terminal's master side reads EIO, not 0, once the slave side is closed.
                close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    // Still open here after the limit, or when stdin was not fully written.
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            close(fd);
    // Both pipes closed; the process may still linger (or hold on without its output).
    int status = 0;
    // Polls every millisecond instead of blocking in waitpid, so that the limit also holds for a
    // process that has closed its outputs. After the kill it goes on until the process is reaped.
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR))
            break;
        if (Clock::now() >= deadline && !r.KilledAtLimit) {
            kill(pid, SIGKILL);
            r.KilledAtLimit = true;
        }
        usleep(1000);
    }
    const Clock::time_point end = Clock::now();
    r.Elapsed = duration_cast<milliseconds>(end - start);
    if (sigSent)
        r.SinceSigInt = duration_cast<milliseconds>(end - sigAt);
    // A qxnntp killed by the SIGINT itself gives -1, so a status of 130 can only come from one
    // that exited on its own.
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
