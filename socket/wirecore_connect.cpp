// TWirecore: host lookup, connecting, disconnecting and taking over a data
// connection.
#include <qxnntp/socket/wirecore.h>

#include <qxnntp/platform/pump.h>
#include "bytestream.h"
#include "deflatestream.h"
#include "tlsstream.h"
#include "wirecore_internal.h"

#include <cstring>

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
    // The unspecified address ("0.0.0.0", "::") names no remote host.
    bool any = true;
    for (const ws::THostAddress& a : FAddresses)
        for (uint8_t b : a.Bytes)
            any = any && b == 0;
    if (any)
        throw ESockError("Null Remote Address");
    StatusMessage(2, "Connecting");
    const uint16_t port = !FAltHost.empty() ? FAltPort : static_cast<uint16_t>(FPort & 0xFFFF);
    // Each address in turn, in the order of the lookup (RFC 6724's), until
    // one connects. A time-out moves on as a refusal does; a cancel ends it.
    bool connected = false;
    for (std::size_t i = 0; i < FAddresses.size() && !connected; ++i) {
        connected = ConnectAddress(FAddresses[i], port);
        if (FBeenCanceled)
            break;
    }
    if (connected) {
        FConnected = true;
        ClearReadBuffer();
        if (FTLSMode == TTLSMode::tlsImplicit)
            StartTLS();
        return;
    }
    FRemoteAddressText.clear();
    if (FBeenTimedOut)
        throw ESockError("Connection Timed Out");
    if (FBeenCanceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TWirecore::NewSocketFor(int Family)
{
    if (FSocketFamily == Family && !FSocketUsed && FHandle != kNoSocket)
        return;
    FDeflate.reset();
    FTls.reset();
    if (FHandle != kNoSocket) {
        ws::closesocket(FHandle);
        ClearReadBuffer();
        RetireWindow();
        FHandle = kNoSocket;
    }
    FSocketFamily = Family;
    NewSocket();
}

bool TWirecore::ConnectAddress(const ws::THostAddress& Address, uint16_t Port)
{
    NewSocketFor(Address.Family);
    FRemoteAddressText = Address.Text();
    StatusMessage(4, "Connecting to " + (Address.Family == ws::AF_INET6_ ? "[" + FRemoteAddressText + "]"
                                                                          : FRemoteAddressText) +
                         " port " + std::to_string(Port));
    FRemoteAddress = {};
    FRemoteAddress.sin_family = ws::AF_INET_;
    FRemoteAddress.sin_addr = Address.V4();
    FRemoteAddress.sin_port = ws::htons(Port);
    // The outcome comes with the FD_CONNECT notification. A socket that
    // takes no request (none in Handle) would never report one: fail now
    // instead of waiting for ever.
    if (!RequestWaitNotification(ws::FD_CONNECT)) {
        WithdrawNotifications();
        throw ESockError("Connection Failed");
    }
    FSocketUsed = true;
    if (Address.Family == ws::AF_INET6_) {
        ws::sockaddr_in6_ to{};
        to.sin6_family = ws::AF_INET6_;
        to.sin6_port = ws::htons(Port);
        std::memcpy(to.sin6_addr, Address.Bytes, 16);
        to.sin6_scope_id = Address.ScopeId;
        ws::connect(FHandle, &to, sizeof to);
    } else {
        ws::connect(FHandle, &FRemoteAddress, sizeof FRemoteAddress);
    }
    WaitForNotification(true);
    return !FBeenTimedOut && !FBeenCanceled && FNoError;
}

void TWirecore::ResolveHost()
{
    const std::string& name = !FAltHost.empty() ? FAltHost : FHost;
    // A name that does not fit the name buffer, or one with a zero byte in
    // it, would be looked up cut short: refused instead. The empty name is
    // never found, so its lookup is not started either.
    if (name.empty() || name.size() > kMaxHostName || name.find('\0') != std::string::npos)
        throw ESockError("Host Lookup Failed");
    // A numeric address, IPv4 or IPv6 ("::1", "[::1]"), is taken as it is.
    ws::THostAddress numeric;
    if (ws::ParseNumericAddress(name, numeric)) {
        FAddresses.assign(1, numeric);
        return;
    }
    TimerOn();
    FSignalled = false;
    FLookupName = name;
    FAddresses.clear();
    FLookupRequest = ws::WSAAsyncGetAddrInfo(NotificationWindow(), kWaitChannelMessage, FLookupName.c_str(),
                                             &FAddresses);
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
    if (!FNoError || FAddresses.empty())
        throw ESockError("Host Lookup Failed");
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
    FRemoteAddressText.clear();
    // Compressed bytes still waiting are dropped: nobody reads them now.
    FDeflate.reset();
    if (FTls) {
        // close_notify if the socket takes it now; nobody waits for it.
        FTls->Shutdown();
        FTls.reset();
    }
    WipeGather();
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
    FDeflate.reset();
    FTls.reset();
    WipeGather();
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
