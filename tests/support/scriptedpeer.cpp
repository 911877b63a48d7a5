/*
 * Plays a list of steps as a TCP server on the loopback address. The constructor already listens,
 * so the port is known before Start launches the thread that accepts a client, runs the steps
 * until one fails, announces the finish and then drains input. Bytes read go both to FPending,
 * which the steps consume, and to FReceived, the lasting record. Waits also poll a stop pipe,
 * through which the destructor ends the thread. What the test's thread reads is guarded by FMutex;
 * the connection and FPending are used without it.
 */
#include "scriptedpeer_step.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using namespace scriptedpeer_detail;

namespace {

// Clamped at zero, because poll takes a negative timeout as no limit. Part of a millisecond is cut
// off: 0.9 ms left gives 0.
int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

ScriptedPeer::ScriptedPeer(Ms stepTimeout) : FStepTimeout(stepTimeout)
{
    if (pipe2(FStopPipe, O_CLOEXEC) != 0)
        FErrors.push_back(std::string("pipe: ") + std::strerror(errno));
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListenFd, 16) != 0 || ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        FErrors.push_back(std::string("listen: ") + std::strerror(errno));
        return;
    }
    FPort = ntohs(addr.sin_port);
}

ScriptedPeer::~ScriptedPeer()
{
    // The byte is not read back in the loops here, so the pipe stays readable and each later poll
    // sees the stop as well.
    if (FStopPipe[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] auto n = ::write(FStopPipe[1], &c, 1);
    }
    // The thread must have ended before the descriptors it polls are closed below.
    if (FThread.joinable())
        FThread.join();
    CloseConnection(false);
    for (int fd : {FListenFd, FStopPipe[0], FStopPipe[1]})
        if (fd >= 0)
            ::close(fd);
}

