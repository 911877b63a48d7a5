#pragma once
/// @file
/// TWirecore: one TCP connection with blocking-style operations (connect,
/// send, read a line, command/reply, send a stream) that never block the
/// caller's thread: every wait is a loop of message-pump passes that ends on
/// its notification, on the time-out timer, or on the cancel flag.
///
/// Conventions: storage fields are F + property name; a property Foo is read
/// with Foo() and written with SetFoo(v); events are std::function members,
/// called only when set; every failure the component detects itself is an
/// ESockError with a fixed text.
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

/// A failure the socket component detects itself.
///
/// It adds nothing to Exception: the message is one of the fixed texts
/// each operation lists (`Read Timed Out`, `Connection Failed`, ...), or,
/// for a failed socket call, the text CheckSocketError() makes from the
/// error number (`Unknown Error No. 10061`). None is retried.
class ESockError : public Exception {
public:
    /// Takes the message as Exception(std::string) does.
    using Exception::Exception;
};

/// An event that carries only its sender, the component that fires it.
using TNotifyEvent = std::function<void(TComponent* Sender)>;
/// The status event: Sender is the component, Status the text reported.
using TOnStatus = std::function<void(TComponent* Sender, const std::string& Status)>;
/// The socket-error event: Sender is the component, ErrorNo the error number
/// (Winsock numbering) and ErrorText the message the ESockError will carry.
using TSocketErrorEvent = std::function<void(TComponent* Sender, uint16_t ErrorNo, const std::string& ErrorText)>;

// Message numbers of the two notification channels of the hidden window.
/// The event channel (1125): its notifications go to DispatchSocketEvent(),
/// which calls the OnSocket* handlers. The component requests none itself;
/// a user or descendant does, with ws::WSAAsyncSelect() on
/// TWirecore::NotificationWindow().
constexpr uint32_t kEventChannelMessage = WM_USER + 101; // 1125: passed to DispatchSocketEvent
/// The wait channel (1126): its notification ends the running wait.
constexpr uint32_t kWaitChannelMessage = WM_USER + 102;  // 1126: ends the running wait

/// The value of Handle (and ListenHandle) that stands for "no socket".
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

/// The socket component: one TCP stream socket, the one in Handle, with
/// blocking-style operations that wait on the pump.
///
/// Every wait (host lookup, connect, write, read, TLS handshake) runs passes
/// of the component's event loop until its notification comes, the
/// TimeOut timer fires, or BeenCanceled is set, and then raises its
/// ESockError for the last two. Handlers of the application run nested
/// inside these passes; Cancel() is the call meant for them while an
/// operation waits. The base has no guard against other calls on the same
/// component from such a handler (TQXNNTP adds one). The component, its
/// waits and its handlers belong to the pump's thread.
///
/// Status texts go through StatusMessage(), filtered by ReportLevel: level
/// 1 for server replies, 2 for the start of each operation, 4 for buffer
/// sends, socket closes and accepts, 8 for the timer and internal steps, 16
/// for error checks. TQXNNTP derives from it and overrides Connect() and
/// Disconnect().
class TWirecore : public TComponent {
public:
    /// Makes the component, owned by AOwner (nullptr: by the caller), with
    /// one unconnected socket in Handle.
    ///
    /// It starts the socket layer (version 1.1) and makes the socket; a
    /// socket that cannot be made raises ESockError with the error text (see
    /// CheckSocketError()), the socket layer released again. TimeOut starts
    /// at 0, ReportLevel at 1, everything else at 0, false or empty.
    explicit TWirecore(TComponent* AOwner);
    /// Closes the socket without a word to the peer: no Disconnect(), no
    /// OnDisconnect, only a TLS close_notify when the socket takes it at
    /// once. A running host lookup is abandoned.
    ///
    /// A failure to close is not raised; it has been reported through
    /// OnSocketError and LastErrorNo.
    ~TWirecore() override;

