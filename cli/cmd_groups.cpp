// list, group NAME, headers NAME.
#include "commands.h"

#include <string>

namespace {

void NoArgs(const std::vector<std::string>& Args)
{
    if (!Args.empty())
        throw EUsageError("list takes no arguments");
}

void OneGroupName(const std::vector<std::string>& Args)
{
    if (Args.size() != 1)
        throw EUsageError("a group name is needed, and only one");
}

// Entries are printed as they arrive and then dropped in batches, so that
// memory stays flat whatever the size of the answer.
constexpr int kPrintedBatch = 1024;

void RunList(TCommandContext& Ctx, const std::vector<std::string>&)
{
    TQXNNTP& n = Ctx.Nntp;
    n.OnPacketRecvd = [&](TComponent*, int32_t status) {
        if (status != 1)
            return;
        WriteLine(Ctx.Out, n.NewsGroups()[n.NewsGroups().Count() - 1]);
        if (n.NewsGroups().Count() >= kPrintedBatch)
            n.NewsGroups().Clear();
    };
    n.UpdateGroupList();
    n.OnPacketRecvd = nullptr;
}

void RunGroup(TCommandContext& Ctx, const std::vector<std::string>& Args)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Args[0]);
    Ctx.CheckInterrupted();
    WriteLine(Ctx.Out, n.CurrentGroup() + " " + std::to_string(n.CurrentGroupLo()) + " "
                           + std::to_string(n.CurrentGroupHi()));
}

void RunHeaders(TCommandContext& Ctx, const std::vector<std::string>& Args)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Args[0]);
    Ctx.CheckInterrupted();
    n.OnPacketRecvd = [&](TComponent*, int32_t status) {
        if (status != 2)
            return;
        int last = n.HeaderNumber().Count() - 1;
        TStringList* columns[] = {&n.HeaderNumber(), &n.HeaderSubject(), &n.HeaderSender(),
                                  &n.HeaderDate(),   &n.HeaderId(),      &n.HeaderLines()};
        // Only this thread writes Out: the unlocked calls save a lock per field.
        for (TStringList* column : columns) {
            if (column != columns[0])
                putc_unlocked('\t', Ctx.Out);
            const std::string& field = (*column)[last];
            fwrite_unlocked(field.data(), 1, field.size(), Ctx.Out);
        }
        putc_unlocked('\n', Ctx.Out);
        if (last + 1 >= kPrintedBatch) {
            for (TStringList* column : columns)
                column->Clear();
        }
    };
    n.RetrieveHeaders();
    n.OnPacketRecvd = nullptr;
}

const TCommandRegistration kList({"list", "list", "each entry of the server's newsgroup list, one per line", 10,
                                  NoArgs, RunList});
const TCommandRegistration kGroup({"group", "group NAME", "NAME LO HI of the selected group", 20, OneGroupName,
                                   RunGroup});
const TCommandRegistration kHeaders({"headers", "headers NAME",
                                     "one line per article: number, subject, sender, date, message-id, lines "
                                     "(TAB-separated)",
                                     30, OneGroupName, RunHeaders});

} // namespace
