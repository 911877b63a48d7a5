// WSAAsyncSelect on the pump's watches. Each socket with a request has at most
// one watch, waiting only for what its armed events need, so a socket that is
// ready for something nobody asked about never keeps the pump busy.
//
// Every posted notification carries the socket's request generation; a new
// request, a withdrawal and a close all change it, so a notification that was
// queued for an earlier request is dropped at delivery.
#include <qxnntp/platform/pump.h>
#include "socktable.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace qx {

namespace ws {

using namespace detail;

namespace {

constexpr uint32_t kSupported = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// Whether s still has the request of that generation.
bool Current(SOCKET s, uint64_t generation)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    TSlot* slot = FindSlot(s);
    return slot && slot->Generation == generation;
}

void Notify(SOCKET s, TSlot& slot, uint32_t event, int error)
{
    const uint64_t generation = slot.Generation;
    const HWND window = slot.Async.Window;
    const uint32_t msg = slot.Async.Msg;
    const uint32_t lParam = (static_cast<uint32_t>(error) << 16) | event;
    slot.Async.Armed &= ~event;
    EventCore().Post([=] {
        if (Current(s, generation))
            SendMessage(window, msg, s, lParam);
    });
}

int TakeSocketError(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    return ErrorFromErrno(err);
}

// The error that FD_WRITE carries. A broken connection stays writable to
// poll (every send fails at once), so without its error a writer would be
// told to send again and again: the error is the pending one, else the
// failure of the last send, else, for a connection hung up on both sides,
// a reset.
int WriteError(TSlot& slot, short revents, int broken)
{
    if (broken)
        return broken;
    if (revents & POLLERR)
        if (int error = TakeSocketError(slot.Fd))
            return error;
    if (slot.SendError)
        return slot.SendError;
    if (slot.Phase == TPhase::Connected && (revents & POLLHUP))
        return WSAECONNRESET;
    return 0;
}

short WatchMask(const TSlot& slot)
{
    const uint32_t armed = slot.Async.Armed;
    if (!armed)
        return 0;
    switch (slot.Phase) {
    case TPhase::Connecting:
        // Nothing but the end of the connect can happen now.
        return POLLOUT;
    case TPhase::Listening:
        return armed & FD_ACCEPT ? POLLIN : 0;
    case TPhase::Connected: {
        short mask = 0;
        if (armed & FD_WRITE)
            mask |= POLLOUT;
        if (armed & FD_READ)
            mask |= POLLIN;
        if ((armed & FD_CLOSE) && !slot.Async.CloseDeferred)
            mask |= POLLRDHUP;
        return mask;
    }
    case TPhase::Fresh:
        return (armed & FD_WRITE) && !(armed & FD_CONNECT) ? POLLOUT : 0;
    case TPhase::Failed:
        return 0;
    }
    return 0;
}

// Posts every armed event that holds, given what poll reported.
void Evaluate(SOCKET s, TSlot& slot, short revents)
{
    TAsyncState& a = slot.Async;
    int broken = 0;
    if (slot.Phase == TPhase::Connecting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        int error = TakeSocketError(slot.Fd);
        slot.Phase = error ? TPhase::Failed : TPhase::Connected;
        slot.ConnectError = error;
        if (slot.Phase == TPhase::Connected)
            revents |= POLLOUT; // what a fresh connection is; read and close are seen below
    }
    if ((a.Armed & FD_CONNECT) && (slot.Phase == TPhase::Connected || slot.Phase == TPhase::Failed))
        Notify(s, slot, FD_CONNECT, slot.Phase == TPhase::Failed ? slot.ConnectError : 0);
    if ((a.Armed & FD_ACCEPT) && slot.Phase == TPhase::Listening && (revents & POLLIN))
        Notify(s, slot, FD_ACCEPT, 0);
    if ((a.Armed & (FD_READ | FD_CLOSE)) && slot.Phase == TPhase::Connected &&
        (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
        char c;
        ssize_t n = ::recv(slot.Fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        int err = n < 0 ? errno : 0;
        if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
            broken = ErrorFromErrno(err); // the peek has taken the error from the socket
        if (n > 0) {
            if (a.Armed & FD_READ)
                Notify(s, slot, FD_READ, 0);
            if ((a.Armed & FD_CLOSE) && (revents & (POLLRDHUP | POLLHUP)))
                a.CloseDeferred = true; // told once the data has been read
        } else if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
            // End of stream or a broken connection.
            if (a.Armed & FD_CLOSE)
                Notify(s, slot, FD_CLOSE, ErrorFromErrno(err));
            else if ((a.Armed & FD_READ) && !(a.Requested & FD_CLOSE))
                Notify(s, slot, FD_READ, 0); // the reader's recv finds the end
        }
    }
    if (a.Armed & FD_WRITE) {
        if (slot.Phase == TPhase::Failed)
            Notify(s, slot, FD_WRITE, slot.ConnectError);
        // On a socket never connected, FD_WRITE waits for a connect when
        // FD_CONNECT was asked for too; alone, it is posted so that the send
        // fails at once instead of a wait hanging.
        else if ((slot.Phase == TPhase::Connected || (slot.Phase == TPhase::Fresh && !(a.Armed & FD_CONNECT))) &&
                 ((revents & (POLLOUT | POLLERR | POLLHUP)) || slot.SendError))
            Notify(s, slot, FD_WRITE, WriteError(slot, revents, broken));
    }
}

void OnWatch(SOCKET s, uint64_t generation, short revents);

// Makes the socket's watch wait for what its armed events need.
void Refresh(SOCKET s, TSlot& slot)
{
    TAsyncState& a = slot.Async;
    const short mask = WatchMask(slot);
    TEventCore& core = EventCore();
    if (mask == 0) {
        if (a.WatchId)
            core.RemoveWatch(a.WatchId);
        a.WatchId = 0;
    } else if (a.WatchId == 0) {
        const uint64_t generation = slot.Generation;
        a.WatchId = core.AddWatch(slot.Fd, mask, [s, generation](short revents) { OnWatch(s, generation, revents); });
    } else if (mask != a.WatchEvents) {
        core.SetWatchEvents(a.WatchId, mask);
    }
    a.WatchEvents = mask;
}

void OnWatch(SOCKET s, uint64_t generation, short revents)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    TSlot* slot = FindSlot(s);
    if (!slot || slot->Generation != generation)
        return; // its watch went with the request
    TAsyncState& a = slot->Async;
    const uint32_t armed = a.Armed;
    const TPhase phase = slot->Phase;
    const bool deferred = a.CloseDeferred;
    Evaluate(s, *slot, revents);
    if (a.Armed == armed && slot->Phase == phase && a.CloseDeferred == deferred && a.WatchId) {
        // Ready for nothing we can report (say, hung up after the close was
        // told): stop watching until a call re-enables an event.
        EventCore().RemoveWatch(a.WatchId);
        a.WatchId = 0;
        return;
    }
    Refresh(s, *slot);
}

} // namespace

