// The event machinery: pump, timers, message windows and the socket service.
#include <qxnntp/platform/messagewindow.h>
#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/timer.h>
#include <qxnntp/platform/winsock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qx;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int64_t kMs = 1000000;
constexpr uint32_t kMsg = WM_USER + 102;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double CpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Pumps until pred holds or timeoutMs pass; returns pred().
template <class Pred> bool PumpUntil(Pred pred, int timeoutMs = 3000)
{
    auto start = Clock::now();
    while (!pred() && MsSince(start) < timeoutMs)
        ProcessMessages();
    return pred();
}

void PumpFor(int ms)
{
    auto start = Clock::now();
    while (MsSince(start) < ms)
        ProcessMessages();
}

// A window that keeps every message it receives.
struct Inbox {
    std::vector<TMessage> Got;
    TMessageWindow Window{[this](TMessage& m) { Got.push_back(m); }};
    HWND Handle() const { return Window.Handle(); }
    int Count(uint32_t event) const
    {
        int n = 0;
        for (const auto& m : Got)
            n += (m.LParam & 0xFFFF) == event;
        return n;
    }
    const TMessage* Find(uint32_t event) const
    {
        for (const auto& m : Got)
            if ((m.LParam & 0xFFFF) == event)
                return &m;
        return nullptr;
    }
};

uint32_t Event(const TMessage& m) { return m.LParam & 0xFFFF; }
int Error(const TMessage& m) { return static_cast<int>(m.LParam >> 16); }

ws::sockaddr_in_ Loopback(uint16_t port)
{
    ws::sockaddr_in_ a{};
    a.sin_family = ws::AF_INET_;
    a.sin_port = ws::htons(port);
    a.sin_addr = ws::inet_addr("127.0.0.1");
    return a;
}

// A listening socket on 127.0.0.1 and a free port.
struct Listener {
    ws::SOCKET S = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    uint16_t Port = 0;
    Listener()
    {
        ws::sockaddr_in_ a = Loopback(0);
        EXPECT_EQ(ws::bind(S, &a, sizeof a), 0);
        EXPECT_EQ(ws::listen(S, 8), 0);
        int len = sizeof a;
        EXPECT_EQ(ws::getsockname(S, &a, &len), 0);
        Port = ws::ntohs(a.sin_port);
    }
    ~Listener() { ws::closesocket(S); }
};

// A connected pair: C is ours with async requests, A the accepted peer.
struct Pair {
    Listener L;
    Inbox In;
    ws::SOCKET C = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, ws::IPPROTO_TCP_);
    ws::SOCKET A = ws::INVALID_SOCKET;
    Pair()
    {
        ws::sockaddr_in_ a = Loopback(L.Port);
        EXPECT_EQ(ws::connect(C, &a, sizeof a), 0); // blocking until async select
        A = ws::accept(L.S, nullptr, nullptr);
        EXPECT_NE(A, ws::INVALID_SOCKET);
    }
    ~Pair()
    {
        ws::closesocket(C);
        ws::closesocket(A);
    }
};

} // namespace

TEST(Pump, TimersFireInDueOrderTiesInStartOrderAndCancelledNever)
{
    TEventCore& core = EventCore();
    std::vector<int> order;
    std::vector<double> lateMs;
    const int64_t t0 = TEventCore::NowNs();
    auto at = [&](int64_t ms, int tag) {
        return core.AddTimerAt(t0 + ms * kMs, [&, ms, tag] {
            lateMs.push_back(double(TEventCore::NowNs() - t0) / kMs - double(ms));
            order.push_back(tag);
        });
    };
    at(30, 4);
    at(10, 1);
    at(10, 2); // same due time: after 1, which started first
    uint64_t cancelled = at(15, 99);
    uint64_t cancelledByTimer = at(25, 98);
    at(20, 3);
    core.AddTimerAt(t0 + 12 * kMs, [&] { core.CancelTimer(cancelledByTimer); });
    core.CancelTimer(cancelled);
    ASSERT_TRUE(PumpUntil([&] { return order.size() >= 4; }));
    PumpFor(30);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    for (double late : lateMs)
        EXPECT_GE(late, 0.0); // never early
}

