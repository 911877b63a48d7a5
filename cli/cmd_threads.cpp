// threads NAME: the group's articles as a thread tree.
#include "commands.h"
#include "readerstate.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/reader/threader.h>

#include <string>

namespace {

void OneGroupName(const TInvocation& Call)
{
    if (Call.Args.size() != 1)
        throw EUsageError("a group name is needed, and only one");
}

// A subject or sender as a reader shows it: encoded words decoded to UTF-8.
std::string Shown(const std::string& Value)
{
    if (mime::IsPlainHeaderText(Value))
        return Value;
    return mime::DecodeHeaderText(Value);
}

// One line per node, depth first: two spaces per level, then number TAB
// subject TAB sender. A parent that the references name but the group does
// not have (expired, cancelled, never here) stands as a "[missing]" line at
// its own depth, so that its replies still read as siblings of one thread.
void RunThreads(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Call.Args[0]);
    Ctx.CheckInterrupted();
    // With --cache, only the new range is asked for, as by headers.
    std::vector<TOverviewRow> rows;
    if (ReaderOptions().Cache)
        rows = CachedOverview(Ctx);
    else {
        Ctx.Progress.Begin(-1);
        n.RetrieveHeaders();
        Ctx.Progress.End();
        Ctx.CheckInterrupted();
        rows = RowsOfHeaderLists(n);
    }
    const TThreadTree tree = ThreadRows(rows);
    for (const TThreadLine& line : tree.Lines()) {
        std::string text(line.Depth * 2, ' ');
        if (line.Row == TThreadTree::NoRow)
            text += "[missing]";
        else {
            const TOverviewRow& row = rows[line.Row];
            text += std::to_string(row.Number) + "\t" + Shown(row.Subject) + "\t" + Shown(row.From);
        }
        WriteLine(Ctx.Out, text);
    }
}

const TCommandRegistration kThreads({.Name = "threads",
                                     .Synopsis = "threads NAME",
                                     .Summary = "the group's threads, one line per article: two spaces per "
                                                "level, number, subject, sender (TAB-separated); "
                                                "[missing] for a parent not in the group",
                                     .Order = 35,
                                     .Options = {},
                                     .CheckArgs = OneGroupName,
                                     .Run = RunThreads});

} // namespace
