#pragma once
/// @file
/// The message pump: every wait of the components is a loop of passes of it.
///
/// Order of work of one pass (ProcessMessages):
///   1. messages posted so far (from any thread), in posting order;
///   2. expired timers, in due order, ties in start order (a timer started
///      during this step waits for the next pass, so a timer that re-arms
///      itself at 0 ms cannot hold a pass forever);
///   3. watched descriptors that are ready now; the kernel is asked at most
///      about once per millisecond in passes that do not wait, at once after a
///      watch was added or changed;
///   4. messages posted by step 3 itself (so a socket notification that a
///      watch posts is delivered in the same pass);
///   5. the backend's own events (in the app: Qt's input and paint events).
///
/// User handlers run nested inside the pass. When 1-4 found nothing, the pass
/// waits at most maxWaitMs for a post, a due timer, a ready watch or the
/// pass's own descriptor (waitFd readable), then runs 1-4 for what woke it. So
/// a waiting loop never spins and never sleeps past arriving data.
///
/// An idle pass that does not wait costs a flag test and a read of the coarse
/// clock: no system call but the poll of the watches about once per
/// millisecond. Posting is the only thread-safe operation; all else
/// runs on the pump's thread. Posted messages run in posting order also when
/// a handler runs a nested pass (the nested pass takes up the rest); a
/// handler that throws leaves the rest queued for the next pass.
///
/// Two backends sit behind TPumpBackend: the headless one here (poll), used by
/// the tests and the command line, and the Qt one of the app.
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

namespace qx {

/// Longest a pass waits when nothing is pending, in milliseconds: the
/// default wait of ProcessMessages().
constexpr int kPumpSliceMs = 5;

/// The event core: posted messages, one-shot timers and descriptor watches,
/// delivered by the passes of the pump.
///
/// The components use the process's core, EventCore(); a backend drives it
/// through DeliverPending() and CollectWait(). Everything but Post() belongs
/// to the pump's thread: the thread that runs the passes. Exceptions thrown
/// by the functions it runs leave the pass and reach the caller of
/// ProcessMessages().
class TEventCore {
public:
    /// Thread-safe: queue fn to run on the pump's thread and wake the pump.
    /// A post from the pump's own thread (the one that ran the latest pass)
    /// leaves the wake descriptor alone: that thread is not waiting now, and
    /// a backend asks CollectWait (or runs DeliverPending) before it waits.
    void Post(std::function<void()> fn);

    /// One-shot timer due ms milliseconds from now (a negative ms counts as
    /// 0). Pump thread only, like the other timer and watch calls. fn runs
    /// once, in the first pass at or after that time. The result is the
    /// timer's id for CancelTimer(), never 0.
    uint64_t AddTimer(int ms, std::function<void()> fn);
    /// One-shot timer due at dueNs on the NowNs() clock; timers with the same
    /// due time fire in the order they were started. A time in the past is
    /// due at once. The result is as for AddTimer().
    uint64_t AddTimerAt(int64_t dueNs, std::function<void()> fn);
    /// Withdraws a timer that has not fired, so that its function never runs.
    /// Cancelling an unknown or fired timer does nothing.
    void CancelTimer(uint64_t id);

    /// Watches fd: fn(revents) runs in a pass while fd is ready for events
    /// (POLLIN/POLLOUT); the watch stays until removed. Pump thread only. A watch whose
    /// descriptor is invalid is told once (POLLNVAL) and then removed. A
    /// descriptor that stays ready keeps passes from waiting, so the owner
    /// changes or removes its watch once the readiness has been served.
    /// The core does not own fd: the caller removes the watch before it
    /// closes the descriptor. The result is the watch's id, never 0.
    uint64_t AddWatch(int fd, short events, std::function<void(short revents)> fn);
    /// Changes what a watch waits for; the kernel is asked again in the next
    /// pass. An unknown id does nothing.
    void SetWatchEvents(uint64_t id, short events);
    /// Ends a watch; its function is not called again, also not later in the
    /// pass that is running. An unknown id does nothing, so a watch's function
    /// may remove its own watch.
    void RemoveWatch(uint64_t id);

    /// Steps 1-4 of a pass without waiting; true when anything ran. A backend
    /// told by its own wait that a watched descriptor is ready passes true, so
    /// that the watches are polled now whatever the rate limit.
    bool DeliverPending(bool pollWatchesNow = false);
    /// The headless pass: DeliverPending, and when nothing ran, wait as
    /// described above and deliver what woke the wait. waitFd -1 waits on no
    /// descriptor of the caller's; maxWaitMs 0 or less never waits.
    void RunPass(int waitFd, int maxWaitMs);
    /// What a backend waits on: the wake descriptor and the watches are
    /// appended to fds; the result is the ms until the next timer (0 when
    /// something is pending already, posts included), or -1.
    int CollectWait(std::vector<pollfd>& fds);
    /// The descriptor that turns readable when another thread posts; it is
    /// one of those that CollectWait() gives, and the core reads it itself.
    int WakeFd() const;

    /// The monotonic clock of the timers, in nanoseconds.
    static int64_t NowNs();

    /// A core of its own; the components use only EventCore(). Raises
    /// std::runtime_error when the wake descriptor cannot be made.
    TEventCore();
    /// Frees the core; timers, watches and posts still pending never run.
    ~TEventCore();
    /// Not copyable: descriptors and callbacks belong to one core.
    ///@{
    TEventCore(const TEventCore&) = delete;
    TEventCore& operator=(const TEventCore&) = delete;
    ///@}

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// The process's core. It is never destroyed, so lookup workers still running
/// at exit can post safely.
TEventCore& EventCore();

/// An event loop the pump runs on instead of the headless one, so that the
/// waits of the components keep a window system's events flowing.
///
/// A backend installs itself with SetPumpBackend(); from then on every
/// ProcessMessages() call is its ProcessMessages().
class TPumpBackend {
public:
    virtual ~TPumpBackend() = default;
    /// One pass, with the meaning of qx::ProcessMessages(): run
    /// EventCore().DeliverPending(); when nothing ran and maxWaitMs is above
    /// 0, wait at most maxWaitMs for what CollectWait() gives, for the next
    /// timer and for waitFd to turn readable (-1: no such descriptor),
    /// serving the loop's own events meanwhile, and then deliver what is
    /// pending. An exception a delivery throws must leave the call.
    virtual void ProcessMessages(int waitFd, int maxWaitMs) = 0;
};

/// The backend in use; nullptr restores the headless one. Pump thread only.
/// The backend is not owned: it is withdrawn (nullptr) before it is freed.
void SetPumpBackend(TPumpBackend* backend);

/// One pass of the pump (Application.ProcessMessages with a short wait).
/// It waits at most maxWaitMs when nothing is pending (0: not at all), and
/// ends early when waitFd (-1: none) turns readable. Exceptions thrown by
/// the handlers it runs come out of it.
void ProcessMessages(int waitFd = -1, int maxWaitMs = kPumpSliceMs);

} // namespace qx