    /// Takes over the connection that a listening socket in Handle has
    /// accepted.
    ///
    /// Precondition: a descendant has put a listening socket into Handle
    /// (SetHandle()) and requested FD_ACCEPT on the wait channel
    /// (RequestWaitNotification()). The wait for that notification runs on
    /// the pump without a time-out; Cancel() ends it. Then the accepted
    /// socket becomes Handle, the listening one ListenHandle, and the peer's
    /// address FRemoteAddress; Connected is not changed. Reports "Accepting"
    /// (level 4).
    ///
    /// Raises ESockError `Error creating Data Connection` when canceled,
    /// when the notification carried an error or when accept fails, and
    /// ESockError with the error text when the accepted socket's handle
    /// does not fit into 16 bits.
    virtual void AcceptDataConnection();
    /// Looks up Host (or AltHost) and connects to Port (or AltPort).
    ///
    /// Clears BeenCanceled first. A numeric address ("127.0.0.1", "::1",
    /// "[::1]") is taken as it stands; a name is looked up on a worker
    /// thread (IPv6 and IPv4 addresses, in the resolver's order) while the
    /// pump runs, and OnHostResolved is called. Each address is tried in
    /// turn until one connects: a refusal or a time-out moves on to the
    /// next, a cancel ends the attempt. TimeOut applies to the lookup and to
    /// each address's connect on its own. With TLSMode tlsImplicit the TLS
    /// handshake follows (StartTLS(), with its failures). Reports
    /// "Connecting" (level 2) and "Connecting to ADDRESS port N" (level 4)
    /// for each address.
    ///
    /// Raises ESockError: `Already connected` while Connected; `Host Lookup
    /// Failed` for an empty name, one longer than 127 bytes or holding a
    /// zero byte, a lookup that could not start and a name that is not
    /// found; `Host Lookup Timed Out`, `Host Lookup Canceled`; `Null Remote
    /// Address` for the unspecified address ("0.0.0.0", "::"); and, when no
    /// address connected, `Connection Timed Out`, `Connection Canceled` or
    /// `Connection Failed`, by how the last attempt ended.
    virtual void Connect();
    /// Closes the socket at once and puts a fresh unconnected one in Handle;
    /// Connected becomes false and RemoteAddressText empty.
    ///
    /// Nothing is sent but a TLS close_notify that goes at once;
    /// descendants override it to end their protocol first. What was
    /// received but not read is dropped. OnDisconnect is not called.
    /// Reports "Disconnecting" (level 2) and "Request Close Socket" (level
    /// 4). A close that fails raises ESockError with the error text (see
    /// CheckSocketError()).
    virtual void Disconnect();
    /// Sends Command as a line (WriteLn()) and reads one line of reply
    /// (ReadLn()).
    ///
    /// Returns the reply with its line end, at most 255 bytes of it (the
    /// first piece of a longer line), or the empty text when the peer has
    /// closed the connection or the read failed. TransactionReply takes the
    /// reply, ReplyNumber its leading decimal digits (at most 10; 0 when
    /// there are none or they exceed 2147483647). A non-empty reply is
    /// reported at level 1. Raises the failures of WriteLn() and ReadLn(),
    /// and ERangeError `Range check error` for a code above 32767 that
    /// fits into 32 bits.
    virtual std::string Transaction(const std::string& Command);