TEST(Pump, TimerRearmingItselfAtZeroWaitsForTheNextPass)
{
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 1000)
            EventCore().AddTimer(0, again);
    };
    EventCore().AddTimer(0, again);
    ProcessMessages(-1, 0);
    EXPECT_EQ(runs, 1);
    ProcessMessages(-1, 0);
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(PumpUntil([&] { return runs == 1000; }));
}

TEST(Pump, PostFromAnotherThreadEndsAWaitingPassAtOnce)
{
    std::atomic<bool> ran{false};
    std::atomic<int64_t> postedAt{0};
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        postedAt = TEventCore::NowNs();
        EventCore().Post([&] { ran = true; });
    });
    const int64_t start = TEventCore::NowNs();
    while (!ran && TEventCore::NowNs() - start < 3000 * kMs)
        ProcessMessages(-1, 2000);
    const int64_t end = TEventCore::NowNs();
    poster.join();
    ASSERT_TRUE(ran);
    EXPECT_LT(double(end - postedAt) / kMs, 20.0);
}

TEST(Pump, PostOnThePumpThreadSkipsTheWakeButNoWaitMissesIt)
{
    auto wakeReadable = [] {
        pollfd p{EventCore().WakeFd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ProcessMessages(-1, 0); // this thread runs the passes
    int ran = 0;
    EventCore().Post([&] { ++ran; });
    EXPECT_FALSE(wakeReadable());
    std::vector<pollfd> fds;
    EXPECT_EQ(EventCore().CollectWait(fds), 0); // what a backend asks before it waits
    const auto start = Clock::now();
    ProcessMessages(-1, 1000);
    EXPECT_EQ(ran, 1);
    EXPECT_LT(MsSince(start), 100);

    // Another thread's post, also after one of our own, wakes the descriptor
    // until the pass has run them.
    EventCore().Post([&] { ++ran; });
    std::thread([&] { EventCore().Post([&] { ++ran; }); }).join();
    EXPECT_TRUE(wakeReadable());
    ProcessMessages(-1, 0);
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(wakeReadable());
}

TEST(Pump, WaitingPassEndsWhenItsDescriptorOrAWatchBecomesReadable)
{
    for (bool viaWatch : {false, true}) {
        SCOPED_TRACE(viaWatch ? "watch" : "waitFd");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        int fired = 0;
        uint64_t watch = viaWatch ? EventCore().AddWatch(fds[0], POLLIN, [&](short) { ++fired; }) : 0;
        ProcessMessages(-1, 0); // the new watch is polled: nothing yet
        std::atomic<int64_t> writtenAt{0};
        std::thread writer([&] {
            std::this_thread::sleep_for(milliseconds(50));
            writtenAt = TEventCore::NowNs();
            EXPECT_EQ(::write(fds[1], "x", 1), 1);
        });
        const int64_t start = TEventCore::NowNs();
        ProcessMessages(viaWatch ? -1 : fds[0], 2000);
        const int64_t end = TEventCore::NowNs();
        writer.join();
        EXPECT_GT(writtenAt.load(), 0);
        EXPECT_LT(double(end - writtenAt) / kMs, 20.0);
        EXPECT_LT(double(end - start) / kMs, 1000.0);
        if (viaWatch) {
            EXPECT_GE(fired, 1);
            EventCore().RemoveWatch(watch);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(Pump, IdlePassesDoNotSpin)
{
    // A silent socket's wait: a watch and the wait descriptor never ready,
    // a time-out timer far away.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    uint64_t watch = EventCore().AddWatch(fds[0], POLLIN, [](short) {});
    TTimer timeout(nullptr);
    timeout.SetInterval(60000);
    const double cpu0 = CpuMs();
    const auto start = Clock::now();
    int passes = 0;
    while (MsSince(start) < 1000) {
        ProcessMessages(fds[0]);
        ++passes;
    }
    const double cpu = CpuMs() - cpu0;
    EventCore().RemoveWatch(watch);
    ::close(fds[0]);
    ::close(fds[1]);
    // A pass that spins instead of waiting its slice shows as thousands of
    // passes and most of a second of CPU; the pass count does not depend on
    // how loaded the machine is or on a sanitizer's cost, the CPU bound is
    // loose for the same reason.
    EXPECT_LE(passes, 2 * 1000 / kPumpSliceMs + 20) << cpu << " ms CPU";
    EXPECT_LE(cpu, 100.0) << passes << " passes";
    EXPECT_GT(passes, 20); // each pass waits a slice at most, so loops keep turning
}

TEST(Pump, BusyPassesAskTheKernelAboutWatchesAboutOncePerMillisecond)
{
    // A watch that stays ready shows each poll of the watches: a new watch is
    // polled in the very next pass, then at most about once per millisecond
    // however many passes run.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    int polls = 0;
    uint64_t watch = EventCore().AddWatch(fds[0], POLLIN, [&](short) { ++polls; });
    ProcessMessages(-1, 0);
    EXPECT_EQ(polls, 1);
    long passes = 0;
    const auto start = Clock::now();
    while (MsSince(start) < 100) {
        ProcessMessages(-1, 0);
        ++passes;
    }
    const double ms = MsSince(start);
    EventCore().RemoveWatch(watch);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_GT(passes, 20 * polls) << polls << " polls";
    EXPECT_LE(polls, ms * 1.1 + 2) << passes << " passes";
    EXPECT_GE(polls, 10);
}

TEST(Pump, NestedPassKeepsPostingOrder)
{
    // A handler that waits inside a pass, as every component operation does.
    std::vector<std::string> order;
    EventCore().Post([&] {
        order.push_back("A");
        EventCore().Post([&] { order.push_back("C"); });
        PumpUntil([&] { return order.back() == "C"; }, 1000);
        order.push_back("A done");
    });
    EventCore().Post([&] { order.push_back("B"); });
    ProcessMessages(-1, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "A done"}));
}

TEST(Pump, WatchIsNotCalledForReadinessThatANestedPassServed)
{
    // Two ready pipes; the first callback waits inside the pass, during
    // which the second pipe is read. The outer pass must not then call the
    // second callback with what its own poll had found.
    int a[2], b[2];
    ASSERT_EQ(::pipe2(a, O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(b, O_NONBLOCK), 0);
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_EQ(::write(b[1], "y", 1), 1);
    int stale = 0, nested = 0;
    auto drain = [&](int fd) {
        char c;
        if (::read(fd, &c, 1) != 1)
            ++stale;
    };
    uint64_t wa = EventCore().AddWatch(a[0], POLLIN, [&](short) {
        drain(a[0]);
        if (nested++ == 0)
            PumpFor(10);
    });
    uint64_t wb = EventCore().AddWatch(b[0], POLLIN, [&](short) { drain(b[0]); });
    ProcessMessages(-1, 0);
    EventCore().RemoveWatch(wa);
    EventCore().RemoveWatch(wb);
    for (int fd : {a[0], a[1], b[0], b[1]})
        ::close(fd);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(stale, 0);
}

TEST(Pump, HandlerThatThrowsLeavesTheRestOfItsBatchQueued)
{
    std::vector<int> ran;
    EventCore().Post([&] {
        ran.push_back(1);
        throw std::runtime_error("handler failed");
    });
    EventCore().Post([&] { ran.push_back(2); });
    EXPECT_THROW(ProcessMessages(-1, 0), std::runtime_error);
    ProcessMessages(-1, 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MessageWindow, MessagesReachLiveWindowsOnlyAndHandlesAreNeverReused)
{
    Inbox live;
    std::thread([&] { EXPECT_TRUE(PostMessage(live.Handle(), kMsg, 7, 9)); }).join();
    auto doomed = std::make_unique<Inbox>();
    const HWND gone = doomed->Handle();
    EXPECT_TRUE(PostMessage(gone, kMsg, 1, 1));
    doomed.reset(); // its message is still queued
    EXPECT_FALSE(PostMessage(gone, kMsg, 1, 1));
    EXPECT_FALSE(SendMessage(gone, kMsg, 1, 1));
    ASSERT_TRUE(PumpUntil([&] { return !live.Got.empty(); }));
    PumpFor(20);
    ASSERT_EQ(live.Got.size(), 1u);
    EXPECT_EQ(live.Got[0].Msg, kMsg);
    EXPECT_EQ(live.Got[0].WParam, 7u);
    EXPECT_EQ(live.Got[0].LParam, 9u);

    std::vector<HWND> seen{live.Handle(), gone};
    for (int i = 0; i < 50; ++i) {
        TMessageWindow w([](TMessage&) {});
        for (HWND h : seen)
            ASSERT_NE(w.Handle(), h);
        seen.push_back(w.Handle());
    }
}

TEST(Timer, RepeatsEveryIntervalRestartsWhenSetAndStopsWhenDisabled)
{
    TTimer t(nullptr);
    t.SetEnabled(false);
    std::vector<double> at;
    auto start = Clock::now();
    t.OnTimer = [&](TComponent* sender) {
        EXPECT_EQ(sender, &t);
        at.push_back(MsSince(start));
    };
    t.SetInterval(20);
    PumpFor(50);
    EXPECT_TRUE(at.empty()); // disabled

    start = Clock::now();
    t.SetEnabled(true);
    PumpFor(115);
    EXPECT_GE(at.size(), 3u);
    EXPECT_LE(at.size(), 6u);
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i], 20.0 * double(i + 1) - 0.5);

    // Setting Enabled again starts a fresh period: 30 ms into a 50 ms one,
    // the next expiry moves to 50 ms after the restart.
    at.clear();
    t.SetInterval(50);
    start = Clock::now();
    PumpFor(30);
    const double restartedAt = MsSince(start);
    t.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return !at.empty(); }));
    EXPECT_GE(at[0], restartedAt + 49.5);

    t.SetEnabled(false);
    at.clear();
    PumpFor(80);
    EXPECT_TRUE(at.empty());
    t.SetEnabled(true);
    t.SetInterval(0);
    PumpFor(30);
    EXPECT_TRUE(at.empty());
}

