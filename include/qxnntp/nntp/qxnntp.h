#pragma once
/// @file
/// TQXNNTP: the NNTP client component. It speaks the news protocol over the
/// one connection of TWirecore: greeting and login, LIST, GROUP, XOVER,
/// ARTICLE/NEXT/LAST, POST and QUIT.
///
/// Every operation runs in one frame (RunOperation): refused silently while
/// another operation runs (TransInProgress), BeenCanceled cleared, command
/// sent, reply judged, and a final step that reconnects after an Abort where
/// the operation asks for it. Handlers run nested inside the waits, so Abort
/// is the one call meant for them while an operation runs.
///
/// The operations live in several files: qxnntp.cpp (construction, frame,
/// Connect, Disconnect, Abort, Reconnect), qxnntp_groups.cpp (LIST, GROUP),
/// qxnntp_overview.cpp (XOVER), qxnntp_article.cpp (ARTICLE and decoding),
/// qxnntp_post.cpp (POST).
#include <qxnntp/nntp/multilinereader.h>
#include <qxnntp/platform/stringlist.h>
#include <qxnntp/socket/wirecore.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TQXUUProcessor;
class TQXNNTP;
class TAttachmentFolder;
class TYencAssemblies;

/// The item event of TQXNNTP::OnPacketRecvd.
///
/// Sender is always the component; status 1 after each newsgroup line
/// stored, 2 after each overview line stored.
using TNNTPRcvdEvent = std::function<void(TComponent* Sender, int32_t status)>;

/// The first eight fields of one overview line, as RetrieveHeaders() would
/// store them: each cut to 255 bytes but References, which stays whole, a
/// missing one empty. The views look into the line being read and are
/// valid only during the call of TQXNNTP::OnOverviewLine.
struct TOverviewFields {
    std::string_view Number;     ///< the article number, as written
    std::string_view Subject;    ///< the Subject header, raw bytes
    std::string_view Sender;     ///< the From header, raw bytes
    std::string_view Date;       ///< the Date header as written
    std::string_view MessageId;  ///< the Message-ID with its angle brackets
    std::string_view References; ///< the References header, whole
    std::string_view Bytes;      ///< the article's size in bytes (:bytes), as written
    std::string_view Lines;      ///< the body's line count (:lines), as written
};

/// The event of TQXNNTP::OnOverviewLine.
using TOverviewLineEvent = std::function<void(const TOverviewFields& Fields)>;

/// Where the lines of an article being read go.
enum TReadState { rsHeader, rsText, rsAttachment };

/// How TQXNNTP secures its connection with TLS.
enum class TNNTPSecurity {
    secNone,     ///< plain NNTP, nothing secured
    secTLS,      ///< implicit TLS (NNTPS, usually port 563): the socket's TLSMode tlsImplicit
    secStartTLS, ///< a plain connect, then STARTTLS (RFC 4642) before anything else is sent
};

/// Whether the connection is compressed (RFC 8054 COMPRESS DEFLATE).
enum class TCompressMode {
    cmAuto, ///< on when the server lists COMPRESS DEFLATE and is not on this machine
    cmOn,   ///< COMPRESS DEFLATE is sent whatever the server lists
    cmOff,  ///< never compressed
};

/// The event of TQXNNTP::OnBodyItem: one item of Body, valid only during
/// the call.
using TBodyItemEvent = std::function<void(std::string_view Item)>;

/// An article of RetrieveArticles, read into Head, Body and Attachments:
/// its number from the reply (0 when the server gave none) and its
/// message-id.
using TArticleEvent = std::function<void(TComponent* Sender, int64_t Number, const std::string& MessageId)>;
/// The overview OpenGroup asks for with the newest article, chosen once the
/// GROUP reply has given the group's range.
struct TOverviewRange {
    int64_t From = -1; ///< the first article number; below 0: no overview
    int64_t To = -1;   ///< the last (XOVER From-To); below 0: From and up (XOVER From-)
};
/// The choice of TQXNNTP::OpenGroup, called once GROUP is answered
/// (CurrentGroup, CurrentGroupLo and CurrentGroupHi set).
using TOverviewPlan = std::function<TOverviewRange(TQXNNTP& Sender)>;
/// The event of TQXNNTP::OnOverviewEnd: the XOVER reply's code (224 for an
/// overview read to its end, 399 or more for a refused one).
using TOverviewEndEvent = std::function<void(TComponent* Sender, int32_t Reply)>;

/// An article of RetrieveArticles the server does not have (423, 430):
/// what was asked for (a number as text, or a message-id) and the reply
/// line.
using TArticleRefusedEvent =
    std::function<void(TComponent* Sender, const std::string& Article, const std::string& Reply)>;

