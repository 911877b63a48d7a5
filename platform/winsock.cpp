// The plain socket calls of the socket service stand-in. Start-up and errors
// are in wsastartup.cpp, the asynchronous parts in asyncselect.cpp and
// hostlookup.cpp.
#include "socktable.h"

#include <qxnntp/platform/pump.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx {

namespace ws {

namespace detail {

TSocketTable& Sockets()
{
    static TSocketTable* table = new TSocketTable;
    return *table;
}

TSlot* FindSlot(SOCKET s)
{
    auto& slots = Sockets().Slots;
    return s < slots.size() ? slots[s].get() : nullptr;
}

} // namespace detail

using namespace detail;

namespace {

int Fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int FailErrno() { return Fail(ErrorFromErrno(errno)); }

void SetNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Takes the next free handle in turn for fd; INVALID_SOCKET when all are used.
SOCKET AddSlot(int fd, TPhase phase, bool nonBlocking)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    for (SOCKET tries = 0; tries < kMaxHandle; ++tries) {
        SOCKET s = t.Next;
        t.Next = s == kMaxHandle ? 1 : s + 1;
        if (s >= t.Slots.size())
            t.Slots.resize(s + 1);
        if (!t.Slots[s]) {
            auto slot = std::make_unique<TSlot>();
            slot->Fd = fd;
            slot->Phase = phase;
            slot->NonBlocking = nonBlocking;
            slot->Generation = ++t.Generation;
            t.Slots[s] = std::move(slot);
            return s;
        }
    }
    return INVALID_SOCKET;
}

// The descriptor of s, or -1 with WSAENOTSOCK as the last error.
int FdOf(SOCKET s, bool* nonBlocking = nullptr, uint32_t* requested = nullptr)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    TSlot* slot = FindSlot(s);
    if (!slot) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    if (nonBlocking)
        *nonBlocking = slot->NonBlocking;
    if (requested)
        *requested = slot->Async.Requested;
    return slot->Fd;
}

void Reenable(SOCKET s, uint32_t events)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    if (TSlot* slot = FindSlot(s))
        ReenableAsync(s, *slot, events);
}

bool ToPosix(const sockaddr_in_* addr, int len, sockaddr_in& out)
{
    if (!addr || len < static_cast<int>(sizeof(sockaddr_in_))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    if (addr->sin_family != AF_INET_) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = addr->sin_port;
    out.sin_addr.s_addr = addr->sin_addr;
    return true;
}

void FromPosix(const sockaddr_in& in, sockaddr_in_* addr, int* len)
{
    if (!addr || !len || *len < static_cast<int>(sizeof(sockaddr_in_)))
        return;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET_;
    addr->sin_port = in.sin_port;
    addr->sin_addr = in.sin_addr.s_addr;
    *len = sizeof(sockaddr_in_);
}

// A receive this short is a status line or the whole of a short answer.
constexpr ssize_t kShortReceive = 512;

// When our ACK of what has come must go out at once rather than delayed
// (RFC 1122 4.2.3.2 lets us hold it ~40 ms). A server writes a status line
// and the rest of its answer in separate writes, and its Nagle holds each
// small write until the write before it is acknowledged. So: after a short
// receive, which is what such a held write waits on; and after a receive
// that finds nothing when the one before found nothing either, that is when
// the reader has waited a pump pass in vain, which is what a held last write
// of a longer answer looks like. Acknowledging every receive instead would
// let the server send each small write of a bulk answer on its own: LIST of
// 100,000 groups then costs half as much again.
bool AckAtOnce(SOCKET s, int fd, ssize_t n, int err)
{
    const bool nothing = n < 0 && (err == EAGAIN || err == EWOULDBLOCK);
    if (n < 0 && !nothing)
        return false;
    bool waitedInVain = false;
    {
        TSocketTable& t = Sockets();
        std::lock_guard<std::mutex> lock(t.Lock);
        if (TSlot* slot = FindSlot(s); slot && slot->Fd == fd) {
            waitedInVain = nothing && slot->RecvFoundNothing;
            slot->RecvFoundNothing = nothing;
        }
    }
    return (n > 0 && n < kShortReceive) || waitedInVain;
}

// Sends the pending ACK now, then returns to delayed ACKs, which let a bulk
// answer come in full segments.
void QuickAck(int fd)
{
    int on = 1, off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
}

} // namespace

