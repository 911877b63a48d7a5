// TWirecore: host lookup, connecting, disconnecting and taking over a data
// connection.
#include <qxnntp/socket/wirecore.h>

#include <qxnntp/platform/pump.h>
#include "wirecore_internal.h"

namespace qx {

namespace {

// The longest host text the lookup takes; a longer one is refused rather
// than cut, since a cut name could name another host.
constexpr std::size_t kMaxHostName = 127;

} // namespace

void TWirecore::Connect()
{
    FBeenCanceled = false;
    if (FConnected)
        throw ESockError("Already connected");
    ResolveHost();
    if (FRemoteAddress.sin_addr == 0)
        throw ESockError("Null Remote Address");
    StatusMessage(2, "Connecting");
    FRemoteAddress.sin_family = ws::AF_INET_;
    const uint16_t port = !FAltHost.empty() ? FAltPort : static_cast<uint16_t>(FPort & 0xFFFF);
    FRemoteAddress.sin_port = ws::htons(port);
    // The outcome comes with the FD_CONNECT notification. A socket that
    // takes no request (none in Handle) would never report one: fail now
    // instead of waiting for ever.
    if (!RequestWaitNotification(ws::FD_CONNECT)) {
        WithdrawNotifications();
        throw ESockError("Connection Failed");
    }
    ws::connect(FHandle, &FRemoteAddress, sizeof FRemoteAddress);
    WaitForNotification(true);
    if (!FBeenTimedOut && !FBeenCanceled && FNoError) {
        FConnected = true;
        ClearReadBuffer();
        return;
    }
    if (FBeenTimedOut)
        throw ESockError("Connection Timed Out");
    if (FBeenCanceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TWirecore::ResolveHost()
{
    const std::string& name = !FAltHost.empty() ? FAltHost : FHost;
    // A name that does not fit the name buffer, or one with a zero byte in
    // it, would be looked up cut short: refused instead. The empty name is
    // never found, so its lookup is not started either.
    if (name.empty() || name.size() > kMaxHostName || name.find('\0') != std::string::npos)
        throw ESockError("Host Lookup Failed");
    const uint32_t addr = ws::inet_addr(name.c_str());
    if (addr != ws::INADDR_NONE) {
        FRemoteAddress.sin_addr = addr;
        return;
    }
    TimerOn();
    FSignalled = false;
    FLookupName = name;
    FLookupRequest = ws::WSAAsyncGetHostByName(NotificationWindow(), kWaitChannelMessage, FLookupName.c_str(),
                                               FLookupBuffer.data(), static_cast<int>(FLookupBuffer.size()));
    if (FLookupRequest == 0) {
        TimerOff();
        throw ESockError("Host Lookup Failed");
    }
    try {
        PumpUntilSignalled();
    } catch (...) {
        ws::WSACancelAsyncRequest(FLookupRequest);
        FLookupRequest = 0;
        TimerOff();
        throw;
    }
    if (!FSignalled) {
        // Abandoned: its completion must never be posted nor written.
        ws::WSACancelAsyncRequest(FLookupRequest);
    }
    FLookupRequest = 0;
    TimerOff();
    if (FBeenTimedOut)
        throw ESockError("Host Lookup Timed Out");
    if (FBeenCanceled)
        throw ESockError("Host Lookup Canceled");
    if (!FNoError)
        throw ESockError("Host Lookup Failed");
    FRemoteAddress.sin_addr = ws::HostEntryFirstAddress(FLookupBuffer.data());
    if (OnHostResolved)
        OnHostResolved(this);
    WithdrawNotifications();
}

void TWirecore::Disconnect()
{
    StatusMessage(2, "Disconnecting");
    ResetSocket();
}

void TWirecore::ResetSocket()
{
    StatusMessage(4, "Request Close Socket");
    FConnected = false;
    if (FHandle == kNoSocket)
        return;
    if (ws::closesocket(FHandle) != 0) {
        CheckSocketError(ws::WSAEWOULDBLOCK);
        return;
    }
    ClearReadBuffer();
    // Whatever is still queued for the closed socket must not reach the
    // next one, which may get the same number.
    RetireWindow();
    FHandle = kNoSocket;
    if (!FDestroying)
        NewSocket();
}

void TWirecore::AcceptDataConnection()
{
    // No time-out here; a cancel ends the wait too, so it cannot hang.
    while (!FSignalled && !FBeenCanceled)
        ProcessMessages();
    const bool signalled = FSignalled;
    WithdrawNotifications();
    if (!signalled || !FNoError)
        throw ESockError("Error creating Data Connection");
    StatusMessage(4, "Accepting");
    ws::sockaddr_in_ peer{};
    int len = sizeof peer;
    const ws::SOCKET s = ws::accept(FHandle, &peer, &len);
    if (s == ws::INVALID_SOCKET)
        throw ESockError("Error creating Data Connection");
    if (s >= kNoSocket) {
        ws::closesocket(s);
        RaiseSocketError(ws::WSAEMFILE);
    }
    FListenHandle = FHandle;
    FHandle = static_cast<uint16_t>(s);
    FRemoteAddress = peer;
    ClearReadBuffer();
    // Reads of the component never block; the accepted socket is made
    // non-blocking like a connected one.
    ws::WSAAsyncSelect(FHandle, NotificationWindow(), 0, 0);
}

void TWirecore::PumpUntilSignalled()
{
    do
        ProcessMessages();
    while (!FSignalled && !FBeenTimedOut && !FBeenCanceled);
}

void TWirecore::WaitForNotification(bool Requested)
{
    try {
        TimerOn();
        if (Requested)
            PumpUntilSignalled();
        TimerOff();
    } catch (...) {
        TimerOff();
        WithdrawNotifications();
        throw;
    }
    WithdrawNotifications();
}

} // namespace qx
