#pragma once
// Internal to the socket service stand-in: the table from handles to
// descriptors, and the state that WSAAsyncSelect keeps for each socket.
#include <qxnntp/platform/winsock.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

namespace ws::detail {

// The highest handle; 65535 stays free because callers keep handles in 16
// bits and use 65535 for "no socket".
constexpr SOCKET kMaxHandle = 65534;

enum class TPhase { Fresh, Connecting, Connected, Failed, Listening };

struct TAsyncState {
    HWND Window = 0;
    uint32_t Msg = 0;
    uint32_t Requested = 0;  // what the last WSAAsyncSelect asked for
    uint32_t Armed = 0;      // requested and not posted since last re-enabled
    uint64_t WatchId = 0;
    short WatchEvents = 0;
    bool CloseDeferred = false; // peer closed, data still unread
};

// How long a socket counts as writable on the evidence of a send accepted
// whole or a poll, without asking the kernel again.
constexpr int64_t kWritableForNs = 1000000;

struct TSlot {
    int Fd = -1;
    bool NonBlocking = false;
    TPhase Phase = TPhase::Fresh;
    int ConnectError = 0;      // Winsock number, once Phase is Failed
    uint64_t Generation = 0;   // changes with every request and every socket
    TAsyncState Async;
    // Until then (pump clock, ns) the socket counts as writable: a send was
    // accepted whole or a poll said so. Cleared by a send that would block,
    // a short send and a failed one.
    int64_t WritableUntilNs = 0;
    // Winsock number of the last send when it failed for good (not "would
    // block"): the connection is broken, and FD_WRITE carries it until a
    // send succeeds or a connect starts.
    int SendError = 0;
    // The last receive found nothing to take ("would block").
    bool RecvFoundNothing = false;
};

struct TSocketTable {
    std::mutex Lock;
    std::vector<std::unique_ptr<TSlot>> Slots; // index = handle
    SOCKET Next = 1;
    uint64_t Generation = 0;
};

// Never destroyed, like the pump's core.
TSocketTable& Sockets();
// With Sockets().Lock held: the slot of s, or nullptr.
TSlot* FindSlot(SOCKET s);

void SetLastErrorFromErrno(int err);

// Async-select hooks, with Sockets().Lock held, on the pump's thread.
void ForgetAsync(TSlot& slot);                  // before the socket closes
void ReenableAsync(SOCKET s, TSlot& slot, uint32_t events);
void ConnectStarted(SOCKET s, TSlot& slot);     // after connect changed Phase

} // namespace ws::detail

} // namespace qx
