// article NAME [N|newest|next|prev].
#include "commands.h"
#include "json.h"

#include <charconv>
#include <string>

namespace {

// Article numbers are 64-bit: large servers have gone past 2^31 - 1.
bool ArticleNumberOf(const std::string& s, int64_t& v)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

bool IsArticleNumber(const std::string& s)
{
    int64_t v = 0;
    return ArticleNumberOf(s, v);
}

void CheckArticleArgs(const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    if (Args.empty() || Args.size() > 2)
        throw EUsageError("article takes a group name and an optional N, newest, next or prev");
    if (Args.size() == 2) {
        const std::string& which = Args[1];
        if (which != "newest" && which != "next" && which != "prev" && !IsArticleNumber(which))
            throw EUsageError("not an article number, newest, next or prev: " + which);
    }
}

// Body holds the notes on extracted files as items that begin with CR LF
// (an empty line before the note); on stdout every line ends in LF alone.
template <class TAdd>
void SplitBodyItem(const std::string& Item, TAdd&& Add)
{
    std::size_t start = 0;
    for (std::size_t lf; (lf = Item.find("\r\n", start)) != std::string::npos; start = lf + 2)
        Add(Item.substr(start, lf - start));
    Add(start == 0 ? Item : Item.substr(start));
}

// A file that failed its check is in the folder, but the run fails: each
// on stderr as "damaged: NAME: REASON", the last one as the failure. A
// multi-part file still waiting for parts is named as "incomplete: ...".
void FailOnDamaged(TCommandContext& Ctx)
{
    for (const auto& entry : Ctx.Nntp.IncompleteAttachments())
        WriteLine(Ctx.Err, "incomplete: " + entry);
    const TStringList& damaged = Ctx.Nntp.DamagedAttachments();
    for (int i = 0; i + 1 < damaged.Count(); ++i)
        WriteLine(Ctx.Err, "damaged: " + damaged[i]);
    if (damaged.Count() > 0)
        throw Exception("damaged: " + damaged[damaged.Count() - 1]);
}

void RunArticle(TCommandContext& Ctx, const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Args[0]);
    Ctx.CheckInterrupted();
    const std::string which = Args.size() == 2 ? Args[1] : "newest";
    auto nameAttachments = [&] {
        for (const auto& name : n.Attachments())
            WriteLine(Ctx.Err, "attachment: " + name);
    };
    try {
        if (which == "newest")
            n.RetrieveNewestArticle();
        else if (which == "next")
            n.RetrieveNextArticle();
        else if (which == "prev")
            n.RetrievePreviousArticle();
        else {
            int64_t number = 0;
            ArticleNumberOf(which, number); // checked by CheckArticleArgs
            n.RetrieveArticle(number);
        }
    } catch (...) {
        // Files written before the failure are there all the same.
        nameAttachments();
        throw;
    }
    Ctx.CheckInterrupted();
    if (Call.Has("json")) {
        // One object; the files are named in it rather than on stderr.
        // Head ends with the empty line that separates it from the body.
        std::vector<std::string> head(n.Head().begin(), n.Head().end());
        if (!head.empty() && head.back().empty())
            head.pop_back();
        std::vector<std::string> body;
        for (const auto& item : n.Body())
            SplitBodyItem(item, [&](std::string line) { body.push_back(std::move(line)); });
        WriteLine(Ctx.Out, TJsonObject()
                               .Text("group", n.CurrentGroup())
                               .Number("number", n.CurrentArticle())
                               .Lines("head", head)
                               .Lines("body", body)
                               .Lines("attachments", n.Attachments())
                               .Str());
        FailOnDamaged(Ctx);
        return;
    }
    for (const auto& line : n.Head())
        WriteLine(Ctx.Out, line);
    for (const auto& item : n.Body())
        SplitBodyItem(item, [&](const std::string& line) { WriteLine(Ctx.Out, line); });
    nameAttachments();
    FailOnDamaged(Ctx);
}

const TCommandRegistration kArticle({.Name = "article",
                                     .Synopsis = "article NAME [N|newest|next|prev] [--json]",
                                     .Summary = "the article's header lines, an empty line, its body; files it "
                                                "carries are written to the folder",
                                     .Order = 40,
                                     .Options = {kJsonOption},
                                     .CheckArgs = CheckArticleArgs,
                                     .Run = RunArticle});

} // namespace
