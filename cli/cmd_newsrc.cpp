// mark-read NAME RANGE: articles marked read in the .newsrc.
#include "commands.h"
#include "readerstate.h"

#include <qxnntp/reader/articleset.h>
#include <qxnntp/reader/newsrc.h>

#include <string>

namespace {

void CheckMarkReadArgs(const TInvocation& Call)
{
    if (Call.Args.size() != 2)
        throw EUsageError("mark-read takes a group name and a range (1-20,25 or all)");
    TArticleSet set;
    if (Call.Args[1] != "all" && (!TArticleSet::Parse(Call.Args[1], set) || set.Empty()))
        throw EUsageError("not a range of article numbers: " + Call.Args[1]);
}

// Only "all" needs the server (for the group's high mark); a range given
// is marked in the .newsrc alone.
bool WithoutServer(const TInvocation& Call)
{
    return Call.Args[1] != "all";
}

// "all" is every article up to the group's high mark, from 1: numbers
// below the low mark are gone, and marking them keeps the line short.
void RunMarkRead(TCommandContext& Ctx, const TInvocation& Call)
{
    const std::string& group = Call.Args[0];
    TArticleSet set;
    if (Call.Args[1] == "all") {
        Ctx.Nntp.SelectGroup(group);
        Ctx.CheckInterrupted();
        if (Ctx.Nntp.CurrentGroupHi() >= 1)
            set.Add(1, Ctx.Nntp.CurrentGroupHi());
    } else
        TArticleSet::Parse(Call.Args[1], set); // checked by CheckMarkReadArgs
    const std::string path = NewsrcPath();
    TNewsrc newsrc;
    TNewsrc::Load(path, newsrc);
    for (const auto& [lo, hi] : set.Ranges())
        newsrc.MarkRead(group, lo, hi);
    newsrc.Save(path);
}

const TCommandRegistration kMarkRead({.Name = "mark-read",
                                      .Synopsis = "mark-read NAME RANGE",
                                      .Summary = "marks the articles of RANGE (1-20,25 or all) read in the .newsrc",
                                      .Order = 36,
                                      .Options = {},
                                      .CheckArgs = CheckMarkReadArgs,
                                      .Run = RunMarkRead,
                                      .Offline = WithoutServer});

} // namespace
