// Opening a group for its first screen: GROUP, then the overview of the
// newest rows and the newest article sent together (RFC 3977 3.5:
// pipelining), so that over a slow link the first screen costs two round
// trips and its bytes instead of three round trips.
//
// GROUP goes alone: its reply gives the high mark the other two commands
// need, and a refused group leaves nothing in flight. The two answers after
// it come in the order of the commands; whenever the reading stops before
// both are read (a failure, an Abort) the connection is closed or renewed,
// so that no answer is taken for the reply of the next operation.
#include <qxnntp/nntp/qxnntp.h>

#include "articlenumber.h"
#include "socketcork.h"

#include <qxnntp/socket/nthword.h>

#include <algorithm>
#include <optional>
#include <string>

namespace qx {

namespace {

bool AsksForLogin(int code)
{
    return code == 480;
}

} // namespace

void TQXNNTP::OpenGroup(const std::string& Name, int64_t Rows)
{
    OpenGroup(Name, [Rows](TQXNNTP& Sender) {
        TOverviewRange range;
        const int64_t lo = Sender.CurrentGroupLo(), hi = Sender.CurrentGroupHi();
        if (Rows > 0 && hi > 0 && hi >= lo)
            range.From = std::max(lo, hi - std::min(Rows, hi) + 1);
        return range;
    });
}

void TQXNNTP::OpenGroup(const std::string& Name, const TOverviewPlan& Plan)
{
    RunOperation(true, true, [&] {
        // The first command: AutoReconnect, a 480 asking for a login and
        // the reply rule (411) as SelectGroup has them.
        GroupExchange(Name);
        const TOverviewRange range = Plan ? Plan(*this) : TOverviewRange();
        if (Aborted)
            throw ESockError("Read Canceled");
        std::string overview;
        if (range.From >= 0) {
            overview = "XOVER " + std::to_string(range.From) + "-";
            if (range.To >= 0)
                overview += std::to_string(range.To);
        }
        ReadFirstScreen(overview, range.From, "ARTICLE " + std::to_string(FCurrentGroupHi), true);
    });
}

void TQXNNTP::ReadFirstScreen(const std::string& Overview, int64_t First, const std::string& Article, bool MayLogin)
{
    if (!Overview.empty())
        ClearHeaderLists();
    // The reply line of an answer in flight, judged as Transaction judges
    // one (reported at level 1, its code in ReplyNumber).
    const auto nextReply = [this] {
        std::string reply = WholeReply(*this, ReadLn());
        StatusMessage(1, reply);
        SetReplyNumber(ReplyCodeOf(reply));
        return reply;
    };
    const bool mayLogin = MayLogin && !FUserID.empty();
    std::string overviewAgain, articleAgain;
    std::optional<Exception> articleRefused;
    bool allRead = false;
    try {
        {
            // Both commands in one segment.
            const TSocketCork corked(ws::SocketFd(Handle()));
            if (!Overview.empty())
                WriteLn(Overview);
            if (!Article.empty())
                WriteLn(Article);
        }
        if (!Overview.empty()) {
            nextReply();
            const int code = ReplyNumber();
            if (AsksForLogin(code) && mayLogin) {
                overviewAgain = Overview;
            } else {
                // Refused or not supported: the lists stay empty, nothing
                // is raised (as RetrieveHeaders has it).
                if (code < 399 && !ReadOverviewLines(First))
                    throw ESockError("Read Canceled");
                if (OnOverviewEnd)
                    OnOverviewEnd(this, code);
            }
        }
        if (!Article.empty()) {
            if (Aborted)
                throw ESockError("Read Canceled");
            const std::string reply = nextReply();
            const int code = ReplyNumber();
            if (AsksForLogin(code) && mayLogin) {
                articleAgain = Article;
            } else if (code >= 400) {
                // Raised once what is still to come has been read.
                articleRefused.emplace(reply);
            } else {
                // RFC 3977 6.2.1: "220 n message-id"; the number must be one.
                int64_t number = 0;
                if (!ParseArticleNumber(NthWord(reply, ' ', 2), number))
                    RaiseInvalidReply(*this, reply);
                FCurrentArticle = number;
                ReceiveArticle();
            }
        }
        allRead = true;
    } catch (...) {
        // Answers in flight, or the rest of one: the connection goes (no
        // QUIT, its reply could not be told apart). After an Abort the
        // final step sends QUIT and opens a new one.
        if (!allRead && !Aborted && Connected())
            CloseAfterFailure(*this);
        throw;
    }
    if (!overviewAgain.empty() || !articleAgain.empty()) {
        // RFC 4643 2.1: the server asked for a login in answer to a command;
        // what it refused goes once more after it. A refused login is the
        // server's own answer: the conversation is in step.
        const std::string refusal = Login();
        if (!refusal.empty())
            throw Exception(refusal);
        ReadFirstScreen(overviewAgain, First, articleAgain, false);
    }
    if (articleRefused)
        throw *articleRefused;
}

} // namespace qx
