// fetch NAME RANGE [--mbox FILE]: many articles with pipelined ARTICLE
// commands, as an mbox (stdout or FILE) or, with --dir DIR, one file per
// article (NUMBER.eml) in DIR.
#include "commands.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

bool IsNumber(const std::string& s, int64_t& v)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && TryStrToInt64(s, v);
}

// One item of RANGE: N, N-M, N- (to the group's last article) or a
// message-id.
struct TRangeItem {
    std::string Id; // a message-id, or empty
    int64_t Lo = 0;
    int64_t Hi = 0;
    bool ToEnd = false;
};

std::vector<TRangeItem> ParseRange(const std::string& Range)
{
    std::vector<TRangeItem> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = Range.find(',', start);
        const std::string item = Range.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        TRangeItem r;
        const std::size_t dash = item.find('-');
        if (item.size() > 2 && item.front() == '<' && item.back() == '>') {
            r.Id = item;
        } else if (dash == std::string::npos) {
            if (!IsNumber(item, r.Lo))
                throw EUsageError("not an article range: " + Range);
            r.Hi = r.Lo;
        } else {
            const std::string lo = item.substr(0, dash), hi = item.substr(dash + 1);
            r.ToEnd = hi.empty();
            if (!IsNumber(lo, r.Lo) || (!r.ToEnd && (!IsNumber(hi, r.Hi) || r.Hi < r.Lo)))
                throw EUsageError("not an article range: " + Range);
        }
        items.push_back(r);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

void CheckFetchArgs(const TInvocation& Call)
{
    if (Call.Args.size() != 2)
        throw EUsageError("fetch takes a group name and a range (N, N-M, N-, <message-id>, joined with commas)");
    ParseRange(Call.Args[1]);
    if (Call.Has("mbox") && Call.Value("mbox").empty())
        throw EUsageError("--mbox needs a file name");
}

// The article as lines: Head ends with the empty line before the body;
// Body holds the notes on extracted files as items that begin with CR LF.
template <class TLine>
void ArticleLines(TQXNNTP& N, TLine&& Line)
{
    for (const auto& h : N.Head())
        Line(h);
    for (const auto& item : N.Body())
        SplitBodyItem(item, Line);
}

// mboxrd: a line that is "From " after any number of ">" gets one more,
// so that no line of an article is taken for the start of the next and a
// reader can undo the quoting exactly.
bool NeedsQuoting(std::string_view Line)
{
    std::size_t i = Line.find_first_not_of('>');
    return i != std::string_view::npos && Line.substr(i, 5) == "From ";
}

// A name for the article's file: its number, or for one fetched by
// message-id without a number, the id without its angle brackets and with
// everything but letters, digits and ".-_@" made "_".
std::string FileNameFor(int64_t Number, const std::string& MessageId)
{
    if (Number > 0)
        return std::to_string(Number) + ".eml";
    std::string name;
    for (char c : MessageId)
        if (c != '<' && c != '>')
            name += (std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-_@", c)) ? c : '_';
    return name + ".eml";
}

struct TFileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

void RunFetch(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    const std::vector<TRangeItem> items = ParseRange(Call.Args[1]);
    const std::string dir = n.AttachmentFolder();
    const bool perFile = !Call.Has("mbox") && !dir.empty();
    std::unique_ptr<std::FILE, TFileCloser> mboxFile;
    std::FILE* mbox = Ctx.Out;
    if (Call.Has("mbox") && Call.Value("mbox") != "-") {
        mboxFile.reset(std::fopen(Call.Value("mbox").c_str(), "wb"));
        if (!mboxFile)
            throw Exception("Cannot create " + Call.Value("mbox") + ": " + std::strerror(errno));
        mbox = mboxFile.get();
    }

    n.SelectGroup(Call.Args[0]);
    Ctx.CheckInterrupted();
    std::vector<std::string> list;
    bool oneRange = items.size() == 1 && items[0].Id.empty();
    int64_t lo = 0, hi = 0;
    for (const TRangeItem& r : items) {
        if (!r.Id.empty()) {
            list.push_back(r.Id);
            continue;
        }
        const int64_t last = r.ToEnd ? n.CurrentGroupHi() : r.Hi;
        lo = r.Lo;
        hi = last;
        if (!oneRange)
            for (int64_t i = r.Lo; i <= last; ++i)
                list.push_back(std::to_string(i));
    }

    // From lines carry the time of the fetch: the articles' own dates are
    // in their Date lines, which mail tools read.
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
    int64_t fetched = 0, missing = 0;
    // The files of every article that failed their check: the fetch goes
    // on to its end, then fails as article and read do.
    std::vector<std::string> damaged;
    n.OnArticle = [&](TComponent*, int64_t number, const std::string& id) {
        Ctx.Progress.Step();
        ++fetched;
        for (const auto& name : n.Attachments())
            WriteLine(Ctx.Err, "attachment: " + name);
        for (const auto& entry : n.DamagedAttachments())
            damaged.push_back(entry);
        if (perFile) {
            const std::string path = dir + "/" + FileNameFor(number, id);
            std::unique_ptr<std::FILE, TFileCloser> f(std::fopen(path.c_str(), "wb"));
            if (!f)
                throw Exception("Cannot create " + path + ": " + std::strerror(errno));
            ArticleLines(n, [&](std::string_view line) { WriteLine(f.get(), line); });
            if (std::fflush(f.get()) != 0)
                throw Exception("Cannot write " + path + ": " + std::strerror(errno));
            return;
        }
        WriteLine(mbox, std::string("From qxnntp ") + stamp);
        ArticleLines(n, [&](std::string_view line) {
            if (NeedsQuoting(line))
                putc_unlocked('>', mbox);
            WriteLine(mbox, line);
        });
        WriteLine(mbox, "");
    };
    n.OnArticleRefused = [&](TComponent*, const std::string& article, const std::string& reply) {
        Ctx.Progress.Step();
        ++missing;
        std::string text = reply;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        WriteLine(Ctx.Err, "missing: " + article + ": " + text);
    };
    struct TUnhook {
        TQXNNTP& N;
        ~TUnhook()
        {
            N.OnArticle = nullptr;
            N.OnArticleRefused = nullptr;
        }
    } unhook{n};
    Ctx.Progress.Begin(oneRange ? static_cast<int64_t>(hi) - lo + 1 : static_cast<int64_t>(list.size()));
    if (oneRange)
        n.RetrieveArticles(lo, hi);
    else
        n.RetrieveArticles(list);
    Ctx.Progress.End();
    if (mboxFile && std::fflush(mboxFile.get()) != 0)
        throw Exception("Cannot write " + Call.Value("mbox") + ": " + std::strerror(errno));
    if (fetched == 0 && missing > 0)
        throw Exception("None of the articles asked for is there");
    FailOnDamaged(Ctx, damaged);
}

const TCommandRegistration kFetch({.Name = "fetch",
                                   .Synopsis = "fetch NAME RANGE [--mbox FILE]",
                                   .Summary = "the articles of RANGE (N, N-M, N-, <id>, with commas) as an mbox; "
                                              "with --dir, one NUMBER.eml each",
                                   .Order = 45,
                                   .Options = {{"mbox", "FILE", "the mbox file of fetch (\"-\": stdout)"}},
                                   .CheckArgs = CheckFetchArgs,
                                   .Run = RunFetch});

} // namespace