TEST(Timer, OneShotUseAndFreeingInsideTheHandler)
{
    int fires = 0;
    TTimer oneShot(nullptr);
    oneShot.OnTimer = [&](TComponent*) {
        ++fires;
        oneShot.SetEnabled(false);
    };
    oneShot.SetInterval(5);
    PumpFor(60);
    EXPECT_EQ(fires, 1);

    auto* owner = new TComponent(nullptr);
    auto* freed = new TTimer(owner);
    bool ran = false;
    freed->SetInterval(5);
    freed->OnTimer = [&](TComponent* sender) {
        ran = true;
        delete sender;
    };
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_EQ(owner->ComponentCount(), 0);
    PumpFor(20);
    delete owner;
}

TEST(Winsock, StartupRecord)
{
    ws::WSAData d;
    ASSERT_EQ(ws::WSAStartup(0x0101, &d), 0);
    EXPECT_EQ(d.wVersion, 0x0101);
    EXPECT_EQ(d.wHighVersion, 0x0101);
    EXPECT_STREQ(d.szDescription, "Linux sockets 1.1");
    EXPECT_STREQ(d.szSystemStatus, "Running");
    EXPECT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
    EXPECT_EQ(ws::WSAStartup(0x0001, &d), ws::WSAVERNOTSUPPORTED);
    ws::WSASetLastError(4242);
    EXPECT_EQ(ws::WSAGetLastError(), 4242);
}

