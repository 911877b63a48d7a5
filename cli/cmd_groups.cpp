// list, group NAME, headers NAME.
#include "commands.h"
#include "json.h"
#include "readerstate.h"

#include <qxnntp/mime/encodedword.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void NoArgs(const TInvocation& Call)
{
    if (!Call.Args.empty())
        throw EUsageError("list takes no arguments");
}

void OneGroupName(const TInvocation& Call)
{
    if (Call.Args.size() != 1)
        throw EUsageError("a group name is needed, and only one");
}

// Entries are printed as they arrive and then dropped in batches, so that
// memory stays flat whatever the size of the answer.
constexpr int kPrintedBatch = 1024;

// A LIST entry, "name high low status" (RFC 3977 7.6.3), as one object;
// fields the line lacks are null.
std::string ListEntryJson(std::string_view Line)
{
    std::string_view fields[4];
    std::size_t n = 0, pos = 0;
    while (n < 4) {
        pos = Line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos)
            break;
        std::size_t end = Line.find_first_of(" \t", pos);
        if (end == std::string_view::npos)
            end = Line.size();
        fields[n++] = Line.substr(pos, end - pos);
        pos = end;
    }
    TJsonObject o;
    if (n > 0)
        o.Text("group", fields[0]);
    else
        o.Null("group");
    o.NumberText("high", fields[1]).NumberText("low", fields[2]);
    if (n > 3)
        o.Text("status", fields[3]);
    else
        o.Null("status");
    return o.Str();
}

void RunList(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    const bool json = Call.Has("json");
    n.OnPacketRecvd = [&](TComponent*, int32_t status) {
        if (status != 1)
            return;
        Ctx.Progress.Step();
        const std::string& line = n.NewsGroups()[n.NewsGroups().Count() - 1];
        WriteLine(Ctx.Out, json ? ListEntryJson(line) : line);
        if (n.NewsGroups().Count() >= kPrintedBatch)
            n.NewsGroups().Clear();
    };
    // The list's length is not known before its end.
    Ctx.Progress.Begin(-1);
    n.UpdateGroupList();
    Ctx.Progress.End();
    n.OnPacketRecvd = nullptr;
}

void RunGroup(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Call.Args[0]);
    Ctx.CheckInterrupted();
    if (Call.Has("json"))
        WriteLine(Ctx.Out, TJsonObject()
                               .Text("group", n.CurrentGroup())
                               .Number("low", n.CurrentGroupLo())
                               .Number("high", n.CurrentGroupHi())
                               .Str());
    else
        WriteLine(Ctx.Out, n.CurrentGroup() + " " + std::to_string(n.CurrentGroupLo()) + " "
                               + std::to_string(n.CurrentGroupHi()));
}

// A subject or sender as a reader shows it: encoded words decoded, the
// text in UTF-8. Most values need nothing, and cost no copy.
std::string_view Shown(std::string_view Value, bool Raw, std::string& Buffer)
{
    if (Raw || mime::IsPlainHeaderText(Value))
        return Value;
    Buffer = mime::DecodeHeaderText(Value);
    return Buffer;
}

// headers --cache: the rows of CachedOverview(), by number. The counts of
// a cached row print as numbers, 0 for a field the server left empty.
void RunCachedHeaders(TCommandContext& Ctx, const TInvocation& Call, const TNewsrc* Unread)
{
    const std::string& group = Ctx.Nntp.CurrentGroup();
    const bool json = Call.Has("json");
    const bool raw = Call.Has("raw");
    std::string subjectBuffer, senderBuffer;
    for (const TOverviewRow& row : CachedOverview(Ctx)) {
        if (Unread && Unread->IsRead(group, row.Number))
            continue;
        const std::string_view subject = Shown(row.Subject, raw, subjectBuffer);
        const std::string_view sender = Shown(row.From, raw, senderBuffer);
        if (json)
            WriteLine(Ctx.Out, TJsonObject()
                                   .Number("number", row.Number)
                                   .Text("subject", subject)
                                   .Text("from", sender)
                                   .Text("date", row.Date)
                                   .Text("message_id", row.MessageId)
                                   .Number("lines", row.Lines)
                                   .Text("references", row.References)
                                   .Number("bytes", row.Bytes)
                                   .Str());
        else
            WriteLine(Ctx.Out, std::to_string(row.Number) + "\t" + std::string(subject) + "\t" + std::string(sender)
                                   + "\t" + row.Date + "\t" + row.MessageId + "\t" + std::to_string(row.Lines)
                                   + "\t" + row.References + "\t" + std::to_string(row.Bytes));
    }
}

