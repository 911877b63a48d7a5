#pragma once
// TQXNNTP: the NNTP client component. It speaks the news protocol over the
// one connection of TWirecore: greeting and login, LIST, GROUP, XOVER,
// ARTICLE/NEXT/LAST, POST and QUIT.
//
// Every operation runs in one frame (RunOperation): refused silently while
// another operation runs (TransInProgress), BeenCanceled cleared, command
// sent, reply judged, and a final step that reconnects after an Abort where
// the operation asks for it. Handlers run nested inside the waits, so Abort
// is the one call meant for them while an operation runs.
//
// The operations live in several files: qxnntp.cpp (construction, frame,
// Connect, Disconnect, Abort, Reconnect), qxnntp_groups.cpp (LIST, GROUP),
// qxnntp_overview.cpp (XOVER), qxnntp_article.cpp (ARTICLE and decoding),
// qxnntp_post.cpp (POST).
#include <qxnntp/nntp/multilinereader.h>
#include <qxnntp/platform/stringlist.h>
#include <qxnntp/socket/wirecore.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TQXUUProcessor;
class TAttachmentFolder;

// Sender is always the component; status 1 after each newsgroup line
// stored, 2 after each overview line stored.
using TNNTPRcvdEvent = std::function<void(TComponent* Sender, int32_t status)>;

// Where the lines of an article being read go.
enum TReadState { rsHeader, rsText, rsAttachment };

/// Whether the connection is compressed (RFC 8054 COMPRESS DEFLATE).
enum class TCompressMode {
    cmAuto, ///< on when the server lists COMPRESS DEFLATE and is not on this machine
    cmOn,   ///< COMPRESS DEFLATE is sent whatever the server lists
    cmOff,  ///< never compressed
};

/// An article of RetrieveArticles, read into Head, Body and Attachments:
/// its number from the reply (0 when the server gave none) and its
/// message-id.
using TArticleEvent = std::function<void(TComponent* Sender, int32_t Number, const std::string& MessageId)>;
/// An article of RetrieveArticles the server does not have (423, 430):
/// what was asked for (a number as text, or a message-id) and the reply
/// line.
using TArticleRefusedEvent =
    std::function<void(TComponent* Sender, const std::string& Article, const std::string& Reply)>;

class TQXNNTP : public TWirecore {
public:
    explicit TQXNNTP(TComponent* AOwner);
    ~TQXNNTP() override;

    // Opens the connection and the conversation: reads the greeting and
    // logs in when the greeting asks for it. What the server says no with
    // is raised, the connection closed: a greeting with a code of 400 or
    // more other than 480 (RFC 3977 5.1.1: 400 and 502, service not
    // available) as Exception with the greeting line, a refused login (481,
    // 482) as Exception with that reply line, a greeting that is no status
    // line as ESockError "Invalid reply: ...". A wait that fails after the
    // socket is open (time-out, Abort, the server closing) is dropped with
    // the connection closed (Connected false).
    void Connect() override;
    // QUIT, then the base Disconnect, which always closes the socket.
    void Disconnect() override;
    // Stops the running operation: Cancel plus the abort flag.
    void Abort();

    void UpdateGroupList();
    void SelectGroup(const std::string& name);
    // Field 1 of entry index of NewsGroups; empty at or beyond the end.
    std::string GroupNameAt(int32_t index) const;

    void RetrieveNewestArticle();
    void RetrievePreviousArticle();
    void RetrieveNextArticle();
    void RetrieveArticle(int32_t number);

    void RetrieveHeaders();

    void PostArticle();