/// The NNTP client: login, newsgroup list, group selection, header
/// overview, article retrieval with attachments written to files, and
/// posting with attachments, over the one connection of TWirecore.
///
/// Each operation runs in one frame (RunOperation()): while one runs,
/// TransInProgress is set and any other operation called meanwhile (from a
/// handler nested in a wait) returns at once and does nothing. Every
/// operation clears BeenCanceled at its start and waits on the pump like
/// the base component's waits, with TimeOut for each wait. Handlers run
/// nested inside those waits; Abort() is the one call meant for them while
/// an operation runs.
///
/// Replies are judged by their code: one of 400 or more raises Exception
/// with the reply line, CR LF included. A reply that did not come whole (a
/// time-out, a cancel, a line that is no status line) leaves the
/// conversation out of step, so the connection is then closed without QUIT
/// and the next Connect() starts afresh.
///
/// Protected members are for descendants that add operations: they run in
/// RunOperation() and send with SendCommand() or SendAcceptedCommand().
class TQXNNTP : public TWirecore {
public:
    /// A client owned by AOwner (nullptr: by the caller), with Port 119 and
    /// its own codec for base64 parts. The failures of TWirecore's
    /// constructor apply.
    explicit TQXNNTP(TComponent* AOwner);
    /// Wipes the password from memory. The connection is closed as
    /// TWirecore's destructor closes it: without QUIT.
    ~TQXNNTP() override;

    /// Opens the connection and the conversation: reads the greeting and
    /// logs in when the greeting asks for it. What the server says no with
    /// is raised, the connection closed: a greeting with a code of 400 or
    /// more other than 480 (RFC 3977 5.1.1: 400 and 502, service not
    /// available) as Exception with the greeting line, a refused login (481,
    /// 482) as Exception with that reply line, a greeting that is no status
    /// line as ESockError "Invalid reply: ...". A wait that fails after the
    /// socket is open (time-out, Abort, the server closing) is dropped with
    /// the connection closed (Connected false).
    ///
    /// BeenCanceled is cleared first. The greeting asks for a login with a
    /// code of 301 to 399 or 480; the login then sends AUTHINFO USER with
    /// UserID and, when asked (381), AUTHINFO PASS with Password. The
    /// failures of TWirecore::Connect() (lookup, connect, TLS) are raised as
    /// they come. After a dropped wait, QUIT goes only if the socket takes
    /// it at once: a silent server cannot hold the caller.
    void Connect() override;
    /// QUIT, then the base Disconnect, which always closes the socket.
    ///
    /// BeenCanceled is cleared first. QUIT goes only while Connected, and
    /// its reply is waited for (TimeOut applies); should that wait fail, the
    /// socket is closed and the failure raised.
    void Disconnect() override;
    /// Stops the running operation: Cancel plus the abort flag.
    ///
    /// The call for handlers (OnPacketRecvd, OnStatus, the application's
    /// own) while an operation waits. The running wait ends with its cancel
    /// failure (`Read Canceled`, `Write Canceled`), which the operation
    /// raises; a list operation aborted from its OnPacketRecvd handler stops
    /// after the line stored and keeps what it has. UpdateGroupList(),
    /// SelectGroup() and RetrieveHeaders() then reconnect in their final
    /// step (QUIT without a wait, Connect(), GROUP CurrentGroup again). An
    /// article retrieval or a post that is aborted fails with its wait's
    /// cancel failure, or with ESockError `Write Canceled` where the abort
    /// is seen between two reads or writes, and closes the connection
    /// without QUIT, so that the rest of the article is not taken for the
    /// next reply and an unfinished post is dropped by the server.
    void Abort();

    /// Fills NewsGroups from LIST: one entry per line, line end removed, in
    /// the server's order.
    ///
    /// The list is cleared once LIST is accepted, and OnPacketRecvd(this, 1)
    /// is called after each entry stored; a failure of the handler ends the
    /// operation and is raised. A reply of 400 or more raises Exception with
    /// the reply line; a line of more than 1 MiB raises ESockError `Line too
    /// long`, the server's close `Connection Closed`. A failure while the
    /// list comes closes the connection (the rest of the list would be taken
    /// for the next reply); after an Abort the final step reconnects
    /// instead.
    void UpdateGroupList();
    /// Selects the group name with GROUP: CurrentGroup, CurrentGroupLo and
    /// CurrentGroupHi are taken from the reply (211 count first last name).
    ///
    /// A field that is no number gives 0. A reply of 400 or more (411: no
    /// such group) raises Exception with the reply line and leaves the
    /// selection as it was. A name holding CR, LF or NUL, or too long for a
    /// command line, raises Exception `Invalid command argument` before
    /// anything is sent.
    void SelectGroup(const std::string& name);
    /// Field 1 of entry index of NewsGroups; empty at or beyond the end.
    /// A negative index raises EStringListError.
    std::string GroupNameAt(int32_t index) const;

