// Start-up and clean-up of the socket service stand-in, and its errors.
#include "socktable.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qx {

namespace ws {

using namespace detail;

namespace {

// Each thread has its own last error, so a failure on one does not overwrite what another is about
// to read.
thread_local int tLastError = 0;
std::atomic<int> gStartups{0};

int Fail(int error)
{
    tLastError = error;
    return SOCKET_ERROR;
}

// strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
void CopyText(char* to, size_t size, const char* text)
{
    std::strncpy(to, text, size - 1);
    to[size - 1] = 0;
}

} // namespace

void detail::SetLastErrorFromErrno(int err) { tLastError = ErrorFromErrno(err); }

// Several errno values can share one Winsock number, so the mapping cannot be reversed.
int ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A bad descriptor is reported as "not a socket", the same answer as for an unknown handle.
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // Where both names have one value, a second label would be a duplicate case and not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // Winsock reports a non-blocking connect that has just begun as "would block".
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    // Writing after the connection was shut down.
    case EPIPE: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Unlisted values from 1 to 34 are offset, so 2 gives 10002; anything else becomes WSAEINVAL.
    default: return err > 0 && err < 35 ? 10000 + err : WSAEINVAL;
    }
}

int WSAStartup(uint16_t version, WSAData* data)
{
    // The major version is in the low byte: 0x0101 is 1.1, 0x0001 is 1.0 and refused, and 0x0002
    // is 2.0 and accepted, though the answer is still 1.1. Errors are returned directly and leave
    // the last error and the count unchanged.
    unsigned major = version & 0xFF, minor = version >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    CopyText(data->szDescription, sizeof data->szDescription, "Linux sockets 1.1");
    CopyText(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = static_cast<uint16_t>(kMaxHandle);
    data->iMaxUdpDg = 0;
    ++gStartups;
    return 0;
}

int WSACleanup()
{
    int n = gStartups.load();
    // A failed exchange reloads n, so the loop retries with the current count and never takes it
    // below zero. Afterwards n is the count before this call: 1 means success, 0 means there was
    // no start-up left to undo.
    while (n > 0 && !gStartups.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? 0 : Fail(WSANOTINITIALISED);
}

int WSAGetLastError() { return tLastError; }

void WSASetLastError(int error) { tLastError = error; }

} // namespace ws

} // namespace qx