void detail::ForgetAsync(TSlot& slot)
{
    if (slot.Async.WatchId)
        EventCore().RemoveWatch(slot.Async.WatchId);
    slot.Async = TAsyncState{};
    slot.Generation = ++Sockets().Generation;
}

void detail::ReenableAsync(SOCKET s, TSlot& slot, uint32_t events)
{
    TAsyncState& a = slot.Async;
    if (!a.Requested)
        return;
    a.Armed |= events & a.Requested;
    if (events & FD_READ)
        a.CloseDeferred = false;
    Refresh(s, slot);
}

void detail::ConnectStarted(SOCKET s, TSlot& slot)
{
    if (!slot.Async.Requested)
        return;
    Evaluate(s, slot, 0);
    Refresh(s, slot);
}

int WSAAsyncSelect(SOCKET s, HWND window, uint32_t msg, uint32_t events)
{
    TSocketTable& t = Sockets();
    std::lock_guard<std::mutex> lock(t.Lock);
    TSlot* slot = FindSlot(s);
    if (!slot) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (events && !IsWindow(window)) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    if (!slot->NonBlocking) {
        int flags = ::fcntl(slot->Fd, F_GETFL);
        if (flags < 0 || ::fcntl(slot->Fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            SetLastErrorFromErrno(errno);
            return SOCKET_ERROR;
        }
        slot->NonBlocking = true;
    }
    ForgetAsync(*slot);
    events &= kSupported;
    if (!events)
        return 0;
    TAsyncState& a = slot->Async;
    a.Window = window;
    a.Msg = msg;
    a.Requested = a.Armed = events;
    // What holds already is posted now, the rest waits on a watch. A write
    // wait on a connection that has just taken a whole send, or just polled
    // writable, is told at once without asking the kernel: the next send
    // shows whether that still holds (and a failed one breaks the socket).
    pollfd p{slot->Fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
    const bool knownWritable = events == FD_WRITE && slot->Phase == TPhase::Connected && !slot->SendError &&
                               slot->WritableUntilNs != 0 && TEventCore::NowNs() < slot->WritableUntilNs;
    if (knownWritable) {
        p.revents = POLLOUT;
    } else if (::poll(&p, 1, 0) < 0) {
        p.revents = 0;
    } else if (slot->Phase == TPhase::Connected) {
        const bool writable = (p.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
        slot->WritableUntilNs = writable ? TEventCore::NowNs() + kWritableForNs : 0;
    }
    Evaluate(s, *slot, p.revents);
    Refresh(s, *slot);
    return 0;
}

} // namespace ws

} // namespace qx
