#include <qxnntp/platform/pump.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace qx {

namespace {

constexpr int64_t kMs = 1000000;
// Passes that do not wait ask the kernel about watches at most this often.
constexpr int64_t kWatchPollNs = kMs;
// Idle passes read the fine clock only when the coarse one has ticked (it
// costs a fraction of the fine one and needs no system call) or after this
// many passes; so due timers are seen within a few microseconds in a busy
// loop and within one coarse tick in a slow one.
constexpr unsigned kPassesPerFineRead = 64;

int64_t ClockNs(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t CoarseNs() { return ClockNs(CLOCK_MONOTONIC_COARSE); }

// Whole milliseconds from now until then, rounded up so that the wait ends
// after the moment, not just before it.
int MsUntil(int64_t then, int64_t now)
{
    if (then <= now)
        return 0;
    int64_t ms = (then - now + kMs - 1) / kMs;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

TPumpBackend* gBackend = nullptr;

} // namespace

struct TEventCore::Impl {
    // Posting (any thread). Under FPostLock, FHasPosted and !FPosted.empty()
    // change together; FWoken is "the wake descriptor is readable", which
    // holds only while posts wait, and always once another thread has
    // posted, so a backend waiting on the descriptor never misses such a
    // post nor wakes for nothing. A post made on the pump's own thread does
    // not wake the descriptor (two system calls saved per post): that thread
    // is not waiting, and it tests FHasPosted before it waits (RunPass,
    // CollectWait). FHasPosted is read without the lock by idle passes.
    std::mutex FPostLock;
    std::deque<std::function<void()>> FPosted;
    std::atomic<bool> FHasPosted{false};
    bool FWoken = false;
    int FWakeFd = -1;
    // The thread that ran the latest pass: the pump's thread.
    std::atomic<std::thread::id> FPumpThread{};

    // Timers, keyed by (due, id): ids grow, so ties run in start order.
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> FTimers;
    std::unordered_map<uint64_t, int64_t> FTimerDue;
    int64_t FNextDue = INT64_MAX;
    uint64_t FNextTimerId = 1;

    // The fine clock as last read by an idle pass.
    int64_t FNow = 0;
    int64_t FLastCoarse = 0;
    unsigned FPassCount = 0;

    struct Watch {
        uint64_t Id;
        int Fd;
        short Events;
        std::shared_ptr<std::function<void(short)>> Fn;
    };
    std::vector<Watch> FWatches;
    uint64_t FNextWatchId = 1;
    bool FForcePoll = false;
    int64_t FLastPollNs = 0;
    uint64_t FPollCount = 0;
    // Scratch for polls; filled and read back with no callback in between.
    std::vector<pollfd> FPollFds;
    std::vector<uint64_t> FPollIds;

    void Wake()
    {
        uint64_t one = 1;
        // A full counter (EAGAIN) still wakes the pump.
        while (::write(FWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void NotePumpThread()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (FPumpThread.load(std::memory_order_relaxed) != self)
            FPumpThread.store(self, std::memory_order_relaxed);
    }

    void UpdateNextDue() { FNextDue = FTimers.empty() ? INT64_MAX : FTimers.begin()->first.first; }
    void SampleClock()
    {
        int64_t coarse = CoarseNs();
        if (coarse != FLastCoarse || ++FPassCount >= kPassesPerFineRead) {
            FLastCoarse = coarse;
            FPassCount = 0;
            FNow = NowNs();
        }
    }

    bool RunPosted();
    bool RunTimers(int64_t now);
    bool PollWatches();
    void NotePolled(int64_t now)
    {
        FLastPollNs = FNow = now;
        FForcePoll = false;
        ++FPollCount;
    }
    Watch* FindWatch(uint64_t id)
    {
        for (auto& w : FWatches)
            if (w.Id == id)
                return &w;
        return nullptr;
    }
    bool Dispatch(const std::vector<std::pair<uint64_t, short>>& ready);
    void AppendWatches(std::vector<pollfd>& fds, std::vector<uint64_t>* ids)
    {
        for (const auto& w : FWatches) {
            fds.push_back(pollfd{w.Fd, w.Events, 0});
            if (ids)
                ids->push_back(w.Id);
        }
    }
};

bool TEventCore::Impl::RunPosted()
{
    // The messages queued now run one at a time, taken from the queue just
    // before each runs: a handler that runs a nested pass lets that pass
    // take up the rest in posting order, and a handler that throws leaves
    // the rest queued. Messages posted meanwhile wait for a later step.
    size_t count;
    {
        std::lock_guard<std::mutex> lock(FPostLock);
        count = FPosted.size();
    }
    if (count == 0)
        return false;
    for (size_t k = 0; k < count; ++k) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(FPostLock);
            if (FPosted.empty())
                break; // a nested pass ran them
            fn = std::move(FPosted.front());
            FPosted.pop_front();
            if (FPosted.empty()) {
                if (FWoken) {
                    uint64_t n;
                    while (::read(FWakeFd, &n, sizeof n) < 0 && errno == EINTR) {
                    }
                    FWoken = false;
                }
                FHasPosted.store(false, std::memory_order_release);
            }
        }
        fn();
    }
    return true;
}

bool TEventCore::Impl::RunTimers(int64_t now)
{
    // Timers started while this step runs wait for the next pass.
    const uint64_t limit = FNextTimerId;
    bool ran = false;
    for (;;) {
        auto it = FTimers.begin();
        while (it != FTimers.end() && it->first.first <= now && it->first.second >= limit)
            ++it;
        if (it == FTimers.end() || it->first.first > now)
            break;
        auto fn = std::move(it->second);
        FTimerDue.erase(it->first.second);
        FTimers.erase(it);
        UpdateNextDue();
        ran = true;
        fn();
    }
    return ran;
}

bool TEventCore::Impl::Dispatch(const std::vector<std::pair<uint64_t, short>>& ready)
{
    bool ran = false;
    const uint64_t poll = FPollCount;
    for (const auto& [id, revents] : ready) {
        // A callback that ran a nested pass had the watches polled and served
        // afresh; what this poll found is out of date now.
        if (FPollCount != poll)
            break;
        Watch* w = FindWatch(id);
        if (!w)
            continue; // removed by an earlier callback of this step
        auto fn = w->Fn;
        ran = true;
        if (revents & POLLNVAL) {
            // The descriptor is gone: tell the owner once, then forget it.
            for (size_t k = 0; k < FWatches.size(); ++k)
                if (FWatches[k].Id == id) {
                    FWatches.erase(FWatches.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
        }
        (*fn)(revents);
    }
    return ran;
}

bool TEventCore::Impl::PollWatches()
{
    FPollFds.clear();
    FPollIds.clear();
    AppendWatches(FPollFds, &FPollIds);
    int n = ::poll(FPollFds.data(), FPollFds.size(), 0);
    NotePolled(NowNs());
    if (n <= 0)
        return false;
    std::vector<std::pair<uint64_t, short>> ready;
    for (size_t k = 0; k < FPollFds.size(); ++k)
        if (FPollFds[k].revents)
            ready.emplace_back(FPollIds[k], FPollFds[k].revents);
    return Dispatch(ready);
}

TEventCore::TEventCore() : FImpl(std::make_unique<Impl>())
{
    FImpl->FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FImpl->FWakeFd < 0)
        throw std::runtime_error("cannot create the pump's wake descriptor");
}

TEventCore::~TEventCore()
{
    if (FImpl->FWakeFd >= 0)
        ::close(FImpl->FWakeFd);
}

int64_t TEventCore::NowNs() { return ClockNs(CLOCK_MONOTONIC); }

void TEventCore::Post(std::function<void()> fn)
{
    Impl& d = *FImpl;
    const bool fromPump = d.FPumpThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(d.FPostLock);
    d.FPosted.push_back(std::move(fn));
    d.FHasPosted.store(true, std::memory_order_release);
    if (!fromPump && !d.FWoken) {
        d.FWoken = true;
        d.Wake();
    }
}

uint64_t TEventCore::AddTimer(int ms, std::function<void()> fn)
{
    return AddTimerAt(NowNs() + static_cast<int64_t>(ms < 0 ? 0 : ms) * kMs, std::move(fn));
}

uint64_t TEventCore::AddTimerAt(int64_t dueNs, std::function<void()> fn)
{
    uint64_t id = FImpl->FNextTimerId++;
    FImpl->FTimers.emplace(std::make_pair(dueNs, id), std::move(fn));
    FImpl->FTimerDue.emplace(id, dueNs);
    if (dueNs < FImpl->FNextDue)
        FImpl->FPassCount = kPassesPerFineRead; // the next pass reads the fine clock
    FImpl->UpdateNextDue();
    return id;
}

void TEventCore::CancelTimer(uint64_t id)
{
    auto it = FImpl->FTimerDue.find(id);
    if (it == FImpl->FTimerDue.end())
        return;
    FImpl->FTimers.erase(std::make_pair(it->second, id));
    FImpl->FTimerDue.erase(it);
    FImpl->UpdateNextDue();
}

uint64_t TEventCore::AddWatch(int fd, short events, std::function<void(short revents)> fn)
{
    uint64_t id = FImpl->FNextWatchId++;
    FImpl->FWatches.push_back({id, fd, events, std::make_shared<std::function<void(short)>>(std::move(fn))});
    FImpl->FForcePoll = true;
    return id;
}

void TEventCore::SetWatchEvents(uint64_t id, short events)
{
    if (auto* w = FImpl->FindWatch(id)) {
        w->Events = events;
        FImpl->FForcePoll = true;
    }
}

void TEventCore::RemoveWatch(uint64_t id)
{
    auto& ws = FImpl->FWatches;
    for (size_t k = 0; k < ws.size(); ++k)
        if (ws[k].Id == id) {
            ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(k));
            return;
        }
}

bool TEventCore::DeliverPending(bool pollWatchesNow)
{
    Impl& d = *FImpl;
    d.NotePumpThread();
    bool ran = false;
    if (pollWatchesNow)
        d.FForcePoll = true;
    if (d.FHasPosted.load(std::memory_order_acquire))
        ran |= d.RunPosted();
    if (d.FNextDue != INT64_MAX || !d.FWatches.empty()) {
        d.SampleClock();
        if (d.FNow >= d.FNextDue)
            ran |= d.RunTimers(NowNs());
        if (!d.FWatches.empty() && (d.FForcePoll || d.FNow - d.FLastPollNs >= kWatchPollNs))
            ran |= d.PollWatches();
    }
    if (ran && d.FHasPosted.load(std::memory_order_acquire))
        d.RunPosted();
    return ran;
}

void TEventCore::RunPass(int waitFd, int maxWaitMs)
{
    if (DeliverPending() || maxWaitMs <= 0)
        return;
    Impl& d = *FImpl;
    const int64_t deadline = NowNs() + static_cast<int64_t>(maxWaitMs) * kMs;
    for (;;) {
        int64_t now = NowNs();
        int timeout = MsUntil(deadline < d.FNextDue ? deadline : d.FNextDue, now);
        d.FPollFds.clear();
        d.FPollIds.clear();
        d.FPollFds.push_back(pollfd{d.FWakeFd, POLLIN, 0});
        d.FPollFds.push_back(pollfd{waitFd, POLLIN, 0}); // poll skips a negative fd
        d.AppendWatches(d.FPollFds, &d.FPollIds);
        if (d.FHasPosted.load(std::memory_order_acquire))
            timeout = 0;
        int n = ::poll(d.FPollFds.data(), d.FPollFds.size(), timeout);
        now = NowNs();
        d.NotePolled(now);
        bool waitFdReady = d.FPollFds[1].revents != 0;
        std::vector<std::pair<uint64_t, short>> ready;
        if (n > 0)
            for (size_t k = 2; k < d.FPollFds.size(); ++k)
                if (d.FPollFds[k].revents)
                    ready.emplace_back(d.FPollIds[k - 2], d.FPollFds[k].revents);
        bool ran = false;
        if (d.FHasPosted.load(std::memory_order_acquire))
            ran |= d.RunPosted();
        if (d.FNextDue <= now)
            ran |= d.RunTimers(now);
        if (!ready.empty())
            ran |= d.Dispatch(ready);
        if (ran && d.FHasPosted.load(std::memory_order_acquire))
            d.RunPosted();
        if (ran || waitFdReady || NowNs() >= deadline)
            return;
        // Woken by nothing that is still pending (a cancelled timer, a
        // wake-up whose message already ran): wait out the rest.
    }
}

int TEventCore::CollectWait(std::vector<pollfd>& fds)
{
    FImpl->NotePumpThread();
    fds.push_back(pollfd{FImpl->FWakeFd, POLLIN, 0});
    FImpl->AppendWatches(fds, nullptr);
    if (FImpl->FHasPosted.load(std::memory_order_acquire))
        return 0;
    if (FImpl->FNextDue == INT64_MAX)
        return -1;
    return MsUntil(FImpl->FNextDue, NowNs());
}

int TEventCore::WakeFd() const { return FImpl->FWakeFd; }

TEventCore& EventCore()
{
    static TEventCore* core = new TEventCore;
    return *core;
}

void SetPumpBackend(TPumpBackend* backend) { gBackend = backend; }

void ProcessMessages(int waitFd, int maxWaitMs)
{
    if (gBackend)
        gBackend->ProcessMessages(waitFd, maxWaitMs);
    else
        EventCore().RunPass(waitFd, maxWaitMs);
}

} // namespace qx
