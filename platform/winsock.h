#pragma once
// The part of Windows Sockets 1.1 that the socket component uses, on POSIX.
// Same observable shapes: small integer socket handles, SOCKET_ERROR
// results, a last-error number in Winsock numbering, and asynchronous
// notifications posted to message windows (event in the low 16 bits of
// LParam, error in the high 16 bits).
#include "messagewindow.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ws {

using SOCKET = uint32_t;
constexpr SOCKET INVALID_SOCKET = ~0u;
constexpr int SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;

constexpr int AF_INET_ = 2;
constexpr int SOCK_STREAM_ = 1;
constexpr int IPPROTO_TCP_ = 6;
constexpr int MSG_PEEK_ = 2;

constexpr uint32_t FD_READ = 1, FD_WRITE = 2, FD_OOB = 4, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32;

// Error numbers that users see.
constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
              WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
              WSAENOTSOCK = 10038, WSAEMSGSIZE = 10040, WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049,
              WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAECONNABORTED = 10053, WSAECONNRESET = 10054,
              WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057, WSAESHUTDOWN = 10058,
              WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAEHOSTUNREACH = 10065, WSANOTINITIALISED = 10093,
              WSAHOST_NOT_FOUND = 11001;

// IPv4 socket address: family, port (network order), address (network
// order), 8 zero bytes.
struct sockaddr_in_ {
    uint16_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    uint8_t sin_zero[8];
};

struct WSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
};

int WSAStartup(uint16_t version, WSAData* data);
int WSACleanup();
int WSAGetLastError();
// Lets tests make the next calls fail with a chosen number.
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr_in_* addr, int len);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
SOCKET accept(SOCKET s, sockaddr_in_* addr, int* len);
uint32_t inet_addr(const char* text);
uint16_t htons(uint16_t v);

// Requests notifications for s as messages to window; 0 withdraws every
// request. Makes the socket non-blocking.
int WSAAsyncSelect(SOCKET s, HWND window, uint32_t msg, uint32_t events);

// Starts a lookup on a worker thread; on completion posts msg to window with
// WParam = the returned handle and the error in the high 16 bits of LParam.
// On success buf holds a host entry (see HostEntryFirstAddress).
uint32_t WSAAsyncGetHostByName(HWND window, uint32_t msg, const char* name, char* buf, int buflen);
// Abandons a lookup: its completion is never posted and buf is never written.
int WSACancelAsyncRequest(uint32_t handle);
// The first IPv4 address (network order) of the host entry in buf.
uint32_t HostEntryFirstAddress(const char* buf);

// Seam for tests: replaces the resolver the lookups run (on the worker
// thread); nullptr restores getaddrinfo. Return false for "not found".
using Resolver = std::function<bool(const std::string& name, uint32_t& addrNetworkOrder)>;
void SetResolver(Resolver resolver);

// The POSIX descriptor behind a handle (-1 when none), for the pump's waits.
int SocketFd(SOCKET s);

} // namespace ws
