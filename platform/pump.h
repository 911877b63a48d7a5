#pragma once
// The message pump: every wait of the components is a loop of passes of it.
//
// Order of work of one pass (ProcessMessages):
//   1. messages posted so far (from any thread), in posting order;
//   2. expired timers, in due order, ties in start order;
//   3. watched descriptors that are ready now;
//   4. the backend's own events (in the app: Qt's input and paint events).
// User handlers run nested inside the pass. When 1-4 found nothing, the pass
// waits at most maxWaitMs for a post, a due timer, a ready watch or the
// pass's own descriptor (waitFd readable), then delivers what woke it. So a
// waiting loop never spins and never sleeps past arriving data.
//
// Two backends sit behind TPumpBackend: the headless one here (poll), used by
// the tests and the command line, and the Qt one of the app.
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

// Longest a pass waits when nothing is pending.
constexpr int kPumpSliceMs = 5;

class TEventCore {
public:
    // Thread-safe: queue fn to run on the pump's thread and wake the pump.
    void Post(std::function<void()> fn);

    // Pump thread only. One-shot timer due ms milliseconds from now.
    uint64_t AddTimer(int ms, std::function<void()> fn);
    void CancelTimer(uint64_t id);

    // Pump thread only. fn(revents) runs in a pass while fd is ready for
    // events (POLLIN/POLLOUT); the watch stays until removed.
    uint64_t AddWatch(int fd, short events, std::function<void(short revents)> fn);
    void RemoveWatch(uint64_t id);

    // Steps 1-3 of a pass without waiting; true when anything ran.
    bool DeliverPending();
    // What a backend waits on: the wake descriptor and the watches are
    // appended to fds; the result is the ms until the next timer, or -1.
    int CollectWait(std::vector<pollfd>& fds);
    int WakeFd() const;

    TEventCore();
    ~TEventCore();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

TEventCore& EventCore();

class TPumpBackend {
public:
    virtual ~TPumpBackend() = default;
    virtual void ProcessMessages(int waitFd, int maxWaitMs) = 0;
};

// The backend in use; nullptr restores the headless one.
void SetPumpBackend(TPumpBackend* backend);

// One pass of the pump (Application.ProcessMessages with a short wait).
void ProcessMessages(int waitFd = -1, int maxWaitMs = kPumpSliceMs);
