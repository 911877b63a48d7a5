// Asynchronous host lookups. The worker thread owns copies of everything it
// uses and only posts its result; the request table, the caller's buffer and
// the window are touched on the pump's thread alone. So a cancelled lookup, or
// one whose window is gone, can finish whenever it likes without effect.
#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/winsock.h>

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qx {

namespace ws {

namespace {

struct TLookup {
    HWND Window;
    uint32_t Msg;
    char* Buf;
    int BufLen;
    std::string Name;
};

// Pump thread only; never destroyed, as completions may arrive at exit.
struct TLookups {
    std::unordered_map<uint32_t, TLookup> Pending;
    uint32_t Next = 1;
    Resolver Custom;
};

TLookups& Lookups()
{
    static TLookups* lookups = new TLookups;
    return *lookups;
}

bool SystemResolve(const std::string& name, uint32_t& addr)
{
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (addrinfo* p = found; p; p = p->ai_next)
        if (p->ai_family == AF_INET && p->ai_addr) {
            addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            ok = true;
            break;
        }
    ::freeaddrinfo(found);
    return ok;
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

void Complete(uint32_t handle, bool found, uint32_t addr)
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
    if (found) {
        error = 0;
        WriteHostEntry(req.Buf, req.BufLen, req.Name, addr);
    }
    SendMessage(req.Window, req.Msg, handle, static_cast<uint32_t>(error) << 16);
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
    TLookups& l = Lookups();
    uint32_t handle = l.Next++;
    if (l.Next == 0)
        l.Next = 1;
    Resolver resolve = l.Custom ? l.Custom : Resolver(SystemResolve);
    std::string what = name;
    try {
        std::thread([handle, resolve = std::move(resolve), what] {
            uint32_t addr = 0;
            bool found = false;
            try {
                found = resolve(what, addr);
            } catch (...) {
                found = false;
            }
            EventCore().Post([handle, found, addr] { Complete(handle, found, addr); });
        }).detach();
    } catch (const std::system_error&) {
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    l.Pending.emplace(handle, TLookup{window, msg, buf, buflen, std::move(what)});
    return handle;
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

void SetResolver(Resolver resolver) { Lookups().Custom = std::move(resolver); }

} // namespace ws

} // namespace qx
