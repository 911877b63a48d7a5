// TWirecore: construction and destruction, status reporting, socket-error
// reporting, the time-out timer and the notification window.
#include <qxnntp/socket/wirecore.h>

#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/shorttext.h>
#include "bytestream.h"
#include "deflatestream.h"
#include "tlsstream.h"
#include "wirecore_internal.h"

#include <cstring>

namespace qx {

namespace {

constexpr std::size_t kSendBufferSize = 16385;
constexpr std::size_t kLookupBufferSize = 1024;

} // namespace

TWirecore::TWirecore(TComponent* AOwner) : TComponent(AOwner)
{
    FAltHost.clear();
    FReady = false;
    FLookupBuffer.assign(kLookupBufferSize, 0);
    FSendBuffer.assign(kSendBufferSize, 0);
    FTimer = new TTimer(this);
    FWindowGeneration = 1;
    FWindow = std::make_unique<TMessageWindow>([this, gen = FWindowGeneration](TMessage& m) { OnNotify(gen, m); });
    FTimeOut = 0;
    FReportLevel = 1;
    FBeenCanceled = false;
    FTimer->SetEnabled(false);
    FTimer->OnTimer = [this](TComponent* Sender) { TimerExpired(Sender); };
    FDestroying = false;
    FConnected = false;
    FListenHandle = 0;
    FRead = std::make_unique<TReadBuffer>();
    FPlain = std::make_unique<TPlainStream>(FHandle);
    InitializeWinsock();
    FReady = true;
}

TWirecore::~TWirecore()
{
    FReady = false;
    delete FTimer;
    FTimer = nullptr;
    if (FLookupRequest != 0) {
        // The lookup must never write into the buffer freed next.
        ws::WSACancelAsyncRequest(FLookupRequest);
        FLookupRequest = 0;
    }
    FLookupBuffer = {};
    WipeBytes(FSendBuffer.data(), FSendBuffer.size());
    FSendBuffer = {};
    FWindow.reset();
    FRetiredWindows.clear();
    FDestroying = true;
    try {
        ResetSocket();
    } catch (const Exception&) {
        // Already surfaced through OnSocketError and LastErrorNo; the rest of
        // the destruction must still run.
    }
    if (FWinsockStarted)
        ws::WSACleanup();
}

void TWirecore::InitializeWinsock()
{
    StatusMessage(8, "Initializing Winsock");
    if (ws::WSAStartup(0x0101, &FWSAData) != 0) {
        CheckSocketError(ws::WSAEWOULDBLOCK);
        return;
    }
    FWinsockStarted = true;
    try {
        NewSocket();
    } catch (...) {
        ws::WSACleanup();
        FWinsockStarted = false;
        throw;
    }
}

void TWirecore::NewSocket()
{
    FSocketUsed = false;
    ws::SOCKET s = ws::socket(FSocketFamily, ws::SOCK_STREAM_, ws::IPPROTO_TCP_);
    if (s == ws::INVALID_SOCKET) {
        FHandle = kNoSocket;
        RaiseSocketError(ws::WSAGetLastError());
    }
    if (s >= kNoSocket) {
        // Handle is 16 bits wide and 65535 means "no socket": a socket that
        // does not fit is given back rather than cut to another number.
        ws::closesocket(s);
        FHandle = kNoSocket;
        RaiseSocketError(ws::WSAEMFILE);
    }
    FHandle = static_cast<uint16_t>(s);
}

void TWirecore::SetHost(const std::string& v)
{
    FHost = ShortText(v);
}

void TWirecore::SetAltHost(const std::string& v)
{
    FAltHost = ShortText(v);
}

int32_t TWirecore::LastErrorNo()
{
    StatusMessage(8, "Getting LastError Number");
    return FLastErrorNo;
}

void TWirecore::SetLastErrorNo(int32_t v)
{
    StatusMessage(8, "Setting LastError Number");
    FLastErrorNo = v;
}

std::unique_ptr<TStringList> TWirecore::WSAInfo() const
{
    // The start-up record read as one zero-terminated text from its first
    // byte: the two version words, then the description.
    const char* p = reinterpret_cast<const char*>(&FWSAData);
    auto list = std::make_unique<TStringList>();
    list->SetText(std::string(p, strnlen(p, sizeof FWSAData)));
    return list;
}

void TWirecore::StatusMessage(uint8_t Level, const std::string& Text)
{
    if (Level > FReportLevel)
        return;
    FStatus = ShortText(Text);
    if (OnStatus) {
        // A copy: a handler that reports again must not change our argument.
        const std::string status = FStatus;
        OnStatus(this, status);
    }
}

void TWirecore::Cancel()
{
    StatusMessage(2, "Canceling");
    FBeenCanceled = true;
}

void TWirecore::CheckSocketError(uint16_t Tolerated)
{
    const int error = ws::WSAGetLastError();
    if (error == Tolerated) {
        StatusMessage(16, "Checking Error In Error Manager");
        FLastErrorNo = error;
        return;
    }
    RaiseSocketError(error);
}

void TWirecore::RaiseSocketError(int ErrorNo)
{
    StatusMessage(16, "Checking Error In Error Manager");
    FLastErrorNo = ErrorNo;
    std::string text;
    LookupErrorMessage(static_cast<uint16_t>(ErrorNo), text);
    if (OnSocketError)
        OnSocketError(this, static_cast<uint16_t>(ErrorNo), text);
    throw ESockError(text);
}

void TWirecore::LookupErrorMessage(uint16_t ErrorNo, std::string& ErrorText)
{
    if (ErrorNo != 0 && ErrorText.empty())
        ErrorText = "Unknown Error No. " + std::to_string(ErrorNo);
    StatusMessage(8, "Looking Up Error Message" + ErrorText);
}

void TWirecore::TimerOn()
{
    StatusMessage(8, "Timer On");
    FBeenTimedOut = false;
    if (FTimeOut < 0)
        throw ERangeError();
    // Interval first, then enable: one fresh period starting now. With
    // TimeOut 0 no timer runs at all.
    FTimer->SetEnabled(false);
    if (FTimeOut > 0) {
        FTimer->SetInterval(static_cast<uint32_t>(FTimeOut));
        FTimer->SetEnabled(true);
    }
}

void TWirecore::TimerOff()
{
    StatusMessage(8, "Timer Off");
    FTimer->SetEnabled(false);
}

void TWirecore::TimerExpired(TComponent*)
{
    TimerOff();
    FBeenTimedOut = true;
    StatusMessage(8, "Timer Triggered");
}

HWND TWirecore::NotificationWindow() const
{
    return FWindow ? FWindow->Handle() : 0;
}

void TWirecore::SetHandle(uint16_t v)
{
    // TLS belonged to the socket that was there.
    FDeflate.reset();
    FTls.reset();
    WipeGather();
    FHandle = v;
    ClearReadBuffer();
}

bool TWirecore::RequestWaitNotification(uint32_t Events)
{
    FSignalled = false;
    return ws::WSAAsyncSelect(FHandle, NotificationWindow(), kWaitChannelMessage, Events) != ws::SOCKET_ERROR;
}

void TWirecore::WithdrawNotifications()
{
    ws::WSAAsyncSelect(FHandle, NotificationWindow(), 0, 0);
    if (!FSignalled)
        RetireWindow();
}

void TWirecore::RetireWindow()
{
    if (FDestroying || !FWindow)
        return;
    FRetiredWindows.push_back(std::move(FWindow));
    const uint64_t gen = ++FWindowGeneration;
    FWindow = std::make_unique<TMessageWindow>([this, gen](TMessage& m) { OnNotify(gen, m); });
    FreeRetiredWindows();
}

void TWirecore::FreeRetiredWindows()
{
    // A retired window may be the one whose handler is running further up
    // the stack; it is freed only once no handler runs.
    if (FNotifyDepth == 0)
        FRetiredWindows.clear();
}

void TWirecore::OnNotify(uint64_t Generation, TMessage& Msg)
{
    if (Generation != FWindowGeneration)
        return; // queued for a retired window: stale
    struct Depth {
        int& n;
        explicit Depth(int& v) : n(v) { ++n; }
        ~Depth() { --n; }
    } depth(FNotifyDepth);
    HandleNotification(Msg);
}

void TWirecore::HandleNotification(TMessage& Msg)
{
    if (!FReady)
        return;
    const auto event = static_cast<uint16_t>(Msg.LParam & 0xFFFF);
    const auto error = static_cast<uint16_t>(Msg.LParam >> 16);
    const bool lookup = Msg.Msg == kWaitChannelMessage && FLookupRequest != 0;
    if (lookup && Msg.WParam != FLookupRequest)
        return; // not the running lookup
    FNoError = error == 0;
    // A lookup completion carries no socket event, whatever its low word.
    if (!lookup && event == ws::FD_CLOSE) {
        FConnected = false;
        if (OnDisconnect)
            OnDisconnect(this);
    }
    if (Msg.Msg == kEventChannelMessage)
        DispatchSocketEvent(event);
    else if (Msg.Msg == kWaitChannelMessage)
        FSignalled = true;
}

void TWirecore::DispatchSocketEvent(uint16_t Event)
{
    StatusMessage(8, "Socket Opperation Triggered");
    TNotifyEvent* handler = nullptr;
    switch (Event) {
    case ws::FD_READ: handler = &OnSocketRead; break;
    case ws::FD_WRITE: handler = &OnSocketWrite; break;
    case ws::FD_OOB: handler = &OnSocketOob; break;
    case ws::FD_ACCEPT: handler = &OnSocketAccept; break;
    case ws::FD_CONNECT: handler = &OnSocketConnect; break;
    case ws::FD_CLOSE: handler = &OnSocketClose; break;
    default: break;
    }
    if (handler && *handler)
        (*handler)(this);
}

void TWirecore::ClearReadBuffer()
{
    if (FRead)
        FRead->Clear();
}

} // namespace qx
