#pragma once
/// @file
/// The part of Windows Sockets 1.1 that the socket component uses, on POSIX.
/// Same observable shapes: small integer socket handles, SOCKET_ERROR
/// results, a last-error number in Winsock numbering, and asynchronous
/// notifications posted to message windows (event in the low 16 bits of
/// LParam, error in the high 16 bits).
#include <qxnntp/platform/messagewindow.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The POSIX header defines INADDR_NONE, and in optimised builds htons and
// friends, as macros, which would rewrite the names below. Including it here
// first and undoing those macros lets a file use both headers in any order.
#include <netinet/in.h>

namespace qx {
#undef INADDR_NONE
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace ws {

/// A socket handle: a small integer, 1 to 65534 for a live socket.
using SOCKET = uint32_t;
/// What socket() and accept() return when they fail.
constexpr SOCKET INVALID_SOCKET = ~0u;
/// What the other calls return when they fail; WSAGetLastError() tells why.
constexpr int SOCKET_ERROR = -1;
/// What inet_addr() returns for a text that is no dotted IPv4 address.
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;

/// The IPv4 address family, in Winsock numbering.
constexpr int AF_INET_ = 2;
/// The IPv6 address family, in Winsock numbering (not the POSIX value).
constexpr int AF_INET6_ = 23;
/// The stream socket type, the only one socket() makes.
constexpr int SOCK_STREAM_ = 1;
/// The TCP protocol number.
constexpr int IPPROTO_TCP_ = 6;
/// The flag of recv() that reads bytes without taking them.
constexpr int MSG_PEEK_ = 2;

/// The events that WSAAsyncSelect() requests and its notifications carry in
/// the low 16 bits of LParam: data to read, room to write, urgent data
/// (never posted), a connection to accept, the end of a connect, and the
/// peer's close.
///@{
constexpr uint32_t FD_READ = 1, FD_WRITE = 2, FD_OOB = 4, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32;
///@}

/// Error numbers that users see.
///@{
constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
              WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
              WSAENOTSOCK = 10038, WSAEMSGSIZE = 10040, WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049,
              WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAECONNABORTED = 10053, WSAECONNRESET = 10054,
              WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057, WSAESHUTDOWN = 10058,
              WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAEHOSTUNREACH = 10065, WSANOTINITIALISED = 10093,
              WSAHOST_NOT_FOUND = 11001;
///@}
/// Further Winsock error numbers, which ErrorFromErrno() and the calls below
/// may give.
///@{
constexpr int WSAEDESTADDRREQ = 10039, WSAEPROTOTYPE = 10041, WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043,
              WSAESOCKTNOSUPPORT = 10044, WSAEOPNOTSUPP = 10045, WSAEAFNOSUPPORT = 10047, WSAENETRESET = 10052,
              WSAELOOP = 10062, WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064, WSAVERNOTSUPPORTED = 10092;
///@}

/// The Winsock number for a POSIX errno value (0 for 0). An errno without a
/// Winsock counterpart follows Winsock's own scheme, 10000 plus the number,
/// where that number is one of the classic ones that Winsock copied (below
/// 35); any other becomes WSAEINVAL.
int ErrorFromErrno(int err);

/// IPv4 socket address: family, port (network order), address (network
/// order), 8 zero bytes.
struct sockaddr_in_ {
    /// The address family: AF_INET_.
    uint16_t sin_family;
    /// The port, in network order.
    uint16_t sin_port;
    /// The address, in network order.
    uint32_t sin_addr;
    /// Zero bytes, to the size of the platform's record.
    uint8_t sin_zero[8];
};

/// IPv6 socket address: family, port (network order), flow information,
/// address (network order), scope (interface) id.
struct sockaddr_in6_ {
    /// The address family: AF_INET6_.
    uint16_t sin6_family;
    /// The port, in network order.
    uint16_t sin6_port;
    /// The flow information (0 for the component's connects).
    uint32_t sin6_flowinfo;
    /// The address, in network order.
    uint8_t sin6_addr[16];
    /// The interface of a link-local address; 0 for any other.
    uint32_t sin6_scope_id;
};

/// One address of a host: family AF_INET_ (the first 4 bytes of Bytes
/// used) or AF_INET6_ (all 16), network order, and the scope id of a
/// link-local IPv6 address.
struct THostAddress {
    /// AF_INET_ or AF_INET6_.
    int Family = AF_INET_;
    /// The address in network order; an IPv4 one in the first 4 bytes, the
    /// rest zero.
    uint8_t Bytes[16] = {};
    /// The interface of a link-local IPv6 address; 0 for any other.
    uint32_t ScopeId = 0;

    /// The IPv4 address in network order (0 for an IPv6 one).
    uint32_t V4() const;
    /// An IPv4 address given in network order.
    static THostAddress FromV4(uint32_t addrNetworkOrder);
    /// The numeric text: "127.0.0.1", "::1" (no brackets).
    std::string Text() const;
    /// Equal when family, bytes and scope id are.
    bool operator==(const THostAddress&) const = default;
};

/// A numeric address text: dotted IPv4 ("127.0.0.1"), or IPv6 with or
/// without brackets ("::1", "[::1]", "fe80::1%lo"); false for anything else,
/// names included. Nothing is looked up.
bool ParseNumericAddress(const std::string& text, THostAddress& out);

/// The socket layer's start-up record, filled by WSAStartup().
struct WSAData {
    /// The version in use: 0x0101.
    uint16_t wVersion;
    /// The highest version supported: 0x0101.
    uint16_t wHighVersion;
    /// "Linux sockets 1.1", zero-terminated.
    char szDescription[257];
    /// "Running", zero-terminated.
    char szSystemStatus[129];
    /// The most sockets there can be at once (the number of handles).
    uint16_t iMaxSockets;
    /// 0: there are no datagram sockets.
    uint16_t iMaxUdpDg;
};

/// Version 1.1 (0x0101) or higher is accepted, and 1.1 is what is given:
/// wVersion and wHighVersion 0x0101, description "Linux sockets 1.1", status
/// "Running". Returns 0 or the error number. Each start-up needs a clean-up;
/// the socket calls themselves do not check for a start-up.
///
/// The error numbers: WSAVERNOTSUPPORTED for a version below 1.1,
/// WSAEFAULT for a null data.
int WSAStartup(uint16_t version, WSAData* data);
/// Ends one start-up: 0, or SOCKET_ERROR with WSANOTINITIALISED when there
/// is none left to end. Sockets stay open.
int WSACleanup();
/// The last error of the calling thread; a call that succeeds leaves it.
int WSAGetLastError();
/// Sets the calling thread's last error; tests use it to hand a chosen number
/// to the code that reads it after a failed call.
void WSASetLastError(int error);

/// @name Sockets
/// Sockets are TCP streams over IPv4 (AF_INET_) or IPv6 (AF_INET6_), blocking until WSAAsyncSelect. Handles are
/// small integers (1 to 65534, handed out in turn, so a closed handle is not
/// soon given again); a closed or unknown handle fails with WSAENOTSOCK.
/// Our sockets do not delay small writes (TCP_NODELAY), are closed on exec,
/// and never raise SIGPIPE. After each receive that consumed data the socket
/// is told to acknowledge at once again (TCP_QUICKACK), so a server that
/// writes an answer in two pieces is not held up by delayed acknowledgement.
/// A non-blocking connect fails with WSAEWOULDBLOCK while it is in progress.
/// A send on a socket that has no connection (never connected, its connect
/// failed, listening) fails with WSAENOTCONN.
/// These calls may be used from any thread; WSAAsyncSelect and the sockets it
/// serves belong to the pump's thread.
///
/// A call that fails returns SOCKET_ERROR (socket() and accept():
/// INVALID_SOCKET) and leaves the reason in WSAGetLastError().
///@{

/// Makes a TCP socket of family af (AF_INET_ or AF_INET6_), type
/// SOCK_STREAM_, protocol 0 or IPPROTO_TCP_.
///
/// On failure the reason is WSAEAFNOSUPPORT, WSAESOCKTNOSUPPORT or
/// WSAEPROTONOSUPPORT for arguments it does not make, WSAEMFILE when no
/// handle is free, or the platform's.
SOCKET socket(int af, int type, int protocol);
/// Closes s and withdraws its requests; a notification still queued for it
/// is never delivered. Returns 0, or SOCKET_ERROR (WSAENOTSOCK for a handle
/// that is not open; the handle is freed even when the close itself
/// reports an error).
int closesocket(SOCKET s);
/// Connects s to the IPv4 address addr (len at least its size).
///
/// On a non-blocking socket (after WSAAsyncSelect()) it returns
/// SOCKET_ERROR with WSAEWOULDBLOCK while the connect is in progress, and
/// FD_CONNECT tells the outcome. Other failures: WSAEFAULT for a short
/// len, WSAEAFNOSUPPORT for another family, and the platform's reason
/// (WSAECONNREFUSED, ...).
int connect(SOCKET s, const sockaddr_in_* addr, int len);
/// The same for an IPv6 socket.
int connect(SOCKET s, const sockaddr_in6_* addr, int len);
/// Sends up to len bytes of buf; returns the number taken, or SOCKET_ERROR.
///
/// A send that would block fails with WSAEWOULDBLOCK and re-enables
/// FD_WRITE; one on a socket that has no connection fails with WSAENOTCONN.
int send(SOCKET s, const char* buf, int len, int flags);
/// Receives up to len bytes into buf (with MSG_PEEK_ without taking them);
/// returns the number read, 0 once the peer has closed and nothing is left,
/// or SOCKET_ERROR (WSAEWOULDBLOCK when a non-blocking socket has nothing).
///
/// A receive that is not a peek re-enables FD_READ.
int recv(SOCKET s, char* buf, int len, int flags);
/// Takes a connection from the listening socket s; returns its new socket,
/// blocking or not as s is, or INVALID_SOCKET with the reason.
///
/// The peer's address goes to addr when it and *len are large enough; an
/// IPv6 peer has no IPv4 form, and its address is left 0. Re-enables
/// FD_ACCEPT.
SOCKET accept(SOCKET s, sockaddr_in_* addr, int* len);
/// Binds s to the IPv4 address addr; returns 0 or SOCKET_ERROR (WSAEFAULT
/// for a short len, WSAEAFNOSUPPORT for another family, the platform's
/// reason).
int bind(SOCKET s, const sockaddr_in_* addr, int len);
/// Makes s a listening socket with room for backlog waiting connections;
/// returns 0 or SOCKET_ERROR.
int listen(SOCKET s, int backlog);
/// The IPv4 address s is bound to, into addr (*len at least its size, set
/// to it); returns 0 or SOCKET_ERROR (WSAEFAULT when addr or len is short).
int getsockname(SOCKET s, sockaddr_in_* addr, int* len);
///@}
/// Only the dotted-decimal form "a.b.c.d" (each part 0-255, no leading zeros);
/// anything else, the empty text included, gives INADDR_NONE.
///
/// The result is in network order.
uint32_t inet_addr(const char* text);
/// A 16-bit value from host to network order.
uint16_t htons(uint16_t v);
/// A 16-bit value from network to host order.
uint16_t ntohs(uint16_t v);

/// Requests notifications for s as messages to window (WParam = s); 0
/// withdraws every request, and a new call replaces the previous one. Makes
/// the socket non-blocking. Each requested event is posted once when it holds
/// (at once if it already does) and again only after the call that re-enables
/// it: FD_READ after a recv that is not a peek, FD_WRITE after a send that
/// would block, FD_ACCEPT after an accept. FD_CONNECT carries the connect's
/// error; FD_CLOSE comes once the peer has closed and no data is left to read,
/// with the error of a reset connection. On a socket that is not connected,
/// FD_WRITE comes after the connect when FD_CONNECT is requested with it, and
/// at once otherwise (its send then fails), so that a wait never hangs on it.
/// FD_OOB is never posted. A notification still queued when the request is
/// replaced or withdrawn, or the socket closed, is never delivered.
/// FD_WRITE on a broken connection carries its error: the socket's pending
/// error, else that of the last send when it failed other than with
/// WSAEWOULDBLOCK (until a send succeeds or a connect starts), else
/// WSAECONNRESET for a connection hung up both ways. So a writer is never
/// told "writable" again and again for sends that cannot succeed.
int WSAAsyncSelect(SOCKET s, HWND window, uint32_t msg, uint32_t events);

/// Starts a lookup on a worker thread (pump thread only); on completion posts
/// msg to window with WParam = the returned handle and the error in the high
/// 16 bits of LParam (0 or WSAHOST_NOT_FOUND). On success buf holds a host
/// entry (see HostEntryFirstAddress). Returns 0 when no lookup could be
/// started (buf shorter than kHostEntryMinSize, no live window, no thread).
/// The empty name is never found.
/// buf is written on the pump's thread, just before the completion is
/// delivered, and only while the window lives.
uint32_t WSAAsyncGetHostByName(HWND window, uint32_t msg, const char* name, char* buf, int buflen);
/// Abandons a lookup: its completion is never posted and buf is never written.
int WSACancelAsyncRequest(uint32_t handle);

/// Starts a lookup of every address of name (pump thread only), IPv6 and
/// IPv4 (getaddrinfo with AF_UNSPEC, in its order, which follows RFC 6724's
/// preferences), on a worker thread. Completion is posted as for
/// WSAAsyncGetHostByName; on success *result holds the addresses (never
/// empty), written on the pump's thread just before the completion is
/// delivered, and only while the window lives. Returns 0 when no lookup
/// could be started. WSACancelAsyncRequest abandons it like the other.
uint32_t WSAAsyncGetAddrInfo(HWND window, uint32_t msg, const char* name, std::vector<THostAddress>* result);

/// Host entry layout in buf: 16-bit address family (2), 16-bit address
/// length (4), 32-bit number of addresses (1), the addresses (4 bytes each,
/// network order), then the name looked up, null-terminated, cut to fit.
constexpr int kHostEntryMinSize = 13;
/// The first IPv4 address (network order) of the host entry in buf.
uint32_t HostEntryFirstAddress(const char* buf);

/// Seam for tests: replaces the resolver the lookups run (on the worker
/// thread); nullptr restores getaddrinfo. Return false for "not found".
/// This form answers one IPv4 address.
using Resolver = std::function<bool(const std::string& name, uint32_t& addrNetworkOrder)>;
/// Installs resolver for the lookups started from now on; nullptr restores
/// getaddrinfo. It replaces an AddressResolver set before.
void SetResolver(Resolver resolver);
/// The same seam for a list of addresses in the order they are to be tried
/// (an empty list counts as "not found"). WSAAsyncGetHostByName takes the
/// IPv4 ones of the list.
using AddressResolver = std::function<bool(const std::string& name, std::vector<THostAddress>& addresses)>;
/// Installs resolver as SetResolver() does, for the list form.
void SetAddressResolver(AddressResolver resolver);

/// The POSIX descriptor behind a handle (-1 when none), for the pump's waits.
int SocketFd(SOCKET s);

} // namespace ws

} // namespace qx