SOCKET socket(int af, int type, int protocol)
{
    if (af != AF_INET_ && af != AF_INET6_)
        return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM_)
        return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    if (protocol != 0 && protocol != IPPROTO_TCP_)
        return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    int fd = ::socket(af == AF_INET6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return FailErrno(), INVALID_SOCKET;
    SetNoDelay(fd);
    SOCKET s = AddSlot(fd, TPhase::Fresh, false);
    if (s == INVALID_SOCKET) {
        ::close(fd);
        Fail(WSAEMFILE);
    }
    return s;
}

int closesocket(SOCKET s)
{
    int fd;
    {
        TSocketTable& t = Sockets();
        std::lock_guard<std::mutex> lock(t.Lock);
        TSlot* slot = FindSlot(s);
        if (!slot)
            return Fail(WSAENOTSOCK);
        ForgetAsync(*slot);
        fd = slot->Fd;
        t.Slots[s].reset();
    }
    // The descriptor is released even when close reports an error.
    return ::close(fd) == 0 || errno == EINTR ? 0 : FailErrno();
}

namespace {

int ConnectTo(SOCKET s, const sockaddr* to, socklen_t toLen)
{
    int fd = FdOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    int r = ::connect(fd, to, toLen);
    int err = r == 0 ? 0 : errno;
    {
        TSocketTable& t = Sockets();
        std::lock_guard<std::mutex> lock(t.Lock);
        if (TSlot* slot = FindSlot(s); slot && slot->Fd == fd) {
            // A new connection: nothing is known of its sending yet.
            slot->SendError = 0;
            slot->WritableUntilNs = 0;
            if (r == 0)
                slot->Phase = TPhase::Connected;
            else if (err == EINPROGRESS)
                slot->Phase = TPhase::Connecting;
            else if (err != EALREADY && err != EISCONN && err != EINTR && slot->Phase != TPhase::Connected) {
                slot->Phase = TPhase::Failed;
                slot->ConnectError = ErrorFromErrno(err);
            }
            ConnectStarted(s, *slot);
        }
    }
    return r == 0 ? 0 : Fail(ErrorFromErrno(err));
}

} // namespace