    /// The socket the component works on; kNoSocket when there is none.
    uint16_t Handle() const { return FHandle; }
    /// The remote host: a numeric IPv4 or IPv6 address or a host name
    /// (empty at first). It is stored cut to 255 bytes; Connect() refuses a
    /// name longer than 127 bytes rather than look up a cut one.
    ///@{
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& v);
    ///@}
    /// The last socket error number (Winsock numbering) that
    /// CheckSocketError() recorded, tolerated ones included; 0 at first.
    ///
    /// Reading it reports "Getting LastError Number" and writing it
    /// "Setting LastError Number", both at level 8.
    ///@{
    int32_t LastErrorNo();               // reports "Getting LastError Number" (level 8)
    void SetLastErrorNo(int32_t v);      // reports "Setting LastError Number" (level 8)
    ///@}
    /// The remote TCP port (0 at first); Connect() uses its low 16 bits.
    ///@{
    int32_t Port() const { return FPort; }
    void SetPort(int32_t v) { FPort = v; }
    ///@}
    /// The last status text that passed the ReportLevel filter, at most 255
    /// bytes; empty at first.
    const std::string& Status() const { return FStatus; }
    /// The time-out of each wait in milliseconds; 0 (the default): waits
    /// never time out and end only by their notification or Cancel().
    ///
    /// The timer is armed afresh by every wait, so it bounds each wait, not
    /// an operation as a whole. A negative value makes every wait fail with
    /// ERangeError `Range check error` when it arms the timer.
    ///@{
    int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t v) { FTimeOut = v; }
    ///@}
    /// The socket layer's description, from its start-up record read as one
    /// text: the two version words (0x0101 each), then "Linux sockets 1.1".
    /// A new list on each read; the caller owns it.
    std::unique_ptr<TStringList> WSAInfo() const;
    /// The cancel flag: while it is set, every wait ends at its first test
    /// with its cancel failure (`Read Canceled`, ...).
    ///
    /// Cancel() sets it; Connect() clears it at its start, and otherwise
    /// only the caller does (TQXNNTP at the start of each operation).
    ///@{
    bool BeenCanceled() const { return FBeenCanceled; }
    void SetBeenCanceled(bool v) { FBeenCanceled = v; }
    ///@}
    /// The reply line of the last Transaction(), line end included, at most
    /// 255 bytes; empty when none came.
    const std::string& TransactionReply() const { return FTransactionReply; }
    /// The size in bytes of the stream that SendStream() sends, or sent
    /// last.
    int32_t BytesTotal() const { return FBytesTotal; }
    /// Always 0: no operation of the component changes it. The bytes sent
    /// by SendStream() are counted in BytesRecvd.
    int32_t BytesSent() const { return FBytesSent; }
    /// The bytes the socket has taken during the running or last
    /// SendStream(); equal to BytesTotal once a stream has gone whole.
    int32_t BytesRecvd() const { return FBytesRecvd; }
    /// The status filter (default 1): a text of a level above it is not
    /// reported, and 0 or below reports none.
    ///
    /// At 8 and above ReadLn() takes its full path (timer and pump pass)
    /// for every line, so that the timer's texts are all seen; below 8 a
    /// line already received is handed over at once. The same holds for the
    /// write waits of SendStream().
    ///@{
    int32_t ReportLevel() const { return FReportLevel; }
    void SetReportLevel(int32_t v) { FReportLevel = v; }
    ///@}
    /// Whether a connection is established: set by a successful Connect(),
    /// cleared by Disconnect() and by a close notification of the peer.
    bool Connected() const { return FConnected; }
    /// Whether the time-out of the running or last wait has fired; every
    /// wait clears it when it starts.
    bool BeenTimedOut() const { return FBeenTimedOut; }

    /// TLS of the next Connect() (default tlsNone).
    ///@{
    TTLSMode TLSMode() const { return FTLSMode; }
    void SetTLSMode(TTLSMode v) { FTLSMode = v; }
    ///@}
    /// Whether the server's certificate is verified (default true): its chain
    /// against TLSCAFile, its name against TLSServerName.
    ///@{
    bool TLSVerify() const { return FTLSVerify; }
    void SetTLSVerify(bool v) { FTLSVerify = v; }
    ///@}
    /// A file of trusted CA certificates (PEM); empty (the default): the
    /// system's trust store.
    ///@{
    const std::string& TLSCAFile() const { return FTLSCAFile; }
    void SetTLSCAFile(const std::string& v) { FTLSCAFile = v; }
    ///@}
    /// The name the certificate must carry; empty (the default): Host (or
    /// AltHost when set). A name is also sent as SNI; a numeric address
    /// ("127.0.0.1", "::1") is checked against the certificate's IP entries
    /// and sends no SNI.
    ///@{
    const std::string& TLSServerName() const { return FTLSServerName; }
    void SetTLSServerName(const std::string& v) { FTLSServerName = v; }
    ///@}
    /// The SHA-256 of a server certificate (hex, either case, ':' between
    /// the bytes allowed) to accept although its chain or name fails
    /// verification; empty (the default): none. Only that certificate
    /// passes: another one that fails verification still fails with
    /// "Certificate verify failed: REASON". A certificate that verifies
    /// passes as before. Applies with TLSVerify true.
    ///@{
    const std::string& TLSPinnedSHA256() const { return FTLSPinnedSHA256; }
    void SetTLSPinnedSHA256(const std::string& v) { FTLSPinnedSHA256 = v; }
    ///@}
    /// The SHA-256 of the server's leaf certificate (DER) in the last TLS
    /// handshake, lowercase hex without separators: kept after a failed
    /// verification too (to show the user, or to pin); empty when that
    /// handshake saw no certificate. Each StartTLS() clears it.
    const std::string& TLSPeerSHA256() const { return FTLSPeerSHA256; }
    /// True while the connection runs over TLS with a certificate that
    /// failed verification and was accepted by TLSPinnedSHA256.
    bool TLSCertificatePinned() const;

    /// True while the connection runs over TLS.
    bool TLSActive() const;
    /// The TLS protocol in use ("TLSv1.3"), empty without TLS.
    std::string TLSProtocol() const;
    /// The address of the running connection ("127.0.0.1", "::1"), empty
    /// when none.
    const std::string& RemoteAddressText() const { return FRemoteAddressText; }

    /// Called after each chunk step of SendStream() (up to 255 bytes), also
    /// one in which the socket took nothing; BytesRecvd shows the progress.
    /// A handler may call Cancel(): the send then ends quietly before the
    /// next step.
    TNotifyEvent OnPacketRecvd; // after each chunk step of SendStream
    /// Called on a close notification (the peer has closed), after Connected
    /// has become false. The component's own waits request none; it comes
    /// where a user or descendant has requested FD_CLOSE on a channel.
    TNotifyEvent OnDisconnect;  // on a close notification

    // Public members that are not published.
    /// Called with each status text that passes the ReportLevel filter. It
    /// gets a copy, so it may report again; it runs on the pump's thread,
    /// often nested in a wait.
    TOnStatus OnStatus;
    /// Called just before CheckSocketError() raises, with the error number
    /// and the text that the ESockError will carry.
    TSocketErrorEvent OnSocketError; // just before CheckSocketError raises
    /// Called after a successful lookup of a host name (not for a numeric
    /// address), before the connect.
    TNotifyEvent OnHostResolved;     // after a successful asynchronous lookup
    /// The socket events of the event channel, one handler each (FD_READ,
    /// FD_WRITE, FD_OOB, FD_ACCEPT, FD_CONNECT, FD_CLOSE), called by
    /// DispatchSocketEvent() when set. They fire only for requests a user or
    /// descendant has made on the event channel.
    ///@{
    TNotifyEvent OnSocketRead, OnSocketWrite, OnSocketOob, OnSocketAccept, OnSocketConnect, OnSocketClose;
    ///@}

    /// The code of the last reply: the leading digits of the last
    /// Transaction() reply (0 when it had none). TQXNNTP sets it from each
    /// whole status line.
    int16_t ReplyNumber() const { return FReplyNumber; }
    /// When not empty, the host that Connect() looks up and connects to
    /// instead of Host, with AltPort instead of Port. Stored cut to 255
    /// bytes; empty at first, and no operation of the component sets it.
    ///@{
    const std::string& AltHost() const { return FAltHost; }
    void SetAltHost(const std::string& v);
    ///@}
    /// The port Connect() uses together with AltHost (0 at first).
    ///@{
    uint16_t AltPort() const { return FAltPort; }
    void SetAltPort(uint16_t v) { FAltPort = v; }
    ///@}
    /// The listening socket that AcceptDataConnection() took the accepted
    /// connection from; 0 until then. The component does not close it.
    uint16_t ListenHandle() const { return FListenHandle; }

    // Operations.
    /// Reports Text at Level: when Level is not above ReportLevel, Status
    /// becomes Text (cut to 255 bytes) and OnStatus is called with it;
    /// otherwise nothing happens. Descendants report through it too.
    void StatusMessage(uint8_t Level, const std::string& Text);
    /// Asks the running wait to stop: reports "Canceling" (level 2) and sets
    /// BeenCanceled, nothing else.
    ///
    /// This is the call for handlers that run inside a wait: the wait ends
    /// at its next test with its cancel failure, ReadLn() stops early and
    /// SendStream() stops between steps. The flag stays set until Connect()
    /// or the caller clears it, so every later wait fails at once.
    void Cancel();
    /// Checks the socket layer's last error after a failed call.
    ///
    /// The error is recorded in LastErrorNo. When it equals Tolerated (the
    /// component always passes WSAEWOULDBLOCK) nothing more happens.
    /// Otherwise the error text is made (LookupErrorMessage()),
    /// OnSocketError is called, and ESockError is raised with that text:
    /// `Unknown Error No. N`, or the empty text for error 0. Reports
    /// "Checking Error In Error Manager" (level 16).
    void CheckSocketError(uint16_t Tolerated);
    /// Gives the text of a socket error number; there is no table of error
    /// texts.
    ///
    /// An empty ErrorText for a non-zero ErrorNo becomes
    /// `Unknown Error No. N`, N in decimal; error 0 leaves it empty. Then
    /// "Looking Up Error Message" followed directly by the text is reported
    /// at level 8.
    void LookupErrorMessage(uint16_t ErrorNo, std::string& ErrorText);
    /// Arms the time-out timer for one period of TimeOut milliseconds from
    /// now and clears BeenTimedOut; with TimeOut 0 no timer runs. Reports
    /// "Timer On" (level 8).
    ///
    /// Every wait but AcceptDataConnection() arms it at its start. Raises
    /// ERangeError `Range check error` for a negative TimeOut.
    void TimerOn();
    /// Disarms the time-out timer; reports "Timer Off" (level 8). Every wait
    /// calls it on each way out, so the timer never runs between waits.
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
    /// (e.g. "hostname mismatch"); nothing is sent in clear after it. A
    /// certificate accepted by TLSPinnedSHA256 reports "TLS TLSv1.3
    /// established, certificate pinned" (level 8).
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

    /// Sends Text as it stands, up to its first zero byte and at most 255
    /// bytes of it, through the component's send buffer (SendBuffer()).
    ///
    /// Reports "Sending" (level 2). The bytes are cleared from the buffer
    /// once sent or failed, since a line may carry a password. Raises the
    /// failures of SendBuffer().
    void Write(const std::string& Text);
    /// Sends Text followed by CR LF, as Write() does.
    ///
    /// A text is cut at its first zero byte, so that the line still ends.
    /// At most 255 bytes go, CR LF included: a text longer than 253 bytes
    /// loses its line end in part or whole. Reports "WriteLn" (level 2).
    void WriteLn(const std::string& Text);
    /// Sends Length bytes of Buffer; Length 0: up to the terminating zero
    /// byte, otherwise exactly Length bytes, zero bytes included.
    ///
    /// The bytes go in steps of at most 255, each after a wait until the
    /// socket can take them (WaitForWrite(), with its failures `Write Timed
    /// Out`, `Write Canceled` and `Write Failed`). A send that fails other
    /// than by WSAEWOULDBLOCK raises ESockError with the error text. Over
    /// TLS the steps are gathered into records and sent before it returns.
    /// Reports "Sending Buffer" (level 4).
    void SendBuffer(const char* Buffer, uint16_t Length);
    /// Sends the whole file FileName with SendStream().
    ///
    /// A file that cannot be opened raises EFOpenError `Cannot open file
    /// "NAME". REASON`.
    void SendFile(const std::string& FileName);
    /// Sends the whole of Stream, from its start, in steps of at most 255
    /// bytes.
    ///
    /// BytesTotal becomes the stream's size and BytesRecvd counts the bytes
    /// taken; OnPacketRecvd is called after each step. Each step waits as
    /// SendBuffer() does and raises its failures; a cancel seen between
    /// steps (Cancel() from OnPacketRecvd) ends the send quietly, with
    /// BytesRecvd below BytesTotal. A step that follows one the socket took
    /// whole skips the wait (below ReportLevel 8), but never more than 63
    /// in a row nor across a tick of the coarse clock, so that the pump
    /// still runs every few ms. The steps are gathered and go out in large
    /// sends (what a cancel leaves goes before the next read or write). Raises ERangeError `Range check error`
    /// for a stream longer than 2147483647 bytes, and the stream's read
    /// failures. The stream is not closed. Reports "Send File" (level 2).
    void SendStream(TStream& Stream);
    /// Reads the next line from the connection, line end included.
    ///
    /// A line longer than 255 bytes comes in pieces of at most 255 bytes,
    /// the last ending with the line end; so does a line whose rest is slow
    /// to come, in the pieces that have arrived. No byte past the first LF
    /// is ever handed over. The empty text means the peer has closed the
    /// connection with nothing left to read, or the read failed.
    ///
    /// Waits on the pump for data, and raises ESockError `Read Timed Out`
    /// or `Read Canceled`; the latter also when BeenCanceled is set while
    /// data is waiting.
    std::string ReadLn();
    /// ReadLn without the copy: the same line, as a view of the component's
    /// receive buffer that stays valid until the next read of the component.
    /// Neither form hands over a byte past the first LF.
    std::string_view ReadLnView();
    /// Whole lines that are in the receive buffer already, without a wait,
    /// joined in one view of at most Max bytes. A run counts as one line of
    /// ReadLnView's quick way (the pump still runs as often by the clock,
    /// and after a receive buffer's worth of bytes at the latest). The run ends
    /// before a line that begins with Stop and before a line that ReadLnView
    /// would hand over in pieces (more than 255 bytes, or not whole yet).
    /// Empty when there is no such line, or when the next read must be a
    /// full one (a set cancel flag included): then ReadLnView takes it. The
    /// view stays valid until the next read of the component.
    std::string_view ReadLinesView(std::size_t Max, char Stop);