    /// Retrieves the newest article of the selected group (ARTICLE
    /// CurrentGroupHi), as RetrieveArticle() does.
    void RetrieveNewestArticle();
    /// Moves to the article before the current one (LAST) and retrieves it
    /// (ARTICLE), as RetrieveArticle() does.
    ///
    /// A refused LAST (422: no previous article, 412: no group selected)
    /// raises Exception with its reply line; nothing is read then.
    ///
    /// With From above 0 and other than CurrentArticle (an article the
    /// caller showed without asking this connection, from a cache say),
    /// STAT From goes first, so that LAST starts from that article; a
    /// refused STAT (423: it has gone) raises Exception with its reply
    /// line, and nothing else is sent.
    void RetrievePreviousArticle(int64_t From = 0);
    /// Moves to the article after the current one (NEXT) and retrieves it
    /// (ARTICLE), as RetrieveArticle() does.
    ///
    /// A refused NEXT (421: no next article, 412: no group selected) raises
    /// Exception with its reply line; nothing is read then. From as for
    /// RetrievePreviousArticle().
    void RetrieveNextArticle(int64_t From = 0);
    /// Retrieves the article number of the selected group (ARTICLE number)
    /// into Head, Body and Attachments.
    ///
    /// CurrentArticle becomes the number the reply gives (0 when it gives
    /// none); Subject and From take the values of the Subject and From lines
    /// read. Head
    /// gets the header lines, line ends removed, with the empty line that
    /// ends them. Body gets the text: for a MIME multipart article the
    /// first part's, and for each further part the note
    /// `File "NAME" extracted`. Every part after the first is written to a
    /// new file of AttachmentFolder (base64 parts decoded), created under
    /// the name its filename parameter gives (last path component, leading
    /// dots removed) or, when that is taken, a variant of it
    /// ("NAME (1).EXT"), or when nothing usable is left a generated name
    /// ("attachment-1"); an existing file is never written. Each file
    /// written whole is listed in Attachments by the name used. Reports
    /// "Extracting file", "Decoding file" and "Message Retrieved" at level
    /// 1.
    ///
    /// A reply of 400 or more (423: no such article, 412: no group
    /// selected) raises Exception with the reply line. Head and Body hold
    /// at most 64 MiB of text together; more raises ESockError `Line too
    /// long`. A failure before the article's end (a time-out, an Abort:
    /// `Read Canceled` or `Write Canceled`, a file that cannot be made or
    /// written: EFCreateError, EWriteError, EInOutError) closes the connection
    /// without QUIT, so that the rest of the article is not taken for the
    /// next reply; a part cut short is removed and not listed.
    void RetrieveArticle(int64_t number);

    /// Fills the six Header* lists with the overview of the selected group:
    /// XOVER CurrentGroupLo-CurrentGroupHi.
    ///
    /// The lists are cleared first and get one entry each per overview line,
    /// so their counts stay equal: fields 1 (number), 2 (subject), 3
    /// (sender), 4 (date), 5 (message id) and 8 (line count), each cut to
    /// 255 bytes, a missing one empty. A reply of 399 or more (412: no group
    /// selected, 500: XOVER unknown) leaves the lists empty and raises
    /// nothing. OnPacketRecvd(this, 2) is called after each line; a failure
    /// of the handler is dropped. A line of more than 1 MiB raises
    /// ESockError `Line too long`. A failure while the overview comes closes
    /// the connection; after an Abort the final step reconnects instead.
    void RetrieveHeaders();
    /// Called by RetrieveHeaders() with each overview line instead of storing
    /// it: while it is set, the Header* lists stay empty and each field is
    /// handed over without a copy, for a reader that prints or files the
    /// overview as it comes. OnPacketRecvd(this, 2) is still called after
    /// each line; a failure of this handler is dropped as well.
    TOverviewLineEvent OnOverviewLine;
    /// RetrieveHeaders() for the articles numbered From and up, to whatever
    /// the server has now: XOVER From- (RFC 3977 8.3.2), so that articles
    /// that arrived after GROUP come too. For a reader that keeps the
    /// overview it fetched before and asks only for what is new.
    void RetrieveHeadersFrom(int64_t From);
    /// RetrieveHeaders() for the articles numbered From to To: XOVER
    /// From-To. For a reader that shows the newest rows first and asks for
    /// the older ones after.
    void RetrieveHeadersRange(int64_t From, int64_t To);

    /// Posts an article made from the post properties, with POST.
    ///
    /// The article has the header lines From, Subject, Reply-To, NewsGroups
    /// (PostNewsGroups), Distribution, Organization and References when
    /// they are not empty, and Mime-Version 1.0; then the lines of PostMessage as
    /// text/plain (us-ascii), each line that starts with "." dot-stuffed
    /// and a line holding line breaks sent as the lines it holds. When
    /// PostAttachments lists files, the body is multipart/mixed, the text
    /// first and then one base64 part per file, named by the file's last
    /// path component. What is posted is what the properties held when the
    /// call began: handlers nested in its waits may change them meanwhile.
    ///
    /// Everything that can be refused is checked, and every file opened,
    /// before POST goes, so that a post that cannot be made sends nothing: a
    /// header value holding CR, LF or NUL raises Exception `Invalid header
    /// value`, a file name with a line break `Invalid attachment name`, a
    /// file that is missing or no regular file EFOpenError
    /// `Cannot open file "NAME". REASON`. A refused POST (440) or article
    /// (441) raises Exception with the reply line, the connection kept; any
    /// other reply to POST below 400 but 340 ends the call without posting.
    /// A failure while the article goes (a time-out, an Abort: ESockError
    /// `Write Canceled`, or `Read Canceled` while the reply to its end is
    /// awaited) closes the connection without QUIT, so that the server
    /// drops the unfinished article.
    void PostArticle();

