// Construction, the operation frame, and the conversation's start and end:
// greeting, login, QUIT, Abort and Reconnect.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/platform/shorttext.h>

#include <algorithm>

namespace qx {

namespace {

constexpr std::size_t kOverviewLineSize = 4000;

// The login rule on a greeting or AUTHINFO USER reply: a continuation code
// (301-399) or "authentication required" (480) asks for the next step.
bool AsksForLogin(int32_t code)
{
    return (code > 300 && code < 400) || code == 480;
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
    OverviewLine.reserve(kOverviewLineSize);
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

std::string TQXNNTP::SendCommand(const std::string& Command)
{
    try {
        std::string reply = WholeReply(*this, Transaction(Command));
        SetReplyNumber(ReplyCodeOf(reply));
        // Servers ask for a login in answer to a command, not in the
        // greeting (RFC 4643 2.1): log in and try the command once more.
        if (ReplyNumber() == 480 && !FUserID.empty()) {
            Login();
            reply = WholeReply(*this, Transaction(Command));
            SetReplyNumber(ReplyCodeOf(reply));
        }
        return reply;
    } catch (...) {
        // A reply that did not come whole (time-out, cancel, a code out of
        // range) may still arrive, with the rest of its answer, and the next
        // command would take it for its own. The conversation is out of
        // step, so the connection is closed and the next Connect starts
        // afresh. After an Abort it ends with QUIT, as a reconnection does;
        // otherwise without, since its reply could not be told apart and a
        // silent server would make it wait once more.
        if (Connected()) {
            try {
                if (Aborted)
                    Disconnect();
                else
                    TWirecore::Disconnect();
            } catch (...) {
                // The failure of the command is the one to report.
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

void TQXNNTP::Login()
{
    // RFC 4643 2.3: AUTHINFO USER, then AUTHINFO PASS when the server asks
    // for it (381). Transaction reports only the replies, never the lines
    // sent, so the password reaches no status text.
    SetReplyNumber(ReplyCodeOf(WholeReply(*this, Transaction(CommandLine("AUTHINFO USER ", FUserID)))));
    if (AsksForLogin(ReplyNumber()))
        SetReplyNumber(ReplyCodeOf(WholeReply(*this, Transaction(CommandLine("AUTHINFO PASS ", FPassword)))));
}

void TQXNNTP::Connect()
{
    SetBeenCanceled(false);
    TWirecore::Connect();
    try {
        std::string greeting = WholeReply(*this, ReadLn());
        SetReplyNumber(ReplyCodeOf(greeting));
        if (AsksForLogin(ReplyNumber()))
            Login();
    } catch (...) {
        // Whatever went wrong after the socket opened, the caller sees a
        // closed connection (Connected false), not a failure.
        Disconnect();
    }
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

void TQXNNTP::Abort()
{
    Cancel();
    Aborted = true;
}

void TQXNNTP::Reconnect()
{
    Disconnect();
    Connect();
    if (!Connected())
        throw ESockError("Connection Closed");
    if (!FCurrentGroup.empty())
        GroupExchange(FCurrentGroup);
    Aborted = false;
}

} // namespace qx
