// Construction, the operation frame, and the conversation's start and end:
// greeting, STARTTLS, MODE READER, login, QUIT, Abort and Reconnect.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/platform/shorttext.h>

#include <algorithm>
#include <cctype>
#include <string.h>
#include <string_view>
#include <utility>

namespace qx {

namespace {

// The login rule on a greeting or AUTHINFO USER reply: a continuation code
// (301-399) or "authentication required" (480) asks for the next step.
bool AsksForLogin(int32_t code)
{
    return (code > 300 && code < 400) || code == 480;
}

// RFC 3977 5.1.1: a greeting of 400 or 502 says the service is not
// available. Any other code of 400 or more but 480 (log in first) refuses
// as well.
bool RefusesService(int32_t code)
{
    return code >= 400 && code != 480;
}

// RFC 4643 2.3.2: 481 the login was refused, 482 it went out of sequence.
bool IsLoginRefusal(int32_t code)
{
    return code == 481 || code == 482;
}

// A store the compiler may not drop: the bytes are not read again.
void Wipe(std::string& s)
{
    explicit_bzero(s.data(), s.size());
    s.clear();
}

// A capability line is long only on a server gone wrong.
constexpr std::size_t kCapabilityLineMax = 4096;

// Removes the line end: CR LF or a lone LF.
std::string_view WithoutLineEnd(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool SameLabel(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string CommandLine(const std::string& Word, const std::string& Argument)
{
    if (Argument.find_first_of(std::string("\r\n\0", 3)) != std::string::npos
        || Word.size() + Argument.size() > kShortTextMax - 2)
        throw Exception("Invalid command argument");
    return Word + Argument;
}

TQXNNTP::TQXNNTP(TComponent* AOwner)
    : TWirecore(AOwner)
    , Reader(*this)
{
    SetPort(119);
    Codec = new TQXUUProcessor(this);
    FTransInProgress = false;
}

TQXNNTP::~TQXNNTP()
{
    Wipe(FPassword);
    // Codec is owned as a component and freed by the base destruction.
}

void TQXNNTP::SetPassword(const std::string& v)
{
    Wipe(FPassword);
    FPassword = v;
}

void TQXNNTP::FinishOperation(bool ReconnectOnAbort)
{
    try {
        if (ReconnectOnAbort && Aborted)
            Reconnect();
    } catch (...) {
        FTransInProgress = false;
        throw;
    }
    FTransInProgress = false;
}

std::string TQXNNTP::ReplyPiece(const std::string& Command)
{
    try {
        return Transaction(Command);
    } catch (const ERangeError&) {
        // Transaction reads a code of five digits or more as a number out of
        // range: no status line either.
        RaiseInvalidReply(*this, TransactionReply());
    }
}

std::string TQXNNTP::Exchange(const std::string& Command)
{
    std::string reply = WholeReply(*this, ReplyPiece(Command));
    SetReplyNumber(ReplyCodeOf(reply));
    return reply;
}

std::string TQXNNTP::FirstExchange(const std::string& Command)
{
    // Only a connection the server closed: one the component closed after
    // a failure, or never opened, is not opened here.
    if (!Connected())
        return Exchange(Command);
    if (ClosedByServer())
        ReconnectClosed();
    // The server may also close the idle connection just as the command
    // goes: the write fails, or the reply is empty, before any byte of one
    // came. Nothing of the operation has been done then, so the command
    // goes once more on a new connection.
    std::string piece;
    bool lost = false;
    try {
        piece = ReplyPiece(Command);
        lost = piece.empty();
    } catch (const ESockError& e) {
        if (BeenCanceled() || BeenTimedOut() || IsInvalidReply(e))
            throw;
        lost = true;
    }
    if (lost) {
        ReconnectClosed();
        piece = ReplyPiece(Command);
    }
    std::string reply = WholeReply(*this, std::move(piece));
    SetReplyNumber(ReplyCodeOf(reply));
    return reply;
}

std::string TQXNNTP::SendCommand(const std::string& Command)
{
    const bool first = std::exchange(FirstCommand, false);
    bool refused = false;
    try {
        std::string reply = first && FAutoReconnect ? FirstExchange(Command) : Exchange(Command);
        // Servers ask for a login in answer to a command, not in the
        // greeting (RFC 4643 2.1): log in and try the command once more.
        if (ReplyNumber() == 480 && !FUserID.empty()) {
            const std::string refusal = Login();
            if (!refusal.empty()) {
                // The server's own answer: the conversation is in step.
                refused = true;
                throw Exception(refusal);
            }
            reply = Exchange(Command);
        }
        return reply;
    } catch (...) {
        // A reply that did not come whole (time-out, cancel, a line that is
        // no reply) may still arrive, with the rest of its answer, and the
        // next command would take it for its own. The conversation is out
        // of step, so the connection is closed and the next Connect starts
        // afresh. After an Abort it ends with QUIT, as a reconnection does,
        // but without waiting for its reply: an aborted operation ends at
        // once, also on a silent server. Otherwise without QUIT, since its
        // reply could not be told apart.
        if (!refused && Connected()) {
            if (Aborted) {
                QuitWithoutWaiting();
            } else {
                try {
                    TWirecore::Disconnect();
                } catch (...) {
                    // The failure of the command is the one to report.
                }
            }
        }
        throw;
    }
}

std::string TQXNNTP::SendAcceptedCommand(const std::string& Command)
{
    std::string reply = SendCommand(Command);
    if (ReplyNumber() >= 400)
        throw Exception(reply);
    return reply;
}

TNNTPSecurity TQXNNTP::Security() const
{
    if (TLSMode() == TTLSMode::tlsImplicit)
        return TNNTPSecurity::secTLS;
    return FStartTLS ? TNNTPSecurity::secStartTLS : TNNTPSecurity::secNone;
}

void TQXNNTP::SetSecurity(TNNTPSecurity v)
{
    SetTLSMode(v == TNNTPSecurity::secTLS ? TTLSMode::tlsImplicit : TTLSMode::tlsNone);
    FStartTLS = v == TNNTPSecurity::secStartTLS;
}

bool TQXNNTP::HasCapability(std::string_view Label) const
{
    for (const std::string& line : FCapabilities) {
        std::string_view l = line;
        if (SameLabel(l.substr(0, l.find(' ')), Label))
            return true;
    }
    return false;
}

std::string TQXNNTP::RequestCapabilities()
{
    FCapabilities.Clear();
    std::string reply = Exchange("CAPABILITIES");
    // RFC 3977 5.2.2: 101 and the list; a server before RFC 3977 answers
    // 500, and has none.
    if (ReplyNumber() != 101)
        return reply;
    Reader.Begin();
    std::string_view line;
    while (Reader.NextLine(line, kCapabilityLineMax)) {
        const std::string_view cap = WithoutLineEnd(line);
        if (!cap.empty())
            FCapabilities.Add(std::string(cap));
    }
    return reply;
}

void TQXNNTP::NegotiateStartTLS()
{
    // Every failure ends the connection without another byte in clear (no
    // QUIT either): the caller asked for TLS, and a conversation in clear is
    // not what it asked for.
    auto fail = [this](std::string_view why) {
        std::string text = "STARTTLS failed: " + std::string(WithoutLineEnd(why));
        try {
            TWirecore::Disconnect();
        } catch (...) {
            // The STARTTLS failure is the one to report.
        }
        throw ESockError(text);
    };
    try {
        // RFC 4642 2.1: STARTTLS only where the capability list offers it.
        std::string reply = RequestCapabilities();
        if (ReplyNumber() != 101)
            fail(reply);
        if (!HasCapability("STARTTLS"))
            fail("not offered by the server");
        reply = Exchange("STARTTLS");
        // 382: begin the negotiation; 580 (it cannot be started), 502 (not
        // here) or anything else: no TLS.
        if (ReplyNumber() != 382)
            fail(reply);
        StartTLS();
    } catch (const ESockError& e) {
        if (e.Message().rfind("STARTTLS failed: ", 0) == 0)
            throw;
        fail(e.Message());
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

std::string TQXNNTP::SwitchToReader()
{
    // RFC 3977 5.3: a mode-switching server lists MODE-READER; one that
    // lists READER already reads. Asked before the login (RFC 4643 2.2).
    if (!HasCapability("MODE-READER") || HasCapability("READER"))
        return std::string();
    std::string reply = Exchange("MODE READER");
    // 200 posting allowed, 201 not; 502 (or anything else): no reading here.
    if (ReplyNumber() != 200 && ReplyNumber() != 201)
        return reply;
    // The capabilities change with the mode.
    RequestCapabilities();
    return std::string();
}

std::string TQXNNTP::Login()
{
    // A login asked for in clear while TLS was asked for would send the
    // password in clear: the opening runs STARTTLS first, so this is only
    // a guard.
    if (FStartTLS && !TLSActive())
        throw ESockError("STARTTLS failed: no TLS for the login");
    // RFC 4643 2.3: AUTHINFO USER, then AUTHINFO PASS when the server asks
    // for it (381). Transaction reports only the replies, never the lines
    // sent, so the password reaches no status text. A refusal is the
    // server's last word on this login: the password goes once.
    std::string reply = Exchange(CommandLine("AUTHINFO USER ", FUserID));
    if (AsksForLogin(ReplyNumber())) {
        // The command line holds the password: wiped before it is freed.
        std::string pass = CommandLine("AUTHINFO PASS ", FPassword);
        struct TWipeLine {
            std::string& Line;
            ~TWipeLine() { Wipe(Line); }
        } wipe{pass};
        reply = Exchange(pass);
    }
    return IsLoginRefusal(ReplyNumber()) ? reply : std::string();
}

void TQXNNTP::Connect()
{
    OpenConversation(true);
}

void TQXNNTP::OpenConversation(bool DropWaitFailures)
{
    SetBeenCanceled(false);
    FCapabilities.Clear();
    // With implicit TLS (TLSMode) the handshake runs inside the connect,
    // and its failure is raised from there.
    TWirecore::Connect();
    std::string refusal;
    bool startTLSFailed = false;
    try {
        std::string greeting = WholeReply(*this, ReadLn());
        SetReplyNumber(ReplyCodeOf(greeting));
        if (RefusesService(ReplyNumber())) {
            refusal = greeting;
        } else {
            const bool loginAsked = AsksForLogin(ReplyNumber());
            // 1. TLS before any other command: a failure raises, whatever
            // DropWaitFailures says, with the socket closed.
            if (FStartTLS && TLSMode() != TTLSMode::tlsImplicit) {
                try {
                    NegotiateStartTLS();
                } catch (...) {
                    startTLSFailed = true;
                    throw;
                }
                // RFC 4642 2.2.2: the list must be asked for again, since a
                // server may offer more (AUTHINFO USER) once TLS runs, and
                // what came before TLS cannot be trusted. A failure from
                // here on is one of the conversation, over TLS.
                RequestCapabilities();
            }
            // 2. The reader mode, when the capability list says it is
            // needed (the list is only asked for with STARTTLS).
            refusal = SwitchToReader();
            // 3. The login, when the greeting asked for it (later 480s log
            // in from SendCommand).
            if (refusal.empty() && loginAsked)
                refusal = Login();
            // 4. Compression (COMPRESS, RFC 8054) belongs here: after the
            // login, over TLS when it runs, before the first command of an
            // operation.
        }
    } catch (const std::exception& e) {
        // A line that is no greeting or reply is the server's answer, and the
        // caller is told (WholeReply has closed the socket); so is a failed
        // STARTTLS (the socket closed too).
        if (IsInvalidReply(e) || startTLSFailed)
            throw;
        // A wait that failed: Connect's caller sees a closed connection
        // (Connected false), not a failure. QUIT goes without a wait for its
        // reply, which a silent server would never send.
        QuitWithoutWaiting();
        if (DropWaitFailures)
            return;
        throw;
    } catch (...) {
        QuitWithoutWaiting();
        if (DropWaitFailures)
            return;
        throw;
    }
    if (!refusal.empty()) {
        // The server will not serve: commands would only wait for their
        // time-out. Its line is what the caller is told.
        try {
            TWirecore::Disconnect();
        } catch (...) {
            // The refusal is the one to report.
        }
        throw Exception(refusal);
    }
    // The list asked for STARTTLS still holds unless a login may have
    // changed it (RFC 4643 2.5.1: the server may list more after AUTHINFO).
    NegotiateCompression(FCapabilities.Count() > 0 && FUserID.empty() ? &FCapabilities : nullptr, DropWaitFailures);
}

void TQXNNTP::Disconnect()
{
    SetBeenCanceled(false);
    try {
        // Without a connection there is nobody to say QUIT to, and the
        // write would wait for a socket that never becomes writable.
        if (Connected())
            Transaction("QUIT");
    } catch (...) {
        TWirecore::Disconnect();
        throw;
    }
    TWirecore::Disconnect();
}

void TQXNNTP::QuitWithoutWaiting()
{
    // The line goes now or not at all, through TLS and compression when
    // they run; while STARTTLS is yet to come it would be a line in clear,
    // so the connection is only closed.
    if (Connected() && (TLSActive() || !FStartTLS))
        SendWithoutWaiting("QUIT\r\n");
    try {
        TWirecore::Disconnect();
    } catch (...) {
        // Called on ways out that report a failure of their own.
    }
}

bool TQXNNTP::ClosedByServer()
{
    // Read through the stream, so that TLS and compression are seen
    // through; the bytes stay for the next read.
    char peek[4];
    const int n = PeekUnread(peek, sizeof peek);
    if (n == 0 || n == -2)
        return true;
    // Bytes while nothing was asked: a server's "400" before it closes.
    return n >= 3 && std::string_view(peek, 3) == "400";
}

void TQXNNTP::ReconnectClosed()
{
    // The server is gone: no QUIT.
    try {
        TWirecore::Disconnect();
    } catch (...) {
        // The new connection below reports what goes wrong.
    }
    OpenConversation(false);
    if (!FCurrentGroup.empty()) {
        GroupExchange(FCurrentGroup);
        // A new session points at the group's first article (RFC 3977
        // 6.1.1); NEXT and LAST must go on from the article last read. A
        // refusal (the article has gone) leaves the group's first.
        if (FCurrentArticle > 0)
            Exchange("STAT " + std::to_string(FCurrentArticle));
    }
    StatusMessage(1, "Reconnected to " + Host());
}

void TQXNNTP::Abort()
{
    Cancel();
    Aborted = true;
}

void TQXNNTP::Reconnect()
{
    // QUIT without a wait for its reply: after an Abort a silent server
    // must not hold the operation. The waits of the new connection clear
    // the cancel flag and honour a second Abort, and TimeOut; their failure
    // is the one reported.
    QuitWithoutWaiting();
    OpenConversation(false);
    if (!FCurrentGroup.empty())
        GroupExchange(FCurrentGroup);
    Aborted = false;
}

} // namespace qx