    // Published properties, in their published order (OnStatus is the
    // base component's).
    /// The user name of the login (AUTHINFO USER); empty at first.
    ///
    /// The login runs when the greeting asks for it, and when a command is
    /// answered with 480 while UserID is set; the command then goes once
    /// more.
    ///@{
    const std::string& UserID() const { return FUserID; }
    void SetUserID(const std::string& v) { FUserID = v; }
    ///@}
    /// The password of the login (AUTHINFO PASS), sent only when the server
    /// asks for it (381).
    ///
    /// Held in memory only: never reported, logged or stored.
    /// It is wiped when replaced and when the component is destroyed.
    ///@{
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& v);
    ///@}
    /// One entry per line of the last LIST ("name last first status"), line
    /// end removed; filled by UpdateGroupList(). Setting it copies the lines
    /// into the component's own list.
    ///@{
    TStringList& NewsGroups() { return FNewsGroups; }
    const TStringList& NewsGroups() const { return FNewsGroups; }
    void SetNewsGroups(const TStringList& v) { FNewsGroups.Assign(v); }
    ///@}
    /// The name of the selected group as the GROUP reply gives it; empty
    /// until SelectGroup() succeeds.
    const std::string& CurrentGroup() const { return FCurrentGroup; }
    /// The first article number of the selected group (0 at first).
    int64_t CurrentGroupLo() const { return FCurrentGroupLo; }
    /// The last article number of the selected group (0 at first).
    int64_t CurrentGroupHi() const { return FCurrentGroupHi; }
    /// The number of the article last retrieved, as its ARTICLE reply gives
    /// it; 0 at first, or when the reply gave none.
    int64_t CurrentArticle() const { return FCurrentArticle; }
    /// Whether an operation runs. While it is set, any other operation
    /// returns at once and does nothing.
    bool TransInProgress() const { return FTransInProgress; }
    /// The header lines of the last retrieved article, line ends removed,
    /// with the empty line that ends them.
    TStringList& Head() { return FHead; }
    /// The text lines of the last retrieved article, with a note
    /// `File "NAME" extracted` for each attachment (`extracted (yEnc)` or
    /// `extracted (uuencode)` for a block taken out of the text), and
    /// `File "NAME" is damaged: REASON` or `File "NAME" is incomplete: ...`
    /// for a file that failed its check or still lacks parts.
    TStringList& Body() { return FBody; }
    /// Called while an article is read with each item of Body once it can
    /// no longer change, in Body's order, instead of keeping it: while it
    /// is set, Body holds only the items not handed over yet (the note of
    /// a file part until the part has ended, and whatever a failure left),
    /// and BodyText() converts only those. For a reader that prints a
    /// long article as it comes; Head is whole by the first call. An
    /// exception of the handler ends the retrieval as a failure.
    TBodyItemEvent OnBodyItem;
    /// The names of the files written into AttachmentFolder from the last
    /// retrieved article.
    TStringList& Attachments() { return FAttachments; }

    // yEnc and uuencoded blocks in the text (qxnntp_decode.cpp).
    /// The files of the last retrieved article that were written but failed
    /// a check, each as "NAME: REASON": a yEnc part whose size or CRC does
    /// not match or that ends before its =yend line, a uuencoded block
    /// without its "end" line or with a broken line, a multi-part file whose
    /// parts are all there but do not add up. Their bytes are kept in the
    /// file; they are not listed in Attachments, and Body notes
    /// `File "NAME" is damaged: REASON`.
    TStringList& DamagedAttachments() { return FDamagedAttachments; }
    /// The multi-part yEnc files begun in this component's life whose parts
    /// are not all there yet, each as "NAME: K of N parts". Parts are put
    /// together while the component lives: parts of the same =ybegin name
    /// and size, in any order and in any article, are written at their
    /// place into the one file made for the first of them, and the file is
    /// checked (CRC-32 of the whole) once every part is in. A part that
    /// comes to a new component starts a new file (a free variant of the
    /// name) rather than writing into one that exists; so does a part of a
    /// file let go because 64 others were begun after it and are still open.
    TStringList IncompleteAttachments() const;
    /// The paths of the files to attach to the next post; the user fills
    /// the list.
    TStringList& PostAttachments() { return FPostAttachments; }
    /// The text lines of the next post. Setting it copies the lines into the
    /// component's own list.
    ///@{
    TStringList& PostMessage() { return FPostMessage; }
    void SetPostMessage(const TStringList& v) { FPostMessage.Assign(v); }
    ///@}
    /// The From value of the next post; a retrieved article sets it from its
    /// From line.
    ///@{
    const std::string& From() const { return FFrom; }
    void SetFrom(const std::string& v) { FFrom = v; }
    ///@}
    /// The Subject value of the next post; a retrieved article sets it from
    /// its Subject line.
    ///@{
    const std::string& Subject() const { return FSubject; }
    void SetSubject(const std::string& v) { FSubject = v; }
    ///@}
    /// The Reply-To value of the next post.
    ///@{
    const std::string& ReplyTo() const { return FReplyTo; }
    void SetReplyTo(const std::string& v) { FReplyTo = v; }
    ///@}
    /// The NewsGroups value of the next post: the groups it goes to.
    ///@{
    const std::string& PostNewsGroups() const { return FPostNewsGroups; }
    void SetPostNewsGroups(const std::string& v) { FPostNewsGroups = v; }
    ///@}
    /// The Distribution value of the next post, sent only when not empty.
    ///@{
    const std::string& Distribution() const { return FDistribution; }
    void SetDistribution(const std::string& v) { FDistribution = v; }
    ///@}
    /// The Organization value of the next post, sent only when not empty.
    ///@{
    const std::string& Organization() const { return FOrganization; }
    void SetOrganization(const std::string& v) { FOrganization = v; }
    ///@}
    /// The References value of the next post, sent only when not empty:
    /// the Message-IDs of the thread a follow-up answers (RFC 5536 3.2.10),
    /// separated by blanks. A long value is folded between its identifiers.
    ///@{
    const std::string& References() const { return FReferences; }
    void SetReferences(const std::string& v) { FReferences = v; }
    ///@}
    /// The subjects of the last overview (field 2), one per line, as
    /// RetrieveHeaders() stores them. Setting a Header* list copies the
    /// lines into the component's own list.
    ///@{
    TStringList& HeaderSubject() { return FHeaderSubject; }
    void SetHeaderSubject(const TStringList& v) { FHeaderSubject.Assign(v); }
    ///@}
    /// The article numbers of the last overview (field 1).
    ///@{
    TStringList& HeaderNumber() { return FHeaderNumber; }
    void SetHeaderNumber(const TStringList& v) { FHeaderNumber.Assign(v); }
    ///@}
    /// The senders of the last overview (field 3).
    ///@{
    TStringList& HeaderSender() { return FHeaderSender; }
    void SetHeaderSender(const TStringList& v) { FHeaderSender.Assign(v); }
    ///@}
    /// The dates of the last overview (field 4), as the server sent them.
    ///@{
    TStringList& HeaderDate() { return FHeaderDate; }
    void SetHeaderDate(const TStringList& v) { FHeaderDate.Assign(v); }
    ///@}
    /// The line counts of the last overview (field 8).
    ///@{
    TStringList& HeaderLines() { return FHeaderLines; }
    void SetHeaderLines(const TStringList& v) { FHeaderLines.Assign(v); }
    ///@}
    /// The message ids of the last overview (field 5).
    ///@{
    TStringList& HeaderId() { return FHeaderId; }
    void SetHeaderId(const TStringList& v) { FHeaderId.Assign(v); }
    ///@}
    /// The References field of each overview line (field 6, RFC 2980 2.8),
    /// in the order of HeaderNumber, filled by RetrieveHeaders.
    TStringList& HeaderReferences() { return FHeaderReferences; }
    /// Copies v into HeaderReferences.
    void SetHeaderReferences(const TStringList& v) { FHeaderReferences.Assign(v); }
    /// The byte count of each overview line (field 7), as the server sent it.
    TStringList& HeaderBytes() { return FHeaderBytes; }
    /// Copies v into HeaderBytes.
    void SetHeaderBytes(const TStringList& v) { FHeaderBytes.Assign(v); }

    /// Whether an operation reconnects once when the server has closed the
    /// idle connection; off by default.
    ///
    /// Servers close the connection of a reader that stays idle. When set, an
    /// operation whose first command finds the connection closed by the
    /// server (seen before the command is sent, or an empty or broken reply
    /// before any byte of one came) connects again once, as Reconnect does,
    /// reports "Reconnected to HOST" at level 1 and sends the command again.
    /// Nothing of an article is sent twice: only POST itself is re-sent.
    /// Off by default.
    ///@{
    bool AutoReconnect() const { return FAutoReconnect; }
    void SetAutoReconnect(bool v) { FAutoReconnect = v; }
    ///@}

    /// The folder attachments are written to, made when first needed; empty
    /// for the current folder.
    ///
    /// A missing folder is made with its parents (mode 0755); one that
    /// cannot be made fails the retrieval with EFCreateError.
    ///@{
    const std::string& AttachmentFolder() const { return FAttachmentFolder; }
    void SetAttachmentFolder(const std::string& v) { FAttachmentFolder = v; }
    ///@}

    /// The text of Body in UTF-8, for display: each run of text lines
    /// converted from the charset its part declares (text labelled
    /// ISO-8859-1 or US-ASCII read as windows-1252; without a label UTF-8
    /// where valid, else windows-1252), format=flowed paragraphs joined
    /// (RFC 3676), the notes on extracted files as Body has them. Made
    /// when asked for; Body itself keeps the bytes as the article gave
    /// them, transfer encoding undone (the text of an HTML-only article,
    /// its markup removed, is UTF-8 already).
    TStringList BodyText() const;
    /// The charset the article's shown text declares, as given (for
    /// example "ISO-8859-1"); empty when it declares none. The text of an
    /// HTML-only article is in Body as UTF-8, and this says "UTF-8".
    const std::string& BodyCharset() const { return FBodyCharset; }

    /// The security of the next Connect() (default secNone). secTLS is the
    /// socket's implicit TLS: it sets TLSMode to tlsImplicit, and Security()
    /// reads secTLS whenever TLSMode is tlsImplicit, however it was set; the
    /// other two set TLSMode to tlsNone. With secStartTLS the opening asks
    /// for CAPABILITIES after the greeting; STARTTLS must be listed, the
    /// server must answer 382, and the handshake (StartTLS(), with the TLS*
    /// properties) must succeed, after which CAPABILITIES is asked again
    /// (RFC 4642 2.2.2: the list may change). Anything else (not listed, a
    /// 580 or other refusal, a failed wait or handshake) closes the socket
    /// and raises ESockError "STARTTLS failed: REPLY", REPLY the server's
    /// line without CR LF or the handshake's failure text, whether or not
    /// Connect otherwise drops failed waits. There is never a fallback to
    /// clear text: no login, no other command and no QUIT goes in clear
    /// once STARTTLS was asked for.
    ///@{
    TNNTPSecurity Security() const;
    void SetSecurity(TNNTPSecurity v);
    ///@}
    /// The capability lines (RFC 3977 5.2) the server listed in answer to
    /// the last CAPABILITIES of the opening, without line ends ("VERSION 2",
    /// "STARTTLS", "COMPRESS DEFLATE"); empty when it was not asked (it is
    /// asked with secStartTLS) or the server does not know the command.
    const TStringList& Capabilities() const { return FCapabilities; }
    /// Whether Capabilities holds a line whose first word is Label, compared
    /// without regard to case (RFC 3977 3.3.2: labels are case-insensitive).
    bool HasCapability(std::string_view Label) const;

    /// Takes the place of the base component's chunk notification, which the
    /// base SendStream still calls as TWirecore::OnPacketRecvd.
    ///
    /// Called with status 1 after each newsgroup line stored by
    /// UpdateGroupList() and 2 after each overview line stored by
    /// RetrieveHeaders(); a handler may call Abort().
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
    void RetrieveArticles(int64_t Lo, int64_t Hi);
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

    /// @name Opening a group (qxnntp_opengroup.cpp)
    /// @{
    /// Opens a group for its first screen in two round trips: GROUP Name
    /// alone, then the overview Plan chooses and ARTICLE CurrentGroupHi sent
    /// together (RFC 3977 3.5), their answers read in order. The result is
    /// that of SelectGroup(), then RetrieveHeadersFrom() or
    /// RetrieveHeadersRange() when Plan asks for an overview, then
    /// RetrieveNewestArticle(): the same properties, statuses and events
    /// (OnPacketRecvd, OnOverviewLine, OnOverviewEnd), and the same failures.
    ///
    /// A refused GROUP (411) raises Exception with its reply line, the
    /// selection as it was and nothing else sent. A refused overview (399 or
    /// more) leaves the Header* lists empty and raises nothing; a refused
    /// article (423) raises Exception with its reply line once the overview
    /// has been read. A 480 for the overview or the article while UserID is
    /// set logs in and sends what was refused once more. Plan runs nested in
    /// the operation, before anything but GROUP is sent; what it raises is
    /// raised. An Abort (from a handler, during any wait) ends the call with
    /// ESockError `Read Canceled` (or its wait's cancel failure) unless the
    /// article was read already; what the overview brought stays, and the
    /// final step opens a new connection (as RetrieveHeaders() does). A
    /// failure while answers are in flight closes the connection, so the
    /// next operation never reads an answer meant for this one.
    void OpenGroup(const std::string& Name, const TOverviewPlan& Plan);
    /// OpenGroup() with the overview of the group's newest Rows articles and
    /// any that came after GROUP (XOVER max(Lo, Hi - Rows + 1)-); none when
    /// Rows is 0 or the group is empty.
    void OpenGroup(const std::string& Name, int64_t Rows);
    /// Called once an overview of RetrieveHeaders(), RetrieveHeadersFrom(),
    /// RetrieveHeadersRange() or OpenGroup() has ended, read to its "." line
    /// or refused; not for one cut off by a failure or an Abort. Under
    /// OpenGroup() it runs before the article is read. A failure of the
    /// handler is raised.
    TOverviewEndEvent OnOverviewEnd;
    /// @}