TEST(Winsock, ErrnoMapsToWinsockNumbers)
{
    const std::pair<int, int> table[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {EALREADY, 10037},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {ECONNABORTED, 10053},
        {ENOTCONN, 10057},
        {EPIPE, 10058},
        {EBADF, 10038},
        {ENOTSOCK, 10038},
        {EMFILE, 10024},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {EINTR, 10004},
        {EINVAL, 10022},
        {ENOBUFS, 10055},
        {EIO, 10005},      // no counterpart: Winsock's scheme
        {ENOSYS, 10022},   // no counterpart outside the classic numbers
    };
    for (auto [err, expected] : table)
        EXPECT_EQ(ws::ErrorFromErrno(err), expected) << "errno " << err;
}

TEST(Winsock, InetAddrTakesOnlyDottedQuads)
{
    const std::pair<const char*, uint32_t> table[] = {
        {"127.0.0.1", htonl(0x7F000001)},
        {"10.1.2.3", htonl(0x0A010203)},
        {"0.0.0.0", 0},
        {"255.255.255.255", ws::INADDR_NONE},
        {"", ws::INADDR_NONE},
        {"1.2.3", ws::INADDR_NONE},
        {"1.2.3.4.5", ws::INADDR_NONE},
        {"256.1.1.1", ws::INADDR_NONE},
        {" 1.2.3.4", ws::INADDR_NONE},
        {"1.2.3.4 ", ws::INADDR_NONE},
        {"01.2.3.4", ws::INADDR_NONE},
        {"0x7f.0.0.1", ws::INADDR_NONE},
        {"localhost", ws::INADDR_NONE},
        {nullptr, ws::INADDR_NONE},
    };
    for (auto [text, expected] : table)
        EXPECT_EQ(ws::inet_addr(text), expected) << (text ? text : "(null)");
    EXPECT_EQ(ws::htons(0x1234), htons(0x1234));
}

