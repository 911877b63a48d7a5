#pragma once
// TWirecore: one TCP connection with blocking-style operations (connect,
// send, read a line, command/reply, send a stream) that never block the
// caller's thread: every wait is a loop of message-pump passes that ends on
// its notification, on the time-out timer, or on the cancel flag.
//
// Conventions: storage fields are F + property name; a property Foo is read
// with Foo() and written with SetFoo(v); events are std::function members,
// called only when set; every failure the component detects itself is an
// ESockError with a fixed text.
#include <qxnntp/platform/component.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/messagewindow.h>
#include <qxnntp/socket/nthword.h>
#include <qxnntp/platform/stream.h>
#include <qxnntp/platform/stringlist.h>
#include <qxnntp/platform/timer.h>
#include <qxnntp/platform/winsock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class ESockError : public Exception {
public:
    using Exception::Exception;
};

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TOnStatus = std::function<void(TComponent* Sender, const std::string& Status)>;
using TSocketErrorEvent = std::function<void(TComponent* Sender, uint16_t ErrorNo, const std::string& ErrorText)>;

// Message numbers of the two notification channels of the hidden window.
constexpr uint32_t kEventChannelMessage = WM_USER + 101; // 1125: passed to DispatchSocketEvent
constexpr uint32_t kWaitChannelMessage = WM_USER + 102;  // 1126: ends the running wait

// The value of Handle (and ListenHandle) that stands for "no socket".
constexpr uint16_t kNoSocket = 65535;

/// How a connection is secured with TLS.
enum class TTLSMode {
    tlsNone,     ///< plain TCP; StartTLS() may still secure it later (STARTTLS)
    tlsImplicit, ///< Connect() runs the TLS handshake right after the TCP connect
};

class TByteStream;
class TPlainStream;
class TTlsStream;
class TDeflateStream;

class TWirecore : public TComponent {
public:
    explicit TWirecore(TComponent* AOwner);
    ~TWirecore() override;

    // Virtual operations; descendants override Connect and Disconnect.
    virtual void AcceptDataConnection();
    virtual void Connect();
    virtual void Disconnect();
    virtual std::string Transaction(const std::string& Command);