uint16_t ScriptedPeer::UnusedPort()
{
    // Bound for a moment and given back: nothing listens on it afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void ScriptedPeer::Start()
{
    std::lock_guard lock(FMutex);
    if (FStarted)
        return;
    FStarted = true;
    // Without a listener no thread is started. Marking the script finished lets Wait return at
    // once with the constructor's error.
    if (FListenFd < 0 || FPort == 0) {
        FFinished = true;
        return;
    }
    FThread = std::thread([this] { Run(); });
}

void ScriptedPeer::Run()
{
    bool ok = AcceptConnection();
    for (std::size_t i = 0; ok && i < FSteps.size(); ++i) {
        {
            // Held for the index alone: ReadMore and Fail take the same lock during a step, and
            // the test may call the getters meanwhile.
            std::lock_guard lock(FMutex);
            FCurrentStep = i;
        }
        ok = RunStep(FSteps[i]);
    }
    {
        // Reached after a failed or stopped step too, so Wait wakes then as well and judges by the
        // recorded errors.
        std::lock_guard lock(FMutex);
        FCurrentStep = FSteps.size();
        FFinished = true;
    }
    FDoneCv.notify_all();
    // Reading on keeps the client's later writes from meeting a full socket. Received can
    // therefore still grow after Wait has returned true.
    if (ok)
        Drain();
}

void ScriptedPeer::Fail(std::string message)
{
    {
        std::lock_guard lock(FMutex);
        std::string where = FCurrentStep < FSteps.size()
                                ? "step " + std::to_string(FCurrentStep + 1) + " (" + Describe(FSteps[FCurrentStep].Kind) + ")"
                                : "accept";
        FErrors.push_back(where + ": " + message);
    }
    // The client must see the end rather than wait for answers that will
    // not come.
    CloseConnection(false);
}

bool ScriptedPeer::AcceptConnection()
{
    const auto deadline = Clock::now() + FStepTimeout;
    for (;;) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        int r = ::poll(fds, 2, MsUntil(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        // Checked before the timeout, and left without Fail: being stopped is not an error of the
        // script.
        if (fds[1].revents)
            return false;
        if (r == 0) {
            Fail("no connection within " + std::to_string(FStepTimeout.count()) + " ms");
            return false;
        }
        // The accepted socket is non-blocking, so recv and send return EAGAIN instead of blocking,
        // and the waiting is done in poll, where the deadline and the stop pipe count.
        int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            Fail(std::string("accept: ") + std::strerror(errno));
            return false;
        }
        FConnFd = fd;
        // Bytes left over from an earlier connection must not be taken for input of this one.
        // FReceived is kept and runs on across connections.
        FPending.clear();
        std::lock_guard lock(FMutex);
        ++FConnections;
        return true;
    }
}

void ScriptedPeer::CloseConnection(bool reset)
{
    if (FConnFd < 0)
        return;
    if (reset) {
        // Lingering switched on with zero seconds makes close drop unsent data and send a reset
        // instead of an orderly end.
        linger l{1, 0};
        ::setsockopt(FConnFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(FConnFd);
    FConnFd = -1;
}

// Returns after the first chunk that arrives, whatever its size, so callers loop until they have
// enough. The deadline is a point in time, so retries do not extend it.
ScriptedPeer::ReadResult ScriptedPeer::ReadMore(Clock::time_point deadline)
{
    if (FConnFd < 0)
        return ReadResult::Closed;
    for (;;) {
        pollfd fds[2] = {{FConnFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        int r = ::poll(fds, 2, MsUntil(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (fds[1].revents)
            return ReadResult::Stopped;
        if (r == 0)
            return ReadResult::TimedOut;
        char buf[65536];
        ssize_t n = ::recv(FConnFd, buf, sizeof buf, 0);
        if (n > 0) {
            FPending.append(buf, static_cast<std::size_t>(n));
            std::lock_guard lock(FMutex);
            FReceived.append(buf, static_cast<std::size_t>(n));
            return ReadResult::Ok;
        }
        if (n == 0)
            return ReadResult::Closed;
        if (errno == EAGAIN || errno == EINTR)
            continue;
        // A reset counts as the client closing. For other errors errno is left as it is for the
        // caller's message.
        return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Failed;
    }
}

// With "AB\r\nCD" pending, line becomes "AB", raw gains "AB\r\n", and "CD" stays for the next
// read. On false, closed tells the client's end, which the caller must judge, from a stop or a
// failure already reported.
bool ScriptedPeer::ReadLine(std::string& line, bool& closed, std::string* raw)
{
    closed = false;
    const auto deadline = Clock::now() + FStepTimeout;
    for (;;) {
        const auto lf = FPending.find('\n');
        if (lf != std::string::npos) {
            line = FPending.substr(0, lf);
            if (raw)
                raw->append(FPending, 0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            FPending.erase(0, lf + 1);
            return true;
        }
        switch (ReadMore(deadline)) {
        case ReadResult::Ok: continue;
        case ReadResult::Closed: closed = true; return false;
        case ReadResult::Stopped: return false;
        case ReadResult::TimedOut: Fail("no whole line within " + std::to_string(FStepTimeout.count()) + " ms; got " + Shown(FPending)); return false;
        case ReadResult::Failed: Fail(std::string("recv: ") + std::strerror(errno)); return false;
        }
    }
}

// One deadline covers all the bytes, however many partial sends they take.
bool ScriptedPeer::SendAll(const std::string& bytes)
{
    const auto deadline = Clock::now() + FStepTimeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (FConnFd < 0) {
            Fail("send: no connection");
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // could end the whole test program.
        ssize_t n = ::send(FConnFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Fail(std::string("send: ") + std::strerror(errno));
            return false;
        }
        // The socket's buffer is full here, so wait until the client has made room or the stop
        // comes.
        pollfd fds[2] = {{FConnFd, POLLOUT, 0}, {FStopPipe[0], POLLIN, 0}};
        int r = ::poll(fds, 2, MsUntil(deadline));
        if (fds[1].revents)
            return false;
        if (r == 0) {
            Fail("the client took no bytes within " + std::to_string(FStepTimeout.count()) + " ms");
            return false;
        }
    }
    return true;
}

// Only the stop pipe is polled, so running into the timeout is the success: the full pause gives
// true, and a stop cuts it short with false.
bool ScriptedPeer::SleepFor(Ms duration)
{
    pollfd fd{FStopPipe[0], POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(duration.count())) == 0;
}

void ScriptedPeer::Drain()
{
    // Bounded by the peer's destruction, which signals the stop pipe.
    while (FConnFd >= 0) {
        ReadResult r = ReadMore(Clock::now() + std::chrono::hours(1));
        if (r == ReadResult::Ok) {
            // FReceived already has these bytes and no step is left to consume them.
            FPending.clear();
            continue;
        }
        if (r == ReadResult::TimedOut)
            continue;
        break;
    }
}

// Finishing is not enough for true: no error may have been recorded either. A timeout adds an
// error of its own, so ErrorText can say which step the script hangs in, and later calls return
// false too.
bool ScriptedPeer::Wait(Ms timeout)
{
    std::unique_lock lock(FMutex);
    if (!FStarted) {
        FErrors.push_back("Wait: the script was never started");
        return false;
    }
    if (!FDoneCv.wait_for(lock, timeout, [this] { return FFinished; })) {
        std::string where = FCurrentStep < FSteps.size()
                                ? "step " + std::to_string(FCurrentStep + 1) + " (" + Describe(FSteps[FCurrentStep].Kind) + ")"
                                : "the end";
        FErrors.push_back("the script did not finish within " + std::to_string(timeout.count()) + " ms; it is at " + where);
        return false;
    }
    return FErrors.empty();
}

bool ScriptedPeer::Finished() const
{
    std::lock_guard lock(FMutex);
    return FFinished;
}

// Returns a copy made under the lock, since the script's thread may still be appending.
std::string ScriptedPeer::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

std::vector<std::string> ScriptedPeer::Lines() const
{
    std::lock_guard lock(FMutex);
    return FLines;
}

std::vector<std::string> ScriptedPeer::Captures() const
{
    std::lock_guard lock(FMutex);
    return FCaptures;
}

std::vector<std::string> ScriptedPeer::Errors() const
{
    std::lock_guard lock(FMutex);
    return FErrors;
}

std::string ScriptedPeer::ErrorText() const
{
    std::lock_guard lock(FMutex);
    std::string text;
    // The line break goes in only once there is text, so errors "a" and "b" give "a\nb" with none
    // at either end.
    for (const auto& e : FErrors)
        text += (text.empty() ? "" : "\n") + e;
    return text.empty() ? "no peer errors" : text;
}

int ScriptedPeer::Connections() const
{
    std::lock_guard lock(FMutex);
    return FConnections;
}