TEST(Winsock, WouldBlockAndClosedHandles)
{
    Pair p;
    char buf[8];
    ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, 0), 0); // now non-blocking
    EXPECT_EQ(ws::recv(p.C, buf, sizeof buf, ws::MSG_PEEK_), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    ASSERT_EQ(ws::send(p.A, "abc", 3, 0), 3);
    ASSERT_TRUE(PumpUntil([&] { return ws::recv(p.C, buf, 1, ws::MSG_PEEK_) == 1; }));
    EXPECT_EQ(ws::recv(p.C, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    const ws::SOCKET closed = p.C;
    ASSERT_EQ(ws::closesocket(closed), 0);
    EXPECT_EQ(ws::SocketFd(closed), -1);
    const std::function<int()> calls[] = {[&] { return ws::recv(closed, buf, 1, 0); },
                                          [&] { return ws::send(closed, "x", 1, 0); },
                                          [&] { return ws::closesocket(closed); },
                                          [&] { return ws::WSAAsyncSelect(closed, p.In.Handle(), kMsg, ws::FD_READ); }};
    for (const auto& call : calls) {
        ws::WSASetLastError(0);
        EXPECT_EQ(call(), ws::SOCKET_ERROR);
        EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
    }
    // Another socket does not get the handle straight back.
    ws::SOCKET next = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    EXPECT_NE(next, closed);
    EXPECT_GE(ws::SocketFd(next), 0);
    ws::closesocket(next);
    p.C = ws::INVALID_SOCKET;
}

TEST(Winsock, SendOnASocketThatIsNotConnectedFailsWithNotConnected)
{
    // The kernel says EPIPE for all of these, which would read as a send
    // after a shutdown (10058); Winsock says "not connected" (10057).
    uint16_t unused;
    {
        Listener gone;
        unused = gone.Port;
    }
    Listener listening;
    ws::SOCKET fresh = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    ws::SOCKET refused = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    const ws::sockaddr_in_ a = Loopback(unused);
    ASSERT_EQ(ws::connect(refused, &a, sizeof a), ws::SOCKET_ERROR); // blocking: refused at once
    ASSERT_EQ(ws::WSAGetLastError(), ws::WSAECONNREFUSED);
    ws::SOCKET nonBlocking = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    Inbox in;
    ASSERT_EQ(ws::WSAAsyncSelect(nonBlocking, in.Handle(), kMsg, 0), 0);
    const std::pair<const char*, ws::SOCKET> cases[] = {
        {"never connected", fresh},
        {"connect refused", refused},
        {"never connected, non-blocking", nonBlocking},
        {"listening", listening.S},
    };
    for (auto [name, s] : cases) {
        SCOPED_TRACE(name);
        for (int round = 0; round < 2; ++round) {
            ws::WSASetLastError(0);
            EXPECT_EQ(ws::send(s, "x", 1, 0), ws::SOCKET_ERROR);
            EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTCONN);
        }
    }
    ws::closesocket(fresh);
    ws::closesocket(refused);
    ws::closesocket(nonBlocking);

    // A connection shut down for sending stays 10058.
    Pair p;
    ASSERT_EQ(::shutdown(ws::SocketFd(p.C), SHUT_WR), 0);
    EXPECT_EQ(ws::send(p.C, "x", 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAESHUTDOWN);
}

TEST(AsyncSelect, RefusedConnectGivesFdConnectWith10061)
{
    uint16_t port;
    {
        Listener gone;
        port = gone.Port;
    }
    Inbox in;
    ws::SOCKET s = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, ws::IPPROTO_TCP_);
    ASSERT_EQ(ws::WSAAsyncSelect(s, in.Handle(), kMsg, ws::FD_CONNECT), 0);
    PumpFor(10);
    EXPECT_TRUE(in.Got.empty()); // no connect started yet
    ws::sockaddr_in_ a = Loopback(port);
    ws::connect(s, &a, sizeof a);
    ASSERT_TRUE(PumpUntil([&] { return !in.Got.empty(); }));
    PumpFor(20);
    ASSERT_EQ(in.Got.size(), 1u);
    EXPECT_EQ(in.Got[0].Msg, kMsg);
    EXPECT_EQ(in.Got[0].WParam, s);
    EXPECT_EQ(Event(in.Got[0]), ws::FD_CONNECT);
    EXPECT_EQ(Error(in.Got[0]), ws::WSAECONNREFUSED);
    ws::closesocket(s);
}

TEST(AsyncSelect, ConnectAcceptWriteReadAndClose)
{
    Listener l;
    Inbox server, client;
    ASSERT_EQ(ws::WSAAsyncSelect(l.S, server.Handle(), kMsg, ws::FD_ACCEPT), 0);
    ws::SOCKET c = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    ASSERT_EQ(ws::WSAAsyncSelect(c, client.Handle(), kMsg, ws::FD_CONNECT | ws::FD_WRITE), 0);
    ws::sockaddr_in_ a = Loopback(l.Port);
    EXPECT_EQ(ws::connect(c, &a, sizeof a), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return server.Count(ws::FD_ACCEPT) && client.Count(ws::FD_WRITE); }));
    ASSERT_EQ(client.Got.size(), 2u);
    EXPECT_EQ(Event(client.Got[0]), ws::FD_CONNECT); // connect first, then writable
    EXPECT_EQ(Error(client.Got[0]), 0);
    ws::sockaddr_in_ peer{};
    int len = sizeof peer;
    ws::SOCKET s = ws::accept(l.S, &peer, &len);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr, ws::inet_addr("127.0.0.1"));

    client.Got.clear();
    ASSERT_EQ(ws::WSAAsyncSelect(c, client.Handle(), kMsg, ws::FD_READ | ws::FD_CLOSE), 0);
    PumpFor(20);
    EXPECT_TRUE(client.Got.empty()); // nothing to read yet
    ASSERT_EQ(ws::send(s, "hello", 5, 0), 5);
    ASSERT_TRUE(PumpUntil([&] { return client.Count(ws::FD_READ); }));
    ASSERT_EQ(ws::send(s, "more", 4, 0), 4);
    PumpFor(30);
    EXPECT_EQ(client.Count(ws::FD_READ), 1); // again only after a recv
    char buf[16];
    EXPECT_EQ(ws::recv(c, buf, 5, 0), 5);
    ASSERT_TRUE(PumpUntil([&] { return client.Count(ws::FD_READ) == 2; }));

    // The peer closes with "more" unread: the close is told after the read.
    ASSERT_EQ(ws::closesocket(s), 0);
    PumpFor(30);
    EXPECT_EQ(client.Count(ws::FD_CLOSE), 0);
    EXPECT_EQ(ws::recv(c, buf, sizeof buf, 0), 4);
    ASSERT_TRUE(PumpUntil([&] { return client.Count(ws::FD_CLOSE); }));
    EXPECT_EQ(Error(*client.Find(ws::FD_CLOSE)), 0);

    // Served and at end of stream, the socket stays readable; the pump must
    // not spin on it, and nothing more is posted.
    const size_t got = client.Got.size();
    const double cpu0 = CpuMs();
    PumpFor(300);
    // A spin takes the whole 300 ms; the bound leaves room for a loaded
    // machine and a sanitizer's cost.
    EXPECT_LE(CpuMs() - cpu0, 60.0);
    EXPECT_EQ(client.Got.size(), got);
    ws::closesocket(c);
}

