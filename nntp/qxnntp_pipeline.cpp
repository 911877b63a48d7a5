// Pipelined fetching (RFC 3977 3.5): ARTICLE commands sent ahead of their
// answers, so that a long run of articles costs the bytes' time on the
// link and not a round trip for each one. And ARTICLE by message-id.
//
// The answers come in the order of the commands, so a queue of what is in
// flight says which article each answer is. Whenever the fetch stops before
// that queue is empty (an Abort, a failure, a refusal other than "no such
// article") the connection is closed: the answers still on their way would
// otherwise be taken for the replies of the next operation.
#include <qxnntp/nntp/qxnntp.h>

#include "articlenumber.h"

#include <qxnntp/socket/nthword.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

namespace qx {

namespace {

// The article number of a 220 reply; 0 when the field is no number (the
// article itself still counts).
int64_t ArticleNumberField(const std::string& Field)
{
    int64_t v = 0;
    return ParseArticleNumber(Field, v) ? v : 0;
}

// The window: commands in flight at the start, what each answer read adds
// (so that it reaches the most within the second round trip), and the
// most. 64 articles of 2 KB are one round trip of a 20 Mbit/s link with
// 50 ms, but the answers to a window also take their own time on the link,
// so a full link needs about twice that in flight; 256 commands are 4 KB,
// which the server's receive buffer holds while it writes. A failure at the
// start leaves only the first few commands to drop.
constexpr std::size_t kFirstWindow = 16;
constexpr std::size_t kWindowStep = 8;
constexpr std::size_t kMaxWindow = 256;

// RFC 3977 6.2.1: 423 no article with that number, 430 none with that
// message-id. The fetch goes on after them.
bool IsMissingArticle(int code)
{
    return code == 423 || code == 430;
}

bool IsNumberText(const std::string& s)
{
    int64_t v = 0;
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && TryStrToInt64(s, v);
}

// The ARTICLE command for a number as text or a message-id; anything else
// (and what would break the command line) is refused before it is sent.
std::string ArticleCommand(const std::string& Article)
{
    if (!IsNumberText(Article) && (Article.size() < 3 || Article.front() != '<' || Article.back() != '>'))
        throw Exception("Invalid command argument");
    return CommandLine("ARTICLE ", Article);
}

// "220 n <id> ...": field 2 and field 3, line end removed.
std::string ReplyField(const std::string& Reply, int N)
{
    std::string field = NthWord(Reply, ' ', N);
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r'))
        field.pop_back();
    return field;
}

} // namespace

void TQXNNTP::RetrieveArticle(const std::string& Article)
{
    if (IsNumberText(Article)) {
        RetrieveArticle(StrToInt(Article));
        return;
    }
    RunOperation(false, false, [this, Article] {
        // By message-id the current article stays (RFC 3977 6.2.1).
        SendAcceptedCommand(ArticleCommand(Article));
        ReceiveArticle();
    });
}

void TQXNNTP::RetrieveArticles(int64_t Lo, int64_t Hi)
{
    int64_t next = Lo;
    PipelineArticles([&next, Hi](std::string& Article) {
        if (next > Hi)
            return false;
        Article = std::to_string(next++);
        return true;
    });
}

void TQXNNTP::RetrieveArticles(const std::vector<std::string>& Articles)
{
    // A copy: a handler that runs nested in a wait may change the caller's
    // list meanwhile.
    const std::vector<std::string> list = Articles;
    std::size_t next = 0;
    PipelineArticles([&](std::string& Article) {
        if (next >= list.size())
            return false;
        Article = list[next++];
        return true;
    });
}

void TQXNNTP::PipelineArticles(const std::function<bool(std::string&)>& NextArticle)
{
    RunOperation(true, true, [&] {
        std::string article;
        if (!NextArticle(article))
            return;
        // The first command alone, as every operation's first goes: a
        // server that closed the idle connection, or wants a login, is
        // dealt with before anything else is in flight.
        std::string reply = SendCommand(ArticleCommand(article));
        std::deque<std::string> inFlight{article};
        bool haveReply = true;
        bool more = true;
        std::size_t window = kFirstWindow;
        try {
            for (;;) {
                // Commands go ahead of the answers while the window has room.
                while (more && inFlight.size() < window && !Aborted) {
                    if (!NextArticle(article)) {
                        more = false;
                        break;
                    }
                    WriteLn(ArticleCommand(article));
                    inFlight.push_back(article);
                }
                if (inFlight.empty() || Aborted)
                    break;
                if (!haveReply) {
                    reply = WholeReply(*this, ReadLn());
                    StatusMessage(1, reply);
                    SetReplyNumber(ReplyCodeOf(reply));
                }
                haveReply = false;
                const std::string asked = std::move(inFlight.front());
                inFlight.pop_front();
                const int code = ReplyNumber();
                if (IsMissingArticle(code)) {
                    if (OnArticleRefused)
                        OnArticleRefused(this, asked, reply);
                } else if (code != 220) {
                    throw Exception(reply);
                } else {
                    const int64_t number = ArticleNumberField(ReplyField(reply, 2));
                    if (asked.front() != '<')
                        FCurrentArticle = number;
                    ReceiveArticle();
                    if (OnArticle)
                        OnArticle(this, number, ReplyField(reply, 3));
                }
                window = std::min(window + kWindowStep, kMaxWindow);
            }
        } catch (...) {
            // Answers in flight, or the rest of an article: the connection
            // goes (no QUIT, its reply could not be told apart). After an
            // Abort the final step opens a new one.
            if (Connected() && (!inFlight.empty() || !ArticleEnded))
                CloseAfterFailure(*this);
            throw;
        }
        if (!inFlight.empty() && Connected())
            CloseAfterFailure(*this);
    });
}

} // namespace qx
