// Construction, the operation frame, and the conversation's start and end:
// greeting, login, QUIT, Abort and Reconnect.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/platform/shorttext.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/socket.h>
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

void Wipe(std::string& s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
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

std::string TQXNNTP::Login()
{
    // RFC 4643 2.3: AUTHINFO USER, then AUTHINFO PASS when the server asks
    // for it (381). Transaction reports only the replies, never the lines
    // sent, so the password reaches no status text. A refusal is the
    // server's last word on this login: the password goes once.
    std::string reply = Exchange(CommandLine("AUTHINFO USER ", FUserID));
    if (AsksForLogin(ReplyNumber()))
        reply = Exchange(CommandLine("AUTHINFO PASS ", FPassword));
    return IsLoginRefusal(ReplyNumber()) ? reply : std::string();
}

void TQXNNTP::Connect()
{
    OpenConversation(true);
}

void TQXNNTP::OpenConversation(bool DropWaitFailures)
{
    SetBeenCanceled(false);
    TWirecore::Connect();
    std::string refusal;
    try {
        std::string greeting = WholeReply(*this, ReadLn());
        SetReplyNumber(ReplyCodeOf(greeting));
        if (RefusesService(ReplyNumber()))
            refusal = greeting;
        else if (AsksForLogin(ReplyNumber()))
            refusal = Login();
    } catch (const std::exception& e) {
        // A line that is no greeting or reply is the server's answer, and the
        // caller is told (WholeReply has closed the socket).
        if (IsInvalidReply(e))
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
    NegotiateCompression(nullptr, DropWaitFailures);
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
    if (Connected()) {
        // One non-blocking send: the line goes now or not at all.
        static constexpr char kQuit[] = "QUIT\r\n";
        [[maybe_unused]] ssize_t n = ::send(ws::SocketFd(Handle()), kQuit, sizeof kQuit - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    try {
        TWirecore::Disconnect();
    } catch (...) {
        // Called on ways out that report a failure of their own.
    }
}

bool TQXNNTP::ClosedByServer()
{
    char peek[4];
    const ssize_t n = ::recv(ws::SocketFd(Handle()), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return true;
    if (n < 0)
        return errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT;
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