TEST(AsyncSelect, ResetByPeerFailsTheCloseAndTheWriteNotification)
{
    Pair p;
    linger hard{1, 0}; // close with a reset
    ASSERT_EQ(::setsockopt(ws::SocketFd(p.A), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ws::closesocket(p.A);
    p.A = ws::INVALID_SOCKET;
    PumpFor(20);
    ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, ws::FD_WRITE | ws::FD_CLOSE), 0);
    ASSERT_TRUE(PumpUntil([&] { return p.In.Count(ws::FD_CLOSE) && p.In.Count(ws::FD_WRITE); }));
    EXPECT_EQ(Error(*p.In.Find(ws::FD_CLOSE)), ws::WSAECONNRESET);
    EXPECT_EQ(Error(*p.In.Find(ws::FD_WRITE)), ws::WSAECONNRESET);
}

TEST(AsyncSelect, WriteNotificationKeepsReportingABrokenConnection)
{
    // The reset's own error goes to the first call that takes it; the socket
    // then stays writable to poll, with every send failing at once. Each
    // write notification must still carry an error, or a writer would be
    // told to send again for ever.
    Pair p;
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(ws::SocketFd(p.A), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ws::closesocket(p.A);
    p.A = ws::INVALID_SOCKET;
    PumpFor(20);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        p.In.Got.clear();
        ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, ws::FD_WRITE), 0);
        ASSERT_TRUE(PumpUntil([&] { return p.In.Count(ws::FD_WRITE) == 1; }));
        EXPECT_NE(Error(p.In.Got[0]), 0);
        EXPECT_EQ(ws::send(p.C, "x", 1, 0), ws::SOCKET_ERROR);
        EXPECT_NE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    }
}

