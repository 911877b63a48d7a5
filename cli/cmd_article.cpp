// article NAME [N|newest|next|prev].
#include "commands.h"
#include "json.h"
#include "readerstate.h"

#include <string>
#include <string_view>

namespace {

void CheckArticleArgs(const TInvocation& Call)
{
    CheckArticleChoice("article", Call);
}

void RunArticle(TCommandContext& Ctx, const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    TQXNNTP& n = Ctx.Nntp;
    const bool json = Call.Has("json");
    bool headWritten = false;
    auto writeHead = [&] {
        if (headWritten)
            return;
        headWritten = true;
        for (const auto& line : n.Head())
            WriteLine(Ctx.Out, line);
    };
    // The text is printed as it comes, so that a long article is never held
    // whole; the cache stores the article whole, so it keeps Body.
    if (!json && !ReaderOptions().Cache)
        n.OnBodyItem = [&](std::string_view item) {
            writeHead();
            SplitBodyItem(item, [&](std::string_view line) { WriteLine(Ctx.Out, line); });
        };
    try {
        RetrieveChosenArticle(Ctx, Args);
    } catch (...) {
        n.OnBodyItem = nullptr;
        throw;
    }
    n.OnBodyItem = nullptr;
    if (json) {
        // One object; the files are named in it rather than on stderr.
        // Head ends with the empty line that separates it from the body.
        std::vector<std::string> head(n.Head().begin(), n.Head().end());
        if (!head.empty() && head.back().empty())
            head.pop_back();
        std::vector<std::string> body;
        for (const auto& item : n.Body())
            SplitBodyItem(item, [&](std::string_view line) { body.emplace_back(line); });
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
    writeHead();
    for (const auto& item : n.Body())
        SplitBodyItem(item, [&](std::string_view line) { WriteLine(Ctx.Out, line); });
    NameAttachments(Ctx);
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