protected:
    /// Starts the socket layer (version 1.1) and makes the first socket;
    /// called by the constructor. Reports "Initializing Winsock" (level 8).
    ///
    /// A failed start-up is checked with CheckSocketError(); a socket that
    /// cannot be made raises ESockError with the error text, after the
    /// socket layer has been released again.
    void InitializeWinsock();
    /// Finds the addresses that Connect() tries, for AltHost when set, else
    /// Host.
    ///
    /// A numeric address is taken as it stands. A name is looked up on a
    /// worker thread while the pump runs (TimeOut and Cancel() apply); on
    /// success OnHostResolved is called. Raises ESockError
    /// `Host Lookup Failed`, `Host Lookup Timed Out` or `Host Lookup
    /// Canceled`, as listed under Connect().
    void ResolveHost();
    /// Closes the socket without a word to the peer (but a TLS close_notify
    /// that goes at once) and puts a fresh one into Handle.
    ///
    /// Connected becomes false and RemoteAddressText empty; what was
    /// received but not read, and whatever notification is still queued
    /// for the socket, is dropped. While the component is destroyed no new
    /// socket is made. Reports "Request Close Socket" (level 4). A close
    /// that fails other than by WSAEWOULDBLOCK raises ESockError with the
    /// error text; the socket then stays in Handle.
    void ResetSocket();
    /// Waits on the pump until the socket can take bytes (FD_WRITE on the
    /// wait channel), with the time-out armed.
    ///
    /// Raises ESockError `Write Timed Out`, `Write Canceled`, or `Write
    /// Failed` when the notification carried an error or the socket took no
    /// request.
    void WaitForWrite();
    /// Waits on the pump until bytes are there to read, or the peer has
    /// closed, with the time-out armed.
    ///
    /// First sends what a canceled SendStream() left gathered.
    /// Raises ESockError `Read Timed Out`, or `Read Canceled` (also with
    /// bytes waiting, when BeenCanceled is set). A socket error ends the wait
    /// without a failure: the read that follows gives the empty text.
    void WaitForRead();
    /// The time-out timer's handler (Sender is the timer): disarms it, sets
    /// BeenTimedOut and reports "Timer Triggered" (level 8), so each arming
    /// fires at most once.
    void TimerExpired(TComponent* Sender);
    /// Handles a message of the notification window.
    ///
    /// Until construction is complete, and from the start of destruction,
    /// messages are ignored. The error part (high 16 bits of LParam) sets
    /// NoError. A close event clears Connected and calls OnDisconnect. An
    /// event-channel message goes on to DispatchSocketEvent(); a
    /// wait-channel message sets Signalled, which ends the running wait. A
    /// lookup completion counts only for the running lookup.
    void HandleNotification(TMessage& Msg);
    /// Calls the handler of an event-channel event (FD_READ: OnSocketRead,
    /// and so on), when it is set. Reports "Socket Opperation Triggered"
    /// (level 8) first.
    void DispatchSocketEvent(uint16_t Event);

    // For descendants that make listening sockets (AcceptDataConnection's
    // precondition): the window that receives both channels (ask for it
    // each time: it is replaced when a request is abandoned or the socket
    // closed), a way to put a socket into Handle, and the wait-channel
    // request of the running wait.
    /// The window that receives the notifications of both channels (0
    /// while the component is destroyed). Ask for it each time: it is
    /// replaced when a request is abandoned or the socket closed, and what
    /// was queued for the old one is dropped.
    HWND NotificationWindow() const;
    /// Puts the socket v into Handle, for instance a listening socket before
    /// AcceptDataConnection(). The socket that was there is not closed; its
    /// TLS state and what was received on it are dropped. From then on the
    /// component closes v as its own.
    void SetHandle(uint16_t v);
    /// Signalled flag := false, then Events requested for Handle on the wait
    /// channel. False when the socket layer refused the request (then no
    /// notification can end the wait).
    bool RequestWaitNotification(uint32_t Events);
    /// Withdraws every request for Handle; when the wait was not ended by
    /// its notification, one that is still queued is dropped.
    void WithdrawNotifications();
    /// Whether the wait-channel notification of the running wait has come.
    bool Signalled() const { return FSignalled; }
    /// Whether the last notification carried no error.
    bool NoError() const { return FNoError; }
    /// For a descendant that reads a reply without Transaction (a greeting).
    void SetReplyNumber(int16_t v) { FReplyNumber = v; }
    /// Sends Text through the connection's stream (TLS, compression, or the
    /// socket itself) as far as the socket takes it at once, for a last line
    /// before a close: no wait, no failure; what does not go now is dropped.
    /// Nothing goes while TLS is set up but not yet established.
    void SendWithoutWaiting(std::string_view Text);
    /// What has come through the connection's stream while nothing was
    /// asked, without a wait: copies up to Len of the bytes not read yet
    /// into Buf and returns their count, leaving them for the next read; 0
    /// when the peer has closed, -1 when nothing is there, -2 when the
    /// connection is broken (also a corrupt compressed stream).
    int PeekUnread(char* Buf, int Len);
    /// The whole send buffer of Write and WriteLn as it stands, for tests of
    /// what it still holds after a send.
    std::string_view SendBufferBytes() const { return {FSendBuffer.data(), FSendBuffer.size()}; }

    /// The remote address: destination of Connect, peer of an accepted
    /// connection. It is an IPv4 address; for a connection over IPv6 its
    /// address field is 0, and RemoteAddressText tells the address.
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
    // SendStream's step on the plain socket: a copy into the gather buffer,
    // sent (as far as the socket takes it) once the buffer is full; 0 when
    // the buffer is full and the socket takes nothing now.
    int GatherBytes(const char* Buffer, int Length);
    // Sends what the gather buffer holds, waiting as a write does; with
    // Wait false, only what goes at once.
    void FlushSend(bool Wait = true);
    // The wait of a stream that took no more bytes: for the socket to
    // become writable, or, when TLS below wants to read before it can write
    // on (a key update), one read pass. Raises as a write wait does.
    void WaitToWriteOn(TByteStream& Blocked);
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
    // Whether written bytes still wait in the send path (gathered for TLS or
    // by SendStream, or compressed and not flushed).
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
    // Certificate pinning: the pin, and the fingerprint of the last handshake.
    std::string FTLSPinnedSHA256;
    std::string FTLSPeerSHA256;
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
    std::vector<char> FSendGather; // over TLS, or of SendStream: sends not yet sent
    // Compression over the stream below (TLS or the socket); freed before
    // TLS, whose stream it writes to.
    std::unique_ptr<TDeflateStream> FDeflate;
    // Lines handed over straight from the receive buffer since the last
    // ReadLn that took the full path, and the coarse clock (ns) then.
    uint32_t FQuickLines = 0;
    int64_t FFullReadAt = 0;
};

} // namespace qx