TEST(AsyncSelect, WriteNotificationWaitsForRoomAfterASendThatWouldBlock)
{
    // A socket that took whole sends a moment ago counts as writable without
    // a poll; a send that would block must end that.
    Pair p;
    ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, 0), 0); // non-blocking
    const std::string piece(1 << 16, 'x');
    ASSERT_EQ(ws::send(p.C, "x", 1, 0), 1);
    while (ws::send(p.C, piece.data(), static_cast<int>(piece.size()), 0) != ws::SOCKET_ERROR) {
    }
    ASSERT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, ws::FD_WRITE), 0);
    PumpFor(50);
    EXPECT_EQ(p.In.Count(ws::FD_WRITE), 0);
    // Room again once the peer reads: then it comes, without an error.
    std::vector<char> buf(1 << 20);
    const auto start = Clock::now();
    while (!p.In.Count(ws::FD_WRITE) && MsSince(start) < 3000) {
        (void)::recv(ws::SocketFd(p.A), buf.data(), buf.size(), MSG_DONTWAIT);
        ProcessMessages();
    }
    ASSERT_EQ(p.In.Count(ws::FD_WRITE), 1);
    EXPECT_EQ(Error(p.In.Got[0]), 0);
}

TEST(AsyncSelect, QueuedNotificationOfAnOldRequestIsNeverDelivered)
{
    enum class Then { Withdraw, Close, Replace };
    for (Then then : {Then::Withdraw, Then::Close, Then::Replace}) {
        SCOPED_TRACE(int(then));
        Pair p;
        // Writable at once: FD_WRITE is queued by the request itself.
        ASSERT_EQ(ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, ws::FD_WRITE), 0);
        if (then == Then::Withdraw)
            ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg, 0);
        else if (then == Then::Close) {
            ws::closesocket(p.C);
            // The handle's next owner must not get the old notification.
            p.C = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
        } else
            ws::WSAAsyncSelect(p.C, p.In.Handle(), kMsg + 1, ws::FD_WRITE);
        PumpFor(40);
        if (then == Then::Replace) {
            ASSERT_EQ(p.In.Got.size(), 1u);
            EXPECT_EQ(p.In.Got[0].Msg, kMsg + 1);
        } else {
            EXPECT_TRUE(p.In.Got.empty());
        }
    }
}

TEST(HostLookup, LocalhostResolves)
{
    Inbox in;
    std::vector<char> buf(1024, 0);
    uint32_t h = ws::WSAAsyncGetHostByName(in.Handle(), kMsg, "localhost", buf.data(), int(buf.size()));
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !in.Got.empty(); }, 10000));
    EXPECT_EQ(in.Got[0].Msg, kMsg);
    EXPECT_EQ(in.Got[0].WParam, h);
    EXPECT_EQ(Error(in.Got[0]), 0);
    EXPECT_EQ(ws::HostEntryFirstAddress(buf.data()), ws::inet_addr("127.0.0.1"));
}

