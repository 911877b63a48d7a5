// Asynchronous host lookups. The worker thread owns copies of everything it
// uses and only posts its result; the request table, the caller's buffer and
// the window are touched on the pump's thread alone. So a cancelled lookup, or
// one whose window is gone, can finish whenever it likes without effect.
#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/winsock.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qx {

namespace ws {

namespace {

// A lookup writes either a host entry into Buf (WSAAsyncGetHostByName) or
// the address list into List (WSAAsyncGetAddrInfo).
struct TLookup {
    HWND Window;
    uint32_t Msg;
    char* Buf;
    int BufLen;
    std::vector<THostAddress>* List;
    std::string Name;
};

// Pump thread only; never destroyed, as completions may arrive at exit.
struct TLookups {
    std::unordered_map<uint32_t, TLookup> Pending;
    uint32_t Next = 1;
    AddressResolver Custom;
};

TLookups& Lookups()
{
    static TLookups* lookups = new TLookups;
    return *lookups;
}

bool SystemResolve(const std::string& name, std::vector<THostAddress>& out)
{
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only families this machine has an address of (no IPv6 answers on a
    // host without IPv6).
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    for (addrinfo* p = found; p; p = p->ai_next) {
        THostAddress a;
        if (p->ai_family == AF_INET && p->ai_addr) {
            a = THostAddress::FromV4(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        } else if (p->ai_family == AF_INET6 && p->ai_addr) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
            a.Family = AF_INET6_;
            std::memcpy(a.Bytes, &in6->sin6_addr, 16);
            a.ScopeId = in6->sin6_scope_id;
        } else {
            continue;
        }
        // getaddrinfo repeats an address once per protocol it knows of.
        bool seen = false;
        for (const THostAddress& b : out)
            seen = seen || b == a;
        if (!seen)
            out.push_back(a);
    }
    ::freeaddrinfo(found);
    return !out.empty();
}

void WriteHostEntry(char* buf, int bufLen, const std::string& name, uint32_t addr)
{
    const uint16_t family = AF_INET_, length = 4;
    const uint32_t count = 1;
    std::memcpy(buf, &family, 2);
    std::memcpy(buf + 2, &length, 2);
    std::memcpy(buf + 4, &count, 4);
    std::memcpy(buf + 8, &addr, 4);
    const size_t room = static_cast<size_t>(bufLen) - 13;
    const size_t n = name.size() < room ? name.size() : room;
    std::memcpy(buf + 12, name.data(), n);
    buf[12 + n] = 0;
}

void Complete(uint32_t handle, bool found, std::vector<THostAddress> addresses)
{
    TLookups& l = Lookups();
    auto it = l.Pending.find(handle);
    if (it == l.Pending.end())
        return; // cancelled
    TLookup req = std::move(it->second);
    l.Pending.erase(it);
    if (!IsWindow(req.Window))
        return;
    int error = WSAHOST_NOT_FOUND;
    if (req.List) {
        if (found && !addresses.empty()) {
            error = 0;
            *req.List = std::move(addresses);
        }
    } else {
        // The host entry of this call holds IPv4 addresses only; the first
        // one is what its readers take.
        for (const THostAddress& a : addresses)
            if (found && a.Family == AF_INET_) {
                error = 0;
                WriteHostEntry(req.Buf, req.BufLen, req.Name, a.V4());
                break;
            }
    }
    SendMessage(req.Window, req.Msg, handle, static_cast<uint32_t>(error) << 16);
}

// Starts the worker of a lookup described by req; 0 when none could start.
uint32_t StartLookup(TLookup req)
{
    TLookups& l = Lookups();
    uint32_t handle = l.Next++;
    if (l.Next == 0)
        l.Next = 1;
    AddressResolver resolve = l.Custom ? l.Custom : AddressResolver(SystemResolve);
    std::string what = req.Name;
    try {
        std::thread([handle, resolve = std::move(resolve), what] {
            std::vector<THostAddress> addresses;
            bool found = false;
            try {
                found = resolve(what, addresses);
            } catch (...) {
                found = false;
            }
            EventCore().Post([handle, found, addresses = std::move(addresses)]() mutable {
                Complete(handle, found, std::move(addresses));
            });
        }).detach();
    } catch (const std::system_error&) {
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    l.Pending.emplace(handle, std::move(req));
    return handle;
}

} // namespace

uint32_t WSAAsyncGetHostByName(HWND window, uint32_t msg, const char* name, char* buf, int buflen)
{
    if (!name || !buf) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    if (buflen < kHostEntryMinSize) {
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    if (!IsWindow(window)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    return StartLookup(TLookup{window, msg, buf, buflen, nullptr, name});
}

uint32_t WSAAsyncGetAddrInfo(HWND window, uint32_t msg, const char* name, std::vector<THostAddress>* result)
{
    if (!name || !result) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    if (!IsWindow(window)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    return StartLookup(TLookup{window, msg, nullptr, 0, result, name});
}

int WSACancelAsyncRequest(uint32_t handle)
{
    if (Lookups().Pending.erase(handle) == 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

uint32_t HostEntryFirstAddress(const char* buf)
{
    uint32_t count, addr;
    std::memcpy(&count, buf + 4, 4);
    if (count == 0)
        return INADDR_NONE;
    std::memcpy(&addr, buf + 8, 4);
    return addr;
}

void SetResolver(Resolver resolver)
{
    if (!resolver) {
        Lookups().Custom = nullptr;
        return;
    }
    Lookups().Custom = [resolver = std::move(resolver)](const std::string& name, std::vector<THostAddress>& out) {
        uint32_t addr = 0;
        if (!resolver(name, addr))
            return false;
        out.push_back(THostAddress::FromV4(addr));
        return true;
    };
}

void SetAddressResolver(AddressResolver resolver) { Lookups().Custom = std::move(resolver); }

uint32_t THostAddress::V4() const
{
    uint32_t v = 0;
    if (Family == AF_INET_)
        std::memcpy(&v, Bytes, 4);
    return v;
}

THostAddress THostAddress::FromV4(uint32_t addrNetworkOrder)
{
    THostAddress a;
    a.Family = AF_INET_;
    std::memcpy(a.Bytes, &addrNetworkOrder, 4);
    return a;
}

std::string THostAddress::Text() const
{
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (!::inet_ntop(Family == AF_INET6_ ? AF_INET6 : AF_INET, Bytes, text, INET6_ADDRSTRLEN))
        return {};
    std::string s = text;
    if (Family == AF_INET6_ && ScopeId != 0)
        s.append(1, '%').append(std::to_string(ScopeId));
    return s;
}

bool ParseNumericAddress(const std::string& text, THostAddress& out)
{
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    THostAddress a;
    if (::inet_pton(AF_INET, text.c_str(), a.Bytes) == 1) {
        a.Family = AF_INET_;
        out = a;
        return true;
    }
    std::string v6 = text;
    if (v6.size() >= 2 && v6.front() == '[' && v6.back() == ']')
        v6 = v6.substr(1, v6.size() - 2);
    // A zone ("fe80::1%eth0", or a number) names the interface of a
    // link-local address.
    std::string zone;
    if (const auto pct = v6.find('%'); pct != std::string::npos) {
        zone = v6.substr(pct + 1);
        v6.resize(pct);
        if (zone.empty())
            return false;
    }
    if (v6.find(':') == std::string::npos || ::inet_pton(AF_INET6, v6.c_str(), a.Bytes) != 1)
        return false;
    a.Family = AF_INET6_;
    if (!zone.empty()) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(zone.c_str(), &end, 10);
        a.ScopeId = end && *end == 0 ? static_cast<uint32_t>(n) : ::if_nametoindex(zone.c_str());
        if (a.ScopeId == 0)
            return false;
    }
    out = a;
    return true;
}

} // namespace ws

} // namespace qx