int connect(SOCKET s, const sockaddr_in_* addr, int len)
{
    sockaddr_in to;
    if (!ToPosix(addr, len, to))
        return SOCKET_ERROR;
    return ConnectTo(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int connect(SOCKET s, const sockaddr_in6_* addr, int len)
{
    if (!addr || len < static_cast<int>(sizeof(sockaddr_in6_)))
        return Fail(WSAEFAULT);
    if (addr->sin6_family != AF_INET6_)
        return Fail(WSAEAFNOSUPPORT);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = addr->sin6_port;
    to.sin6_flowinfo = addr->sin6_flowinfo;
    std::memcpy(&to.sin6_addr, addr->sin6_addr, 16);
    to.sin6_scope_id = addr->sin6_scope_id;
    return ConnectTo(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int send(SOCKET s, const char* buf, int len, int flags)
{
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    uint32_t requested = 0;
    int fd = FdOf(s, nullptr, &requested);
    if (fd < 0)
        return SOCKET_ERROR;
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL | (flags & MSG_OOB));
    const int err = n < 0 ? errno : 0;
    const bool wouldBlock = err == EAGAIN || err == EWOULDBLOCK;
    int error = ErrorFromErrno(err);
    if (len > 0 || n < 0) {
        // What this send shows of the socket, for the next FD_WRITE: taken
        // as writable for a while after a send accepted whole, asked again
        // after anything else, and broken after a failure other than
        // "would block" (EINTR is neither: nothing is known).
        TSocketTable& t = Sockets();
        std::lock_guard<std::mutex> lock(t.Lock);
        if (TSlot* slot = FindSlot(s); slot && slot->Fd == fd && err != EINTR) {
            // The kernel gives EPIPE also for a socket that never had a
            // connection (never connected, its connect failed, listening);
            // Winsock calls that "not connected". On a connected socket it
            // stays a send after the connection was shut down.
            if (err == EPIPE && slot->Phase != TPhase::Connected)
                error = WSAENOTCONN;
            slot->WritableUntilNs = n == len ? TEventCore::NowNs() + kWritableForNs : 0;
            slot->SendError = n >= 0 || wouldBlock ? 0 : error;
            if (wouldBlock && (requested & FD_WRITE))
                ReenableAsync(s, *slot, FD_WRITE);
        }
    }
    if (n >= 0)
        return static_cast<int>(n);
    return Fail(error);
}

int recv(SOCKET s, char* buf, int len, int flags)
{
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    uint32_t requested = 0;
    int fd = FdOf(s, nullptr, &requested);
    if (fd < 0)
        return SOCKET_ERROR;
    const bool peek = (flags & MSG_PEEK_) != 0;
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), (peek ? MSG_PEEK : 0) | (flags & MSG_OOB));
    int err = errno;
    if (!peek) {
        if (AckAtOnce(s, fd, n, err))
            QuickAck(fd);
        if (requested & (FD_READ | FD_CLOSE))
            Reenable(s, FD_READ);
    }
    if (n >= 0)
        return static_cast<int>(n);
    return Fail(ErrorFromErrno(err));
}

SOCKET accept(SOCKET s, sockaddr_in_* addr, int* len)
{
    bool nonBlocking = false;
    uint32_t requested = 0;
    int fd = FdOf(s, &nonBlocking, &requested);
    if (fd < 0)
        return INVALID_SOCKET;
    sockaddr_storage peerAny{};
    socklen_t peerLen = sizeof peerAny;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peerAny), &peerLen, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    int err = errno;
    if (requested & FD_ACCEPT)
        Reenable(s, FD_ACCEPT);
    if (c < 0)
        return Fail(ErrorFromErrno(err)), INVALID_SOCKET;
    SetNoDelay(c);
    SOCKET a = AddSlot(c, TPhase::Connected, nonBlocking);
    if (a == INVALID_SOCKET) {
        ::close(c);
        return Fail(WSAEMFILE), INVALID_SOCKET;
    }
    // An IPv6 peer has no IPv4 form: its address is left zero.
    sockaddr_in peer{};
    if (peerAny.ss_family == AF_INET)
        std::memcpy(&peer, &peerAny, sizeof peer);
    peer.sin_family = AF_INET;
    FromPosix(peer, addr, len);
    return a;
}

int bind(SOCKET s, const sockaddr_in_* addr, int len)
{
    sockaddr_in at;
    if (!ToPosix(addr, len, at))
        return SOCKET_ERROR;
    int fd = FdOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 ? 0 : FailErrno();
}

int listen(SOCKET s, int backlog)
{
    int fd = FdOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    if (::listen(fd, backlog) != 0)
        return FailErrno();
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    if (TSlot* slot = FindSlot(s))
        slot->Phase = TPhase::Listening;
    return 0;
}

int getsockname(SOCKET s, sockaddr_in_* addr, int* len)
{
    if (!addr || !len || *len < static_cast<int>(sizeof(sockaddr_in_)))
        return Fail(WSAEFAULT);
    int fd = FdOf(s);
    if (fd < 0)
        return SOCKET_ERROR;
    sockaddr_in at{};
    socklen_t atLen = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &atLen) != 0)
        return FailErrno();
    FromPosix(at, addr, len);
    return 0;
}

uint32_t inet_addr(const char* text)
{
    in_addr a;
    // inet_pton takes exactly four decimal parts, each 0-255, no leading zeros.
    if (!text || ::inet_pton(AF_INET, text, &a) != 1)
        return INADDR_NONE;
    return a.s_addr;
}

uint16_t htons(uint16_t v) { return ::htons(v); }

uint16_t ntohs(uint16_t v) { return ::ntohs(v); }

int SocketFd(SOCKET s)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    TSlot* slot = FindSlot(s);
    return slot ? slot->Fd : -1;
}

} // namespace ws

} // namespace qx