TEST(HostLookup, FailedCancelledAndOrphanedLookups)
{
    // A faked resolver: every name fails after a short delay. It owns its
    // state, since its thread may outlive the test's frame.
    auto asked = std::make_shared<std::atomic<int>>(0);
    ws::SetResolver([asked](const std::string& name, uint32_t&) {
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(name, "no-such-host.invalid");
        ++*asked;
        return false;
    });
    const std::vector<char> untouched(64, '\xAB');
    Inbox in;
    std::vector<char> failed = untouched, cancelled = untouched, orphaned = untouched;
    uint32_t h = ws::WSAAsyncGetHostByName(in.Handle(), kMsg, "no-such-host.invalid", failed.data(), 64);
    ASSERT_NE(h, 0u);
    uint32_t hc = ws::WSAAsyncGetHostByName(in.Handle(), kMsg, "no-such-host.invalid", cancelled.data(), 64);
    ASSERT_NE(hc, 0u);
    EXPECT_EQ(ws::WSACancelAsyncRequest(hc), 0);
    EXPECT_EQ(ws::WSACancelAsyncRequest(hc), ws::SOCKET_ERROR);
    {
        Inbox gone;
        ASSERT_NE(ws::WSAAsyncGetHostByName(gone.Handle(), kMsg, "no-such-host.invalid", orphaned.data(), 64), 0u);
    }
    ASSERT_TRUE(PumpUntil([&] { return *asked == 3 && !in.Got.empty(); }));
    PumpFor(30);
    ws::SetResolver(nullptr);
    ASSERT_EQ(in.Got.size(), 1u);
    EXPECT_EQ(in.Got[0].WParam, h);
    EXPECT_EQ(Error(in.Got[0]), ws::WSAHOST_NOT_FOUND);
    EXPECT_EQ(failed, untouched);
    EXPECT_EQ(cancelled, untouched);
    EXPECT_EQ(orphaned, untouched);
}

TEST(HostLookup, AddressListsFromTheSystemAndFromTheSeam)
{
    // localhost comes from /etc/hosts: 127.0.0.1 among its addresses.
    Inbox in;
    std::vector<ws::THostAddress> found;
    uint32_t h = ws::WSAAsyncGetAddrInfo(in.Handle(), kMsg, "localhost", &found);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !in.Got.empty(); }, 10000));
    EXPECT_EQ(Error(in.Got[0]), 0);
    ws::THostAddress v4;
    ASSERT_TRUE(ws::ParseNumericAddress("127.0.0.1", v4));
    EXPECT_NE(std::find(found.begin(), found.end(), v4), found.end());

    // A list from the seam: the address-list lookup gets it in order, the
    // host-entry lookup its first IPv4 address.
    ws::THostAddress v6, other;
    ASSERT_TRUE(ws::ParseNumericAddress("::1", v6));
    ASSERT_TRUE(ws::ParseNumericAddress("127.0.0.9", other));
    ws::SetAddressResolver([=](const std::string&, std::vector<ws::THostAddress>& out) {
        out = {v6, other, v4};
        return true;
    });
    in.Got.clear();
    found.clear();
    std::vector<char> buf(1024, 0);
    ASSERT_NE(ws::WSAAsyncGetAddrInfo(in.Handle(), kMsg, "two.example.test", &found), 0u);
    ASSERT_NE(ws::WSAAsyncGetHostByName(in.Handle(), kMsg, "two.example.test", buf.data(), int(buf.size())), 0u);
    ASSERT_TRUE(PumpUntil([&] { return in.Got.size() == 2; }));
    ws::SetAddressResolver(nullptr);
    EXPECT_EQ(found, (std::vector<ws::THostAddress>{v6, other, v4}));
    EXPECT_EQ(ws::HostEntryFirstAddress(buf.data()), ws::inet_addr("127.0.0.9"));
}

TEST(HostLookup, NumericAddressTexts)
{
    struct Case {
        const char* Text;
        int Family; // 0: not numeric
        const char* Canonical;
    };
    const Case cases[] = {
        {"127.0.0.1", ws::AF_INET_, "127.0.0.1"},
        {"::1", ws::AF_INET6_, "::1"},
        {"[::1]", ws::AF_INET6_, "::1"},
        {"[2001:DB8:0:0::1]", ws::AF_INET6_, "2001:db8::1"},
        {"::ffff:127.0.0.1", ws::AF_INET6_, "::ffff:127.0.0.1"},
        {"fe80::1%1", ws::AF_INET6_, "fe80::1%1"},
        {"localhost", 0, ""},
        {"127.1", 0, ""},
        {"[127.0.0.1]", 0, ""},
        {"[::1", 0, ""},
        {"::1%", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        ws::THostAddress a;
        const bool numeric = ws::ParseNumericAddress(c.Text, a);
        EXPECT_EQ(numeric, c.Family != 0);
        if (numeric) {
            EXPECT_EQ(a.Family, c.Family);
            EXPECT_EQ(a.Text(), c.Canonical);
        }
    }
}