void RunHeaders(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    n.SelectGroup(Call.Args[0]);
    Ctx.CheckInterrupted();
    // --unread: the articles the .newsrc does not mark read; no file yet
    // means none is read.
    TNewsrc newsrc;
    const bool unread = Call.Has("unread");
    if (unread)
        TNewsrc::Load(NewsrcPath(), newsrc);
    if (ReaderOptions().Cache) {
        RunCachedHeaders(Ctx, Call, unread ? &newsrc : nullptr);
        return;
    }
    const bool json = Call.Has("json");
    const bool raw = Call.Has("raw");
    std::string subjectBuffer, senderBuffer, line;
    const std::string group = n.CurrentGroup();
    // Each line is printed as it comes, from views of the line: no list
    // holds it and no field is copied but into the printed line.
    n.OnOverviewLine = [&](const TOverviewFields& f) {
        Ctx.Progress.Step();
        if (unread) {
            int64_t number = 0;
            std::from_chars(f.Number.data(), f.Number.data() + f.Number.size(), number);
            if (newsrc.IsRead(group, number))
                return;
        }
        const std::string_view subject = Shown(f.Subject, raw, subjectBuffer);
        const std::string_view sender = Shown(f.Sender, raw, senderBuffer);
        if (json) {
            WriteLine(Ctx.Out, TJsonObject()
                                   .NumberText("number", f.Number)
                                   .Text("subject", subject)
                                   .Text("from", sender)
                                   .Text("date", f.Date)
                                   .Text("message_id", f.MessageId)
                                   .NumberText("lines", f.Lines)
                                   .Text("references", f.References)
                                   .NumberText("bytes", f.Bytes)
                                   .Str());
            return;
        }
        // The line is put together first and written in one call: a call
        // per field cost more than the rest of the line's printing.
        const std::string_view parts[] = {f.Number,    subject, sender,  f.Date,
                                          f.MessageId, f.Lines, f.References, f.Bytes};
        std::size_t size = 0;
        for (std::string_view part : parts)
            size += part.size() + 1;
        if (line.size() < size)
            line.resize(size);
        char* p = line.data();
        for (std::string_view part : parts) {
            std::memcpy(p, part.data(), part.size());
            p += part.size();
            *p++ = '\t';
        }
        p[-1] = '\n';
        // Only this thread writes Out: the unlocked call saves a lock per line.
        fwrite_unlocked(line.data(), 1, size, Ctx.Out);
    };
    // The overview asks for the group's whole range: that many entries at most.
    // Both ends are numbers of at most 2^63 - 1: no overflow.
    const int64_t lo = n.CurrentGroupLo(), hi = n.CurrentGroupHi();
    const int64_t range = hi < lo ? 0 : hi - lo == INT64_MAX ? INT64_MAX : hi - lo + 1;
    Ctx.Progress.Begin(range);
    n.RetrieveHeaders();
    Ctx.Progress.End();
    n.OnOverviewLine = nullptr;
}

const TCommandRegistration kList({.Name = "list",
                                  .Synopsis = "list [--json]",
                                  .Summary = "each entry of the server's newsgroup list, one per line",
                                  .Order = 10,
                                  .Options = {kJsonOption},
                                  .CheckArgs = NoArgs,
                                  .Run = RunList});
const TCommandRegistration kGroup({.Name = "group",
                                   .Synopsis = "group NAME [--json]",
                                   .Summary = "NAME LO HI of the selected group",
                                   .Order = 20,
                                   .Options = {kJsonOption},
                                   .CheckArgs = OneGroupName,
                                   .Run = RunGroup});
// --raw: subject and sender as the server sent them.
constexpr TCommandOption kRawOption{"raw", nullptr, "subject and sender as received, encoded words not decoded"};
// --unread: only the articles the .newsrc does not mark read.
constexpr TCommandOption kUnreadOption{"unread", nullptr, "only articles not marked read in the .newsrc"};

const TCommandRegistration kHeaders({.Name = "headers",
                                     .Synopsis = "headers NAME [--json] [--raw] [--unread]",
                                     .Summary = "one line per article: number, subject, sender (decoded to UTF-8), "
                                                "date, message-id, lines, references, bytes (TAB-separated)",
                                     .Order = 30,
                                     .Options = {kJsonOption, kRawOption, kUnreadOption},
                                     .CheckArgs = OneGroupName,
                                     .Run = RunHeaders});

} // namespace
