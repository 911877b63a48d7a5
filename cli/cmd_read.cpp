// read NAME [N|newest|next|prev]: the article as a reader shows it.
#include "commands.h"
#include "json.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>

#include <string>
#include <vector>

namespace {

// The header fields a reader shows, in this order, under these names.
const char* const kShownFields[] = {"From", "Subject", "Date", "Newsgroups", "Message-ID"};

bool IsArticleNumber(const std::string& s)
{
    int32_t v = 0;
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && TryStrToInt(s, v);
}

void CheckReadArgs(const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    if (Args.empty() || Args.size() > 2)
        throw EUsageError("read takes a group name and an optional N, newest, next or prev");
    if (Args.size() == 2) {
        const std::string& which = Args[1];
        if (which != "newest" && which != "next" && which != "prev" && !IsArticleNumber(which))
            throw EUsageError("not an article number, newest, next or prev: " + which);
    }
}

// The text as lines with LF alone: a note on a file is an item that begins
// with CR LF (an empty line before the note).
std::vector<std::string> TextLines(const TStringList& Text)
{
    std::vector<std::string> lines;
    for (const auto& item : Text) {
        std::size_t start = 0;
        for (std::size_t lf; (lf = item.find("\r\n", start)) != std::string::npos; start = lf + 2)
            lines.push_back(item.substr(start, lf - start));
        lines.push_back(start == 0 ? item : item.substr(start));
    }
    return lines;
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

void RunRead(TCommandContext& Ctx, const TInvocation& Call)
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
        else
            n.RetrieveArticle(StrToInt(which));
    } catch (...) {
        // Files written before the failure are there all the same.
        nameAttachments();
        throw;
    }
    Ctx.CheckInterrupted();
    const std::vector<std::string> head(n.Head().begin(), n.Head().end());
    const std::vector<std::string> text = TextLines(n.BodyText());
    if (Call.Has("json")) {
        TJsonObject o;
        o.Text("group", n.CurrentGroup()).Number("number", n.CurrentArticle());
        for (const char* field : kShownFields) {
            std::string key = mime::LowerCase(field);
            for (char& c : key)
                if (c == '-')
                    c = '_';
            o.Text(key, mime::DecodeHeaderText(mime::FieldValue(head, field)));
        }
        WriteLine(Ctx.Out, o.Lines("text", text).Lines("attachments", n.Attachments()).Str());
        FailOnDamaged(Ctx);
        return;
    }
    for (const char* field : kShownFields) {
        const std::string value = mime::FieldValue(head, field);
        if (!value.empty())
            WriteLine(Ctx.Out, std::string(field) + ": " + mime::DecodeHeaderText(value));
    }
    WriteLine(Ctx.Out, "");
    for (const auto& line : text)
        WriteLine(Ctx.Out, line);
    nameAttachments();
    FailOnDamaged(Ctx);
}

const TCommandRegistration kRead({.Name = "read",
                                  .Synopsis = "read NAME [N|newest|next|prev] [--json]",
                                  .Summary = "the article as a reader shows it: From, Subject, Date, Newsgroups, "
                                             "Message-ID, an empty line, its text in UTF-8; files it carries are "
                                             "written to the folder",
                                  .Order = 45,
                                  .Options = {kJsonOption},
                                  .CheckArgs = CheckReadArgs,
                                  .Run = RunRead});

} // namespace
