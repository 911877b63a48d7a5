#pragma once
// The message pump: every wait of the components is a loop of passes of it.
//
// Order of work of one pass (ProcessMessages):
//   1. messages posted so far (from any thread), in posting order;
//   2. expired timers, in due order, ties in start order (a timer started
//      during this step waits for the next pass, so a timer that re-arms
//      itself at 0 ms cannot hold a pass forever);
//   3. watched descriptors that are ready now; the kernel is asked at most
//      about once per millisecond in passes that do not wait, at once after a
//      watch was added or changed;
//   4. messages posted by step 3 itself (so a socket notification that a
//      watch posts is delivered in the same pass);
//   5. the backend's own events (in the app: Qt's input and paint events).
// User handlers run nested inside the pass. When 1-4 found nothing, the pass
// waits at most maxWaitMs for a post, a due timer, a ready watch or the
// pass's own descriptor (waitFd readable), then runs 1-4 for what woke it. So
// a waiting loop never spins and never sleeps past arriving data.
//
// An idle pass that does not wait costs a flag test and a read of the coarse
// clock: no system call but the poll of the watches about once per
// millisecond. Posting is the only thread-safe operation; all else
// runs on the pump's thread. Posted messages run in posting order also when
// a handler runs a nested pass (the nested pass takes up the rest); a
// handler that throws leaves the rest queued for the next pass.
//
// Two backends sit behind TPumpBackend: the headless one here (poll), used by
// the tests and the command line, and the Qt one of the app.
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

namespace qx {

// Longest a pass waits when nothing is pending.
constexpr int kPumpSliceMs = 5;

class TEventCore {
public:
    // Thread-safe: queue fn to run on the pump's thread and wake the pump.
    // A post from the pump's own thread (the one that ran the latest pass)
    // leaves the wake descriptor alone: that thread is not waiting now, and
    // a backend asks CollectWait (or runs DeliverPending) before it waits.
    void Post(std::function<void()> fn);

    // Pump thread only. One-shot timer due ms milliseconds from now.
    uint64_t AddTimer(int ms, std::function<void()> fn);
    // One-shot timer due at dueNs on the NowNs() clock; timers with the same
    // due time fire in the order they were started.
    uint64_t AddTimerAt(int64_t dueNs, std::function<void()> fn);
    // Cancelling an unknown or fired timer does nothing.
    void CancelTimer(uint64_t id);

    // Pump thread only. fn(revents) runs in a pass while fd is ready for
    // events (POLLIN/POLLOUT); the watch stays until removed. A watch whose
    // descriptor is invalid is told once (POLLNVAL) and then removed. A
    // descriptor that stays ready keeps passes from waiting, so the owner
    // changes or removes its watch once the readiness has been served.
    uint64_t AddWatch(int fd, short events, std::function<void(short revents)> fn);
    // Changes what a watch waits for; the kernel is asked again in the next pass.
    void SetWatchEvents(uint64_t id, short events);
    void RemoveWatch(uint64_t id);

    // Steps 1-4 of a pass without waiting; true when anything ran. A backend
    // told by its own wait that a watched descriptor is ready passes true, so
    // that the watches are polled now whatever the rate limit.
    bool DeliverPending(bool pollWatchesNow = false);
    // The headless pass: DeliverPending, and when nothing ran, wait as
    // described above and deliver what woke the wait.
    void RunPass(int waitFd, int maxWaitMs);
    // What a backend waits on: the wake descriptor and the watches are
    // appended to fds; the result is the ms until the next timer (0 when
    // something is pending already, posts included), or -1.
    int CollectWait(std::vector<pollfd>& fds);
    int WakeFd() const;

    // The monotonic clock of the timers, in nanoseconds.
    static int64_t NowNs();

    TEventCore();
    ~TEventCore();
    TEventCore(const TEventCore&) = delete;
    TEventCore& operator=(const TEventCore&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The process's core. It is never destroyed, so lookup workers still running
// at exit can post safely.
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

} // namespace qx