    // Published properties.
    uint16_t Handle() const { return FHandle; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& v);
    int32_t LastErrorNo();               // reports "Getting LastError Number" (level 8)
    void SetLastErrorNo(int32_t v);      // reports "Setting LastError Number" (level 8)
    int32_t Port() const { return FPort; }
    void SetPort(int32_t v) { FPort = v; }
    const std::string& Status() const { return FStatus; }
    int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t v) { FTimeOut = v; }
    // A new list on each read; the caller owns it.
    std::unique_ptr<TStringList> WSAInfo() const;
    bool BeenCanceled() const { return FBeenCanceled; }
    void SetBeenCanceled(bool v) { FBeenCanceled = v; }
    const std::string& TransactionReply() const { return FTransactionReply; }
    int32_t BytesTotal() const { return FBytesTotal; }
    int32_t BytesSent() const { return FBytesSent; }
    int32_t BytesRecvd() const { return FBytesRecvd; }
    int32_t ReportLevel() const { return FReportLevel; }
    void SetReportLevel(int32_t v) { FReportLevel = v; }
    bool Connected() const { return FConnected; }
    bool BeenTimedOut() const { return FBeenTimedOut; }

    /// TLS of the next Connect() (default tlsNone).
    TTLSMode TLSMode() const { return FTLSMode; }
    void SetTLSMode(TTLSMode v) { FTLSMode = v; }
    /// Whether the server's certificate is verified (default true): its chain
    /// against TLSCAFile, its name against TLSServerName.
    bool TLSVerify() const { return FTLSVerify; }
    void SetTLSVerify(bool v) { FTLSVerify = v; }
    /// A file of trusted CA certificates (PEM); empty (the default): the
    /// system's trust store.
    const std::string& TLSCAFile() const { return FTLSCAFile; }
    void SetTLSCAFile(const std::string& v) { FTLSCAFile = v; }
    /// The name the certificate must carry; empty (the default): Host (or
    /// AltHost when set). A name is also sent as SNI; a numeric address
    /// ("127.0.0.1", "::1") is checked against the certificate's IP entries
    /// and sends no SNI.
    const std::string& TLSServerName() const { return FTLSServerName; }
    void SetTLSServerName(const std::string& v) { FTLSServerName = v; }
    /// True while the connection runs over TLS.
    bool TLSActive() const;
    /// The TLS protocol in use ("TLSv1.3"), empty without TLS.
    std::string TLSProtocol() const;
    /// The address of the running connection ("127.0.0.1", "::1"), empty
    /// when none.
    const std::string& RemoteAddressText() const { return FRemoteAddressText; }

    TNotifyEvent OnPacketRecvd; // after each chunk step of SendStream
    TNotifyEvent OnDisconnect;  // on a close notification

    // Public members that are not published.
    TOnStatus OnStatus;
    TSocketErrorEvent OnSocketError; // just before CheckSocketError raises
    TNotifyEvent OnHostResolved;     // after a successful asynchronous lookup
    TNotifyEvent OnSocketRead, OnSocketWrite, OnSocketOob, OnSocketAccept, OnSocketConnect, OnSocketClose;

    int16_t ReplyNumber() const { return FReplyNumber; }
    const std::string& AltHost() const { return FAltHost; }
    void SetAltHost(const std::string& v);
    uint16_t AltPort() const { return FAltPort; }
    void SetAltPort(uint16_t v) { FAltPort = v; }
    uint16_t ListenHandle() const { return FListenHandle; }

    // Operations.
    void StatusMessage(uint8_t Level, const std::string& Text);
    void Cancel();
    void CheckSocketError(uint16_t Tolerated);
    void LookupErrorMessage(uint16_t ErrorNo, std::string& ErrorText);
    void TimerOn();
    void TimerOff();

    /// Runs the TLS handshake on the open connection, with the TLS*
    /// properties; after it every read and write goes through TLS. For a
    /// protocol's STARTTLS: call it once the server has agreed (NNTP's 382);
    /// bytes received in clear before it are dropped. The handshake waits on
    /// the pump like every wait: TimeOut (for the whole handshake), Cancel()
    /// and a handler's Abort apply. Reports "Starting TLS" (level 2) and,
    /// at level 8, e.g. "TLS TLSv1.3 established, certificate of 127.0.0.1
    /// verified". On failure the socket is closed and ESockError raised:
    /// "TLS handshake failed: REASON" (timed out, canceled, the server's
    /// close, OpenSSL's reason) or "Certificate verify failed: REASON"
    /// (e.g. "hostname mismatch"); nothing is sent in clear after it.
    /// Not connected: "Not connected"; TLS already running: "TLS already
    /// active".
    virtual void StartTLS();

    /// Turns on compression (RFC 8054 COMPRESS DEFLATE) on the open
    /// connection, over TLS when it runs: from now on every write is raw
    /// deflate ended by a sync flush (at the end of each Write, WriteLn,
    /// SendBuffer and SendStream, and before a read waits), and every read
    /// is inflated, so ReadLn, Transaction and SendStream behave as before.
    /// For a protocol's COMPRESS command: call it once the server has agreed
    /// (NNTP's 206); bytes already received after that reply are taken as
    /// compressed. Reports "Starting compression" (level 2). A stream that
    /// cannot be inflated closes the socket and raises ESockError
    /// "Compressed stream is corrupt: REASON" (zlib's reason). Not
    /// connected: "Not connected"; already on: "Compression already active".
    /// StartTLS after it fails with "TLS after compression" (RFC 8054 2.2.2
    /// orders TLS first).
    void StartCompression();
    /// True while the connection is compressed.
    bool CompressionActive() const;
    /// Bytes received on the wire since compression began, and what they
    /// inflated to; 0 without compression.
    uint64_t CompressedBytesIn() const;
    /// The inflated size of CompressedBytesIn().
    uint64_t DecompressedBytesIn() const;

    void Write(const std::string& Text);
    void WriteLn(const std::string& Text);
    // Length 0: up to the terminating zero byte; otherwise exactly Length
    // bytes, zero bytes included.
    void SendBuffer(const char* Buffer, uint16_t Length);
    void SendFile(const std::string& FileName);
    void SendStream(TStream& Stream);
    std::string ReadLn();
    // ReadLn without the copy: the same line, as a view of the component's
    // receive buffer that stays valid until the next read of the component.
    // Neither form hands over a byte past the first LF.
    std::string_view ReadLnView();

protected:
    void InitializeWinsock();
    void ResolveHost();
    void ResetSocket();
    void WaitForWrite();
    void WaitForRead();
    void TimerExpired(TComponent* Sender);
    void HandleNotification(TMessage& Msg);
    void DispatchSocketEvent(uint16_t Event);

    // For descendants that make listening sockets (AcceptDataConnection's
    // precondition): the window that receives both channels (ask for it
    // each time: it is replaced when a request is abandoned or the socket
    // closed), a way to put a socket into Handle, and the wait-channel
    // request of the running wait.
    HWND NotificationWindow() const;
    void SetHandle(uint16_t v);
    // Signalled flag := false, then Events requested for Handle on the wait
    // channel. False when the socket layer refused the request (then no
    // notification can end the wait).
    bool RequestWaitNotification(uint32_t Events);
    // Withdraws every request for Handle; when the wait was not ended by
    // its notification, one that is still queued is dropped.
    void WithdrawNotifications();
    bool Signalled() const { return FSignalled; }
    bool NoError() const { return FNoError; }
    // For a descendant that reads a reply without Transaction (a greeting).
    void SetReplyNumber(int16_t v) { FReplyNumber = v; }
    // The whole send buffer of Write and WriteLn as it stands, for tests of
    // what it still holds after a send.
    std::string_view SendBufferBytes() const { return {FSendBuffer.data(), FSendBuffer.size()}; }

    // The remote address: destination of Connect, peer of an accepted
    // connection.
    ws::sockaddr_in_ FRemoteAddress{};

