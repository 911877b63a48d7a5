// Article retrieval and navigation: ARTICLE by number, NEXT/LAST followed
// by ARTICLE, and the common reading step that splits the article into
// Head, Body and Attachments (the reading itself is in qxnntp_decode.cpp,
// over the MIME reader).
#include <qxnntp/nntp/qxnntp.h>

#include "articlenumber.h"

#include <qxnntp/socket/nthword.h>

#include <string>

namespace qx {

namespace {

// RFC 3977 6.2.1: "220 n message-id". Field 2 of the reply split at single
// blanks, which must be a number (0 for an article asked by message-id). A
// reply without the message-id still gives its number: the field's line end
// is not part of it.
int64_t ArticleNumberOf(TWirecore& Socket, const std::string& reply)
{
    int64_t n = 0;
    if (!ParseArticleNumber(NthWord(reply, ' ', 2), n))
        RaiseInvalidReply(Socket, reply);
    return n;
}

} // namespace

void TQXNNTP::RetrieveNewestArticle()
{
    RunOperation(false, false, [this] {
        FCurrentArticle = ArticleNumberOf(*this, SendAcceptedCommand("ARTICLE " + std::to_string(FCurrentGroupHi)));
        ReceiveArticle();
    });
}

void TQXNNTP::RetrieveArticle(int64_t number)
{
    RunOperation(false, false, [this, number] {
        FCurrentArticle = ArticleNumberOf(*this, SendAcceptedCommand("ARTICLE " + std::to_string(number)));
        ReceiveArticle();
    });
}

void TQXNNTP::RetrievePreviousArticle(int64_t From)
{
    RunOperation(false, false, [this, From] { MoveAndRetrieve("LAST", From); });
}

void TQXNNTP::RetrieveNextArticle(int64_t From)
{
    RunOperation(false, false, [this, From] { MoveAndRetrieve("NEXT", From); });
}

void TQXNNTP::MoveAndRetrieve(const char* Move, int64_t From)
{
    // The server's current article is the one this connection read last;
    // another one shown is made current first.
    if (From > 0 && From != FCurrentArticle) {
        SendAcceptedCommand("STAT " + std::to_string(From));
        FCurrentArticle = From;
    }
    // The reply to NEXT or LAST counts only for its code; the number comes
    // with the article.
    SendAcceptedCommand(Move);
    FCurrentArticle = ArticleNumberOf(*this, SendAcceptedCommand("ARTICLE"));
    ReceiveArticle();
}

void TQXNNTP::ReceiveArticle()
{
    Aborted = false;
    ReadState = rsHeader;
    FHead.Clear();
    FBody.Clear();
    FAttachments.Clear();
    // An article without a Content-Type line is a single-part one.
    ContentType.clear();
    ArticleEnded = false;
    ReadingParts = false;
    Reader.Begin();

    try {
        if (!Aborted)
            ReadArticleText();

        if (Aborted) {
            // The rest of the article is still on its way; RSET tells the
            // server to drop what it can. With the cancel flag still set
            // the write fails, so an aborted retrieval never looks like a
            // success. Should a handler have cleared the flag, RSET is
            // not sent: its reply would be waited for, and an aborted
            // retrieval must end at once, also on a silent server.
            if (!BeenCanceled())
                throw ESockError("Write Canceled");
            Transaction("RSET");
        } else {
            StatusMessage(1, "Message Retrieved");
        }
    } catch (...) {
        // A failure before the article's "." line (abort, time-out, a file
        // that cannot be written) leaves the rest of the article on the
        // connection, where the next command would take its lines for the
        // reply. Closing the socket (no QUIT: its reply could not be told
        // apart) lets the next Connect start afresh.
        if (!ArticleEnded && Connected()) {
            try {
                TWirecore::Disconnect();
            } catch (...) {
                // The failure of the reading is the one to report.
            }
        }
        throw;
    }
}

} // namespace qx