    // Published properties, in their published order (OnStatus is the
    // base component's).
    const std::string& UserID() const { return FUserID; }
    void SetUserID(const std::string& v) { FUserID = v; }
    // Held in memory only: never reported, logged or stored.
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& v);
    TStringList& NewsGroups() { return FNewsGroups; }
    const TStringList& NewsGroups() const { return FNewsGroups; }
    void SetNewsGroups(const TStringList& v) { FNewsGroups.Assign(v); }
    const std::string& CurrentGroup() const { return FCurrentGroup; }
    int32_t CurrentGroupLo() const { return FCurrentGroupLo; }
    int32_t CurrentGroupHi() const { return FCurrentGroupHi; }
    int32_t CurrentArticle() const { return FCurrentArticle; }
    bool TransInProgress() const { return FTransInProgress; }
    TStringList& Head() { return FHead; }
    TStringList& Body() { return FBody; }
    TStringList& Attachments() { return FAttachments; }
    TStringList& PostAttachments() { return FPostAttachments; }
    TStringList& PostMessage() { return FPostMessage; }
    void SetPostMessage(const TStringList& v) { FPostMessage.Assign(v); }
    const std::string& From() const { return FFrom; }
    void SetFrom(const std::string& v) { FFrom = v; }
    const std::string& Subject() const { return FSubject; }
    void SetSubject(const std::string& v) { FSubject = v; }
    const std::string& ReplyTo() const { return FReplyTo; }
    void SetReplyTo(const std::string& v) { FReplyTo = v; }
    const std::string& PostNewsGroups() const { return FPostNewsGroups; }
    void SetPostNewsGroups(const std::string& v) { FPostNewsGroups = v; }
    const std::string& Distribution() const { return FDistribution; }
    void SetDistribution(const std::string& v) { FDistribution = v; }
    const std::string& Organization() const { return FOrganization; }
    void SetOrganization(const std::string& v) { FOrganization = v; }
    TStringList& HeaderSubject() { return FHeaderSubject; }
    void SetHeaderSubject(const TStringList& v) { FHeaderSubject.Assign(v); }
    TStringList& HeaderNumber() { return FHeaderNumber; }
    void SetHeaderNumber(const TStringList& v) { FHeaderNumber.Assign(v); }
    TStringList& HeaderSender() { return FHeaderSender; }
    void SetHeaderSender(const TStringList& v) { FHeaderSender.Assign(v); }
    TStringList& HeaderDate() { return FHeaderDate; }
    void SetHeaderDate(const TStringList& v) { FHeaderDate.Assign(v); }
    TStringList& HeaderLines() { return FHeaderLines; }
    void SetHeaderLines(const TStringList& v) { FHeaderLines.Assign(v); }
    TStringList& HeaderId() { return FHeaderId; }
    void SetHeaderId(const TStringList& v) { FHeaderId.Assign(v); }
    // Servers close the connection of a reader that stays idle. When set, an
    // operation whose first command finds the connection closed by the
    // server (seen before the command is sent, or an empty or broken reply
    // before any byte of one came) connects again once, as Reconnect does,
    // reports "Reconnected to HOST" at level 1 and sends the command again.
    // Nothing of an article is sent twice: only POST itself is re-sent.
    // Off by default.
    bool AutoReconnect() const { return FAutoReconnect; }
    void SetAutoReconnect(bool v) { FAutoReconnect = v; }

    // The folder attachments are written to, made when first needed; empty
    // for the current folder.
    const std::string& AttachmentFolder() const { return FAttachmentFolder; }
    void SetAttachmentFolder(const std::string& v) { FAttachmentFolder = v; }

    // Takes the place of the base component's chunk notification, which the
    // base SendStream still calls as TWirecore::OnPacketRecvd.
    TNNTPRcvdEvent OnPacketRecvd;

    /// @name Compression (qxnntp_compress.cpp)
    /// @{
    /// Whether Connect compresses the conversation (default cmAuto). It is
    /// negotiated after TLS and the login (RFC 8054 2.2.2): COMPRESS
    /// DEFLATE, then on 206 every byte both ways is raw deflate. cmAuto asks
    /// CAPABILITIES first and compresses only when the server lists
    /// COMPRESS DEFLATE and its address is not one of this machine's
    /// (loopback or a local interface), where compression would only cost
    /// time. A refusal leaves the conversation uncompressed and is reported
    /// at level 1 ("Compression refused: REPLY").
    TCompressMode Compress() const { return FCompress; }
    void SetCompress(TCompressMode v) { FCompress = v; }
    /// Whether an address ("127.0.0.1", "::1", "192.0.2.7") is one of this
    /// machine's: loopback, or the address of one of its interfaces.
    static bool IsLocalAddress(const std::string& Address);
    /// @}

    /// @name Pipelined fetching (qxnntp_pipeline.cpp)
    /// @{
    /// Fetches many articles of the current group with ARTICLE commands
    /// sent ahead of the answers (RFC 3977 3.5: pipelining), a window that
    /// grows from 16 to 64 commands in flight. Each article is read as
    /// RetrieveArticle reads one (Head, Body, Attachments, files into
    /// AttachmentFolder), then OnArticle runs; an article the server does
    /// not have (423, 430) goes to OnArticleRefused and the fetch goes on.
    /// Any other refusal closes the connection (the answers in flight are
    /// not read) and raises Exception with the reply line. A failure while
    /// answers are in flight (time-out, the server's close) closes the
    /// connection; after an Abort (e.g. from OnArticle) the fetch stops, the
    /// connection is closed and a new one opened (as RetrieveHeaders does),
    /// so the next operation never reads an answer meant for this one.
    /// CurrentArticle is the last article fetched by number.
    void RetrieveArticles(int32_t Lo, int32_t Hi);
    /// The same for a list: numbers as text ("17") or message-ids
    /// ("<id@host>"), in the order given.
    void RetrieveArticles(const std::vector<std::string>& Articles);
    /// ARTICLE by message-id (a text that starts with "<"), or by number
    /// when the text is one; otherwise Exception "Invalid command argument".
    /// By message-id CurrentArticle stays as it was (RFC 3977 6.2.1).
    void RetrieveArticle(const std::string& Article);
    /// After each article of RetrieveArticles.
    TArticleEvent OnArticle;
    /// After each article of RetrieveArticles that the server does not have.
    TArticleRefusedEvent OnArticleRefused;
    /// @}

