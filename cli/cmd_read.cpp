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


void CheckReadArgs(const TInvocation& Call)
{
    CheckArticleChoice("read", Call);
}

// The text as lines with LF alone: a note on a file is an item that begins
// with CR LF (an empty line before the note).
std::vector<std::string> TextLines(const TStringList& Text)
{
    std::vector<std::string> lines;
    for (const auto& item : Text) {
        std::size_t start = 0;
        // Each CR LF ends a line and the search resumes two bytes past it. The item "\r\nnote"
        // gives an empty line here, then start is 2 and "note" is added below.
        for (std::size_t lf; (lf = item.find("\r\n", start)) != std::string::npos; start = lf + 2)
            lines.push_back(item.substr(start, lf - start));
        // start is still 0 only if no CR LF was found, as a hit moves it to 2 or more. The rest is
        // added even when empty, so an empty item stays an empty line.
        lines.push_back(start == 0 ? item : item.substr(start));
    }
    return lines;
}

// Needs CheckReadArgs to have passed, since Args[0] is used unchecked further down. The article is
// written before FailOnDamaged may throw, so a damaged file fails the run without hiding the text.
void RunRead(TCommandContext& Ctx, const TInvocation& Call)
{
    const std::vector<std::string>& Args = Call.Args;
    TQXNNTP& n = Ctx.Nntp;
    RetrieveChosenArticle(Ctx, Args);
    const std::vector<std::string> head(n.Head().begin(), n.Head().end());
    const std::vector<std::string> text = TextLines(n.BodyText());
    if (Call.Has("json")) {
        TJsonObject o;
        o.Text("group", n.CurrentGroup()).Number("number", n.CurrentArticle());
        // A field with an empty value still gets its key here, while the plain form below leaves
        // it out. Message-ID becomes message_id.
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
    // Must precede FailOnDamaged, which may throw and leave the files unnamed. The JSON form lists
    // them in its object instead.
    NameAttachments(Ctx);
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
