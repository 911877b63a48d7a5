// article NAME [N|newest|next|prev].
#include "commands.h"

#include <string>

namespace {

bool IsArticleNumber(const std::string& s)
{
    int32_t v = 0;
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && TryStrToInt(s, v);
}

void CheckArticleArgs(const std::vector<std::string>& Args)
{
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
void WriteBodyItem(std::FILE* Out, const std::string& Item)
{
    std::size_t start = 0;
    for (std::size_t lf; (lf = Item.find("\r\n", start)) != std::string::npos; start = lf + 2)
        WriteLine(Out, Item.substr(start, lf - start));
    WriteLine(Out, start == 0 ? Item : Item.substr(start));
}

void RunArticle(TCommandContext& Ctx, const std::vector<std::string>& Args)
{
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
        else
            n.RetrieveArticle(StrToInt(which));
    } catch (...) {
        // Files written before the failure are there all the same.
        nameAttachments();
        throw;
    }
    Ctx.CheckInterrupted();
    for (const auto& line : n.Head())
        WriteLine(Ctx.Out, line);
    for (const auto& item : n.Body())
        WriteBodyItem(Ctx.Out, item);
    nameAttachments();
}

const TCommandRegistration kArticle({"article", "article NAME [N|newest|next|prev]",
                                     "the article's header lines, an empty line, its body; files it carries "
                                     "are written to the folder",
                                     40, CheckArticleArgs, RunArticle});

} // namespace