protected:
    // The common frame of the operations. Returns at once, doing nothing,
    // while TransInProgress is set. Otherwise sets it, clears BeenCanceled
    // (and Aborted when ClearAborted), runs Work, and in a final step that
    // runs on every way out calls Reconnect when ReconnectOnAbort and
    // Aborted is set, then clears TransInProgress. A failure of Reconnect
    // replaces the failure of Work.
    template <class TWork>
    void RunOperation(bool ClearAborted, bool ReconnectOnAbort, TWork&& Work);

    // A command of an operation, sent with Exchange. An empty reply (the
    // server has closed the connection) closes the socket and raises
    // ESockError "Connection Closed". A 480 reply while UserID is set logs
    // in and sends the command once more; a refused login raises Exception
    // with the refusal, the connection kept. The reply is not judged. The
    // first command of an operation reconnects as AutoReconnect says.
    std::string SendCommand(const std::string& Command);
    // Transaction plus the whole reply line, checked to be a status line
    // (WholeReply), its code in ReplyNumber.
    std::string Exchange(const std::string& Command);
    // Exchange for the first command of an operation under AutoReconnect.
    std::string FirstExchange(const std::string& Command);
    // Transaction, with a code too large for it raised as no status line.
    std::string ReplyPiece(const std::string& Command);
    // SendCommand plus the reply rule: a code of 400 or more raises
    // Exception with the reply line, CR LF included.
    std::string SendAcceptedCommand(const std::string& Command);
    // "AUTHINFO USER " + UserID, and "AUTHINFO PASS " + Password when the
    // first reply asks for it. Returns the reply line of a refusal (481,
    // 482: RFC 4643 2.3.2), empty when the login was not refused.
    std::string Login();
    // The GROUP exchange of SelectGroup and Reconnect: command, reply rule,
    // CurrentGroup/Lo/Hi from the reply.
    void GroupExchange(const std::string& name);
    // Spreads one overview line over the six Header* lists.
    void StoreOverviewLine(std::string_view Line);
    // Room in the six lists for the next lines of the overview, grown with
    // the lines stored and never beyond the group's range; returns the
    // number of lines there is room for.
    int ReserveHeaderLists();

    // Called from the final step of UpdateGroupList, SelectGroup and
    // RetrieveHeaders: QUIT without waiting for its reply, Connect, GROUP
    // CurrentGroup again.
    void Reconnect();
    // Ends the conversation without a wait: QUIT when the socket takes it
    // at once, then the base Disconnect. For the ways out of an Abort or a
    // failed opening, where a silent server must not keep the caller
    // waiting for QUIT's reply. Never raises.
    void QuitWithoutWaiting();
    // AutoReconnect: whether the server has closed the idle connection
    // (end of stream, a reset, or the 400 a server may send before it
    // closes, RFC 3977 3.2.1), seen without reading or waiting.
    bool ClosedByServer();
    // Connect; a failed wait of the opening is dropped (Connect) or raised
    // (the reconnections, whose caller must know why there is none).
    void OpenConversation(bool DropWaitFailures);
    // AutoReconnect: the reconnection before the operation's first command
    // goes (again).
    void ReconnectClosed();

    // Article reading and decoding (qxnntp_article.cpp).
    void ReceiveArticle();
    void ReadPartHeader();
    bool ExtractAttachment();
    void ReceiveMultipart();

    // Posting (qxnntp_post.cpp); Index counts from 1, into PostPaths.
    void SendAttachment(int32_t Index);

    // Storage of the published properties.
    std::string FUserID;
    std::string FPassword;
    TStringList FNewsGroups;
    std::string FCurrentGroup;
    int32_t FCurrentGroupLo = 0;
    int32_t FCurrentGroupHi = 0;
    int32_t FCurrentArticle = 0;
    bool FTransInProgress = false;
    TStringList FHead;
    TStringList FBody;
    TStringList FAttachments;
    TStringList FPostAttachments;
    TStringList FPostMessage;
    std::string FFrom;
    std::string FSubject;
    std::string FReplyTo;
    std::string FPostNewsGroups;
    std::string FDistribution;
    std::string FOrganization;
    TStringList FHeaderSubject;
    TStringList FHeaderNumber;
    TStringList FHeaderSender;
    TStringList FHeaderDate;
    TStringList FHeaderLines;
    TStringList FHeaderId;

    // Private state shared by the operations.
    bool Aborted = false;
    TReadState ReadState = rsHeader;
    std::string ContentType;
    std::string Boundary;
    std::string TransferEncoding;
    std::string AttachmentName;
    // Owned as a component; freed with it.
    TQXUUProcessor* Codec = nullptr;
    // Article reading: the article's "." line has been read (every reading
    // loop ends there), and the parts of a multipart article are being read
    // (only they end at a Boundary line).
    bool ArticleEnded = false;
    bool ReadingParts = false;
    // The text of the article read into Head and Body so far, in bytes:
    // bounded, so that an endless body cannot take all memory.
    std::size_t ArticleTextBytes = 0;
    // The files of PostAttachments, opened before POST is sent so that a
    // missing one fails the post before a byte goes out; each is closed once
    // its part is encoded.
    std::vector<std::unique_ptr<TStream>> PostFiles;
    // The paths of PostAttachments as they stood when the post began: a
    // handler that runs nested in a wait may change the list meanwhile.
    std::vector<std::string> PostPaths;
    bool FAutoReconnect = false;
    // Set for the first command of each operation (AutoReconnect).
    bool FirstCommand = false;

    // Reads every multi-line answer of the operations.
    TMultiLineReader Reader;

    // Where attachments go, and the names taken there (made with the first
    // attachment; shared_ptr so that this header needs only its name).
    std::string FAttachmentFolder;
    std::shared_ptr<TAttachmentFolder> AttachmentFiles;

    /// COMPRESS DEFLATE when Compress says so, at the end of the opening
    /// (after TLS and the login). Capabilities: the server's CAPABILITIES
    /// lines when they have been read already, else null (it asks for them
    /// itself when it needs them). A wait that fails closes the connection,
    /// and is raised unless DropWaitFailures.
    void NegotiateCompression(const TStringList* Capabilities, bool DropWaitFailures);
    /// Storage of Compress.
    TCompressMode FCompress = TCompressMode::cmAuto;

    /// The fetch of RetrieveArticles over a source of ARTICLE arguments
    /// (NextArticle gives false when there are no more).
    void PipelineArticles(const std::function<bool(std::string&)>& NextArticle);

private:
    void FinishOperation(bool ReconnectOnAbort);
};

// A command line of at most 253 bytes, so that Transaction can add CR LF.
// Raises Exception "Invalid command argument" when the argument holds CR, LF
// or NUL (it would end the command and start another) or the line is too
// long (it would be cut and lose its line end).
std::string CommandLine(const std::string& Word, const std::string& Argument);

template <class TWork>
void TQXNNTP::RunOperation(bool ClearAborted, bool ReconnectOnAbort, TWork&& Work)
{
    if (FTransInProgress)
        return;
    FTransInProgress = true;
    FirstCommand = true;
    SetBeenCanceled(false);
    if (ClearAborted)
        Aborted = false;
    try {
        Work();
    } catch (...) {
        FinishOperation(ReconnectOnAbort); // a failure here replaces the first
        throw;
    }
    FinishOperation(ReconnectOnAbort);
}

} // namespace qx