private:
    struct TReadBuffer;

    // The steps of CheckSocketError after the tolerance test, for a given
    // error number.
    void RaiseSocketError(int ErrorNo);
    void NewSocket(); // a fresh socket into Handle, or ESockError
    void OnNotify(uint64_t Generation, TMessage& Msg);
    // Replaces the notification window, so that whatever is still queued
    // for the old one (an abandoned request, a closed socket) is dropped.
    void RetireWindow();
    void FreeRetiredWindows();
    void ClearReadBuffer();
    // Passes of the pump until the wait's notification, the time-out or a
    // cancel.
    void PumpUntilSignalled();
    // The wait loop of Connect and WaitForWrite: the timer armed, passes
    // until PumpUntilSignalled ends (none when the request was refused),
    // the timer disarmed and the request withdrawn on every way out.
    void WaitForNotification(bool Requested);
    // The pump pass of the read side; WaitForData waits on the socket.
    void ReadPass(bool WaitForData, int MaxWaitMs);
    // One non-blocking recv into the read buffer: >0 bytes added, 0 the
    // peer has closed, -1 nothing available, -2 a socket error.
    int FillReadBuffer();
    // The stream that reads and writes go through: TLS when it runs, else
    // the socket.
    TByteStream& Stream();
    // One send step of SendBuffer and SendStream: the socket's send, or over
    // TLS a copy into the gather buffer (sent once it is full, or by
    // FlushSend), so that small pieces do not each become a TLS record.
    int SendBytes(const char* Buffer, int Length);
    // Sends what the gather buffer holds, waiting as a write does; with
    // Wait false, only what goes at once.
    void FlushSend(bool Wait = true);
    void WipeGather();
    // The TLS failure: the socket closed, then ESockError(Text).
    [[noreturn]] void FailTLS(std::string Text); // a copy: Text may live in the TLS state it frees
    // Connects to one address; false when that connect failed.
    bool ConnectAddress(const ws::THostAddress& Address, uint16_t Port);
    // A fresh socket of the family into Handle, when the one there is of
    // another family or has been used.
    void NewSocketFor(int Family);
    // Compression (wirecore_compress.cpp): the send step into the deflate
    // stream, the flush that ends a write, and the failure on a corrupt
    // stream (socket closed, then ESockError with the stream's text).
    int SendCompressed(const char* Buffer, int Length);
    void FlushCompressed(bool Wait);
    [[noreturn]] void FailCompression();
    // Whether written bytes still wait in the send path (gathered for TLS,
    // or compressed and not flushed).
    bool SendPending() const;

    uint16_t FHandle = kNoSocket;
    std::string FHost;
    int32_t FLastErrorNo = 0;
    int32_t FPort = 0;
    std::string FStatus;
    int32_t FTimeOut = 0;
    bool FBeenCanceled = false;
    std::string FTransactionReply;
    int32_t FBytesTotal = 0;
    int32_t FBytesSent = 0;
    int32_t FBytesRecvd = 0;
    int32_t FReportLevel = 1;
    bool FConnected = false;
    bool FBeenTimedOut = false;
    int16_t FReplyNumber = 0;
    std::string FAltHost;
    uint16_t FAltPort = 0;
    uint16_t FListenHandle = 0;
    TTLSMode FTLSMode = TTLSMode::tlsNone;
    bool FTLSVerify = true;
    std::string FTLSCAFile;
    std::string FTLSServerName;
    std::string FRemoteAddressText;
    int FSocketFamily = ws::AF_INET_; // of the socket in Handle
    bool FSocketUsed = false;         // a connect was started on it
    std::vector<ws::THostAddress> FAddresses; // of the lookup, in order

    std::vector<char> FSendBuffer;   // 16385 bytes: text of Write and WriteLn
    std::vector<char> FLookupBuffer; // 1024 bytes: host entry of the lookup
    std::string FLookupName;         // kept alive while the lookup runs
    uint32_t FLookupRequest = 0;     // the running lookup, 0 = none
    ws::WSAData FWSAData{};
    bool FWinsockStarted = false;
    TTimer* FTimer = nullptr;
    std::unique_ptr<TMessageWindow> FWindow;
    // Replaced windows, freed once no handler of theirs can be running.
    std::vector<std::unique_ptr<TMessageWindow>> FRetiredWindows;
    uint64_t FWindowGeneration = 0;
    int FNotifyDepth = 0;
    bool FReady = false;
    bool FDestroying = false;
    bool FSignalled = false;
    bool FNoError = true;

    std::unique_ptr<TReadBuffer> FRead;
    // The socket as a stream, and TLS over it while it runs (freed first).
    std::unique_ptr<TPlainStream> FPlain;
    std::unique_ptr<TTlsStream> FTls;
    std::vector<char> FSendGather; // over TLS: small sends not yet sent
    // Compression over the stream below (TLS or the socket); freed before
    // TLS, whose stream it writes to.
    std::unique_ptr<TDeflateStream> FDeflate;
    // Lines handed over straight from the receive buffer since the last
    // ReadLn that took the full path, and the coarse clock (ns) then.
    uint32_t FQuickLines = 0;
    int64_t FFullReadAt = 0;
};

} // namespace qx