protected:
    /// The common frame of the operations. Returns at once, doing nothing,
    /// while TransInProgress is set. Otherwise sets it, clears BeenCanceled
    /// (and Aborted when ClearAborted), runs Work, and in a final step that
    /// runs on every way out calls Reconnect when ReconnectOnAbort and
    /// Aborted is set, then clears TransInProgress. A failure of Reconnect
    /// replaces the failure of Work.
    ///
    /// Work is called with no arguments; what it raises is raised after the
    /// final step. A descendant's operation is a call of RunOperation whose
    /// Work sends with SendCommand() or SendAcceptedCommand() and reads
    /// multi-line answers through Reader.
    template <class TWork>
    void RunOperation(bool ClearAborted, bool ReconnectOnAbort, TWork&& Work);

    /// A command of an operation, sent with Exchange. An empty reply (the
    /// server has closed the connection) closes the socket and raises
    /// ESockError "Connection Closed". A 480 reply while UserID is set logs
    /// in and sends the command once more; a refused login raises Exception
    /// with the refusal, the connection kept. The reply is not judged. The
    /// first command of an operation reconnects as AutoReconnect says.
    std::string SendCommand(const std::string& Command);
    /// Transaction plus the whole reply line, checked to be a status line
    /// (WholeReply), its code in ReplyNumber.
    std::string Exchange(const std::string& Command);
    /// Exchange for the first command of an operation under AutoReconnect.
    ///
    /// A connection the server has closed (ClosedByServer()), a write that
    /// fails or an empty reply before any byte of one came leads to
    /// ReconnectClosed() and the command once more. A time-out, a cancel and
    /// an invalid reply are raised as they are.
    std::string FirstExchange(const std::string& Command);
    /// Transaction, with a code too large for it raised as no status line.
    std::string ReplyPiece(const std::string& Command);
    /// Sends Command and accepts only a reply below 400.
    ///
    /// SendCommand plus the reply rule: a code of 400 or more raises
    /// Exception with the reply line, CR LF included.
    std::string SendAcceptedCommand(const std::string& Command);
    /// "AUTHINFO USER " + UserID, and "AUTHINFO PASS " + Password when the
    /// first reply asks for it. Returns the reply line of a refusal (481,
    /// 482: RFC 4643 2.3.2), empty when the login was not refused.
    std::string Login();
    /// The GROUP exchange of SelectGroup and Reconnect: command, reply rule,
    /// CurrentGroup/Lo/Hi from the reply.
    void GroupExchange(const std::string& name);
    /// Spreads one overview line over the eight Header* lists, or hands it
    /// to OnOverviewLine.
    void StoreOverviewLine(std::string_view Line);
    /// Room in the eight lists for the next lines of the overview, grown with
    /// the lines stored and never beyond the range from First to the
    /// group's high mark; returns the
    /// number of lines there is room for.
    int ReserveHeaderLists(int64_t First);
    /// RetrieveHeaders with XOVER Range, First being the range's first
    /// number.
    void RetrieveOverview(const std::string& Range, int64_t First);
    /// The lines of an accepted overview answer into the Header* lists (or
    /// OnOverviewLine), First being the range's first number. Returns false
    /// when an Abort from OnPacketRecvd stopped it before the "." line. A
    /// failure of the reading closes the connection unless Aborted is set.
    bool ReadOverviewLines(int64_t First);
    /// Empties the eight Header* lists.
    void ClearHeaderLists();
    /// The answers of OpenGroup after GROUP: Overview (an XOVER command, or
    /// empty for none) and Article (an ARTICLE command, or empty) sent
    /// together and read in order; a 480 logs in and sends the refused ones
    /// again once, while MayLogin.
    void ReadFirstScreen(const std::string& Overview, int64_t First, const std::string& Article, bool MayLogin);

    /// Called from the final step of UpdateGroupList, SelectGroup and
    /// RetrieveHeaders: QUIT without waiting for its reply, Connect, GROUP
    /// CurrentGroup again.
    ///
    /// The waits of the new connection honour TimeOut and a further Abort;
    /// their failure is raised. Clears Aborted at its end.
    void Reconnect();
    /// Ends the conversation without a wait: QUIT when the socket takes it
    /// at once (through TLS and compression when they run; none while
    /// STARTTLS is yet to come, which would send it in clear), then the base
    /// Disconnect. For the ways out of an Abort or a failed opening, where a
    /// silent server must not keep the caller waiting for QUIT's reply.
    /// Never raises.
    void QuitWithoutWaiting();
    /// AutoReconnect: whether the server has closed the idle connection
    /// (end of stream, a reset, or the 400 a server may send before it
    /// closes, RFC 3977 3.2.1), seen through TLS and compression without a
    /// wait; bytes that came stay for the next read.
    bool ClosedByServer();
    /// Opens the connection and the conversation, as Connect() describes.
    ///
    /// A failed wait of the opening is dropped (Connect) or raised
    /// (the reconnections, whose caller must know why there is none).
    /// The whole opening sequence is here: greeting, STARTTLS, MODE READER,
    /// login, in that order.
    void OpenConversation(bool DropWaitFailures);
    /// CAPABILITIES, its list into FCapabilities. Returns the reply line; a
    /// code other than 101 leaves the list empty.
    std::string RequestCapabilities();
    /// The STARTTLS steps of secStartTLS (see Security): raises ESockError
    /// "STARTTLS failed: ..." with the socket closed on any failure.
    void NegotiateStartTLS();
    /// MODE READER (RFC 3977 5.3) on a server that lists MODE-READER and not
    /// READER, then CAPABILITIES again. Returns the reply line of a refusal,
    /// empty when the server switched.
    std::string SwitchToReader();
    /// AutoReconnect: the reconnection before the operation's first command
    /// goes (again).
    ///
    /// The old socket is closed without QUIT (the server is gone), a new
    /// conversation opened with its failures raised, CurrentGroup selected
    /// again and, when an article was read, STAT CurrentArticle sent so that
    /// NEXT and LAST go on from it. Reports "Reconnected to HOST" (level 1).
    void ReconnectClosed();

    // Article reading and decoding (qxnntp_article.cpp).
    /// Reads the article after an accepted ARTICLE reply into Head, Body and
    /// Attachments, as RetrieveArticle() describes, for a descendant that
    /// asks for an article in another way (by message id, say).
    ///
    /// Clears the abort flag and the three lists first. An Abort makes it
    /// fail with ESockError `Read Canceled` or `Write Canceled`; any failure
    /// before the article's end closes the connection without QUIT.
    void ReceiveArticle();
    /// @cond INTERNAL
    // The article's text after its status line, through the MIME reader,
    // to its "." line or an abort.
    void ReadArticleText();
    friend class TArticleReading;
    // NEXT or LAST (Move) and ARTICLE, from article From (see
    // RetrievePreviousArticle).
    void MoveAndRetrieve(const char* Move, int64_t From);

    // Posting (qxnntp_post.cpp); Index counts from 1, into PostPaths.
    void SendAttachment(int32_t Index);
    /// @endcond

    /// Storage of the published properties, read and written by their
    /// accessors; a descendant's operation fills them directly.
    ///@{
    std::string FUserID;
    std::string FPassword;
    TStringList FNewsGroups;
    std::string FCurrentGroup;
    int64_t FCurrentGroupLo = 0;
    int64_t FCurrentGroupHi = 0;
    int64_t FCurrentArticle = 0;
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
    std::string FReferences;
    TStringList FHeaderSubject;
    TStringList FHeaderNumber;
    TStringList FHeaderSender;
    TStringList FHeaderDate;
    TStringList FHeaderLines;
    TStringList FHeaderId;
    ///@}

    // Private state shared by the operations.
    /// The abort flag: set by Abort(), cleared where RunOperation() is asked
    /// to and when an article is read, tested by the reading loops. While it
    /// is set, the final step of RunOperation() reconnects where asked.
    bool Aborted = false;
    /// @cond INTERNAL
    TReadState ReadState = rsHeader;
    std::string ContentType;
    std::string Boundary;
    std::string TransferEncoding;
    std::string AttachmentName;
    /// @endcond
    /// The codec for base64 parts. Owned as a component; freed with it.
    TQXUUProcessor* Codec = nullptr;
    /// @cond INTERNAL
    /// Article reading: the article's "." line has been read (every reading
    /// loop ends there), and the parts of a multipart article are being read
    /// (only they end at a Boundary line).
    bool ArticleEnded = false;
    bool ReadingParts = false;
    /// The text of the article read into Head and Body so far, in bytes:
    /// bounded, so that an endless body cannot take all memory.
    std::size_t ArticleTextBytes = 0;
    /// The files of PostAttachments, opened before POST is sent so that a
    /// missing one fails the post before a byte goes out; each is closed once
    /// its part is encoded.
    std::vector<std::unique_ptr<TStream>> PostFiles;
    /// The paths of PostAttachments as they stood when the post began: a
    /// handler that runs nested in a wait may change the list meanwhile.
    std::vector<std::string> PostPaths;
    bool FAutoReconnect = false;
    // Security secStartTLS; secTLS lives in the socket's TLSMode.
    bool FStartTLS = false;
    TStringList FCapabilities;
    /// Set for the first command of each operation (AutoReconnect).
    bool FirstCommand = false;
    /// @endcond

    /// Storage of HeaderReferences.
    TStringList FHeaderReferences;
    /// Storage of HeaderBytes.
    TStringList FHeaderBytes;

    /// A run of text in Body with the charset and format its part
    /// declares; BodyText converts each run.
    struct TBodySegment {
        int First = 0;       ///< the run's first item of Body
        std::string Charset; ///< the charset its part declares, empty for none
        bool Flowed = false; ///< format=flowed (RFC 3676)
        bool DelSp = false;  ///< delsp=yes
    };
    /// The runs of text of the article read last, in order.
    std::vector<TBodySegment> FBodySegments;
    /// Storage of BodyCharset.
    std::string FBodyCharset;

    /// @cond INTERNAL
    // yEnc and uuencoded blocks (textblocks.cpp): the damaged files of the
    // last article, and the multi-part files being put together (made with
    // the first; shared_ptr so that this header needs only the name of the
    // type).
    TStringList FDamagedAttachments;
    std::shared_ptr<TYencAssemblies> YencAssemblies;
    /// @endcond

    /// Reads every multi-line answer of the operations; a descendant reads
    /// the lines of its own commands through it too.
    TMultiLineReader Reader;

    /// @cond INTERNAL
    // Where attachments go, and the names taken there (made with the first
    // attachment; shared_ptr so that this header needs only its name).
    std::string FAttachmentFolder;
    std::shared_ptr<TAttachmentFolder> AttachmentFiles;
    /// @endcond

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

/// A command line of at most 253 bytes, so that Transaction can add CR LF.
/// Raises Exception "Invalid command argument" when the argument holds CR, LF
/// or NUL (it would end the command and start another) or the line is too
/// long (it would be cut and lose its line end).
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
