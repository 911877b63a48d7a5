/*
 * Builds the answer to an article from its header lines and body, either as a follow-up to
 * newsgroups or as a mailto URL for a private reply. MakeFollowUp and ReplyMailto both read the
 * head through Field and share the same subject, references and quoted body, so the two kinds of
 * answer agree. Mailbox lists are handled in two passes: ParseMailboxes finds the commas that
 * really separate, then OneMailbox takes each piece apart. Nothing is kept between calls.
 */
#include <qxnntp/reader/followup.h>

#include "messageids.h"
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>
#include <qxnntp/reader/subject.h>

namespace qx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The parts of one mailbox: the phrase before "<", the address inside the
// angle brackets (or the bare address), and a comment in parentheses.
// Quotes are taken off the phrase, with their backslash escapes.
TMailbox OneMailbox(std::string_view Text)
{
    // One pass with three exclusive states: inside a comment, inside quotes, inside angle
    // brackets. Text outside them goes to both phrase and bare, because only the end of the text
    // tells whether a "<" was seen and which of the two counts.
    std::string phrase, angle, bare, comment;
    bool inAngle = false, quoted = false, sawAngle = false;
    int depth = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (depth > 0) {
            if (c == '\\' && i + 1 < Text.size()) {
                comment += Text[++i];
            } else if (c == '(') {
                ++depth;
                comment += c;
            } else if (c == ')') {
                // Only the inner parentheses of a nested comment are kept: "(a (b))" gives "a
                // (b)".
                if (--depth > 0)
                    comment += c;
            } else {
                comment += c;
            }
        } else if (quoted) {
            if (c == '\\' && i + 1 < Text.size())
                phrase += Text[++i];
            else if (c == '"')
                quoted = false;
            else
                phrase += c;
        } else if (inAngle) {
            if (c == '>')
                inAngle = false;
            else if (!IsSpace(c))
                angle += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            inAngle = sawAngle = true;
        } else if (c == '(') {
            depth = 1;
            if (!comment.empty())
                comment += ' ';
        } else {
            // Before the angle brackets it is the phrase; a text without
            // them is the address itself.
            phrase += c;
            if (!IsSpace(c))
                bare += c;
        }
    }
    TMailbox box;
    if (sawAngle) {
        box.Address = angle;
        box.Name = std::string(Trim(phrase));
    } else {
        box.Address = bare;
    }
    // The older form, an address followed by "(Ann)", carries its name in the comment. It also
    // serves where the phrase before "<" is empty.
    if (box.Name.empty())
        box.Name = std::string(Trim(comment));
    // Decoded after the split, so that a decoded "," or "<" cannot move it.
    box.Name = mime::DecodeHeaderText(box.Name);
    return box;
}

// "a, b,,c" as "a,b,c".
std::string GroupList(std::string_view Value)
{
    std::string out;
    // The loop runs up to and including the size, so the piece after the last comma is handled
    // too; with no comma left, start becomes size + 1 and ends it.
    std::size_t start = 0;
    while (start <= Value.size()) {
        std::size_t comma = Value.find(',', start);
        if (comma == std::string_view::npos)
            comma = Value.size();
        const std::string_view name = Trim(Value.substr(start, comma - start));
        if (!name.empty()) {
            if (!out.empty())
                out += ',';
            out.append(name);
        }
        start = comma + 1;
    }
    return out;
}

std::string Field(const std::vector<std::string>& Head, std::string_view Name)
{
    return mime::FieldValue(Head, Name);
}

std::vector<std::string> AnswerBody(const std::vector<std::string>& Head, const std::vector<std::string>& Body)
{
    std::vector<std::string> lines{Attribution(Field(Head, "Date"), Field(Head, "From"))};
    const std::vector<std::string> quoted = QuoteBody(Body);
    lines.insert(lines.end(), quoted.begin(), quoted.end());
    // The empty line separates the quoted text from what the user will write below it.
    lines.emplace_back();
    return lines;
}

} // namespace

std::vector<TMailbox> ParseMailboxes(std::string_view Value)
{
    std::vector<TMailbox> boxes;
    bool quoted = false, inAngle = false;
    int depth = 0;
    std::size_t start = 0;
    // One step past the end a comma is supplied, which closes the last mailbox through the same
    // branch as the others.
    for (std::size_t i = 0; i <= Value.size(); ++i) {
        const bool end = i == Value.size();
        const char c = end ? ',' : Value[i];
        // An escaped character is skipped whole, so that \" does not end a quoted name and \) does
        // not end a comment.
        if (!end && c == '\\' && (quoted || depth > 0)) {
            ++i;
            continue;
        }
        if (quoted) {
            quoted = c != '"';
        } else if (depth > 0) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '<') {
            inAngle = true;
        } else if (c == '>') {
            inAngle = false;
        } else if (c == ',' && (!inAngle || end)) {
            TMailbox box = OneMailbox(Value.substr(start, i - start));
            if (!box.Address.empty())
                boxes.push_back(std::move(box));
            start = i + 1;
        }
        if (end)
            break;
    }
    return boxes;
}

std::string ReplySubject(std::string_view Subject)
{
    // Decoded before the base subject is taken, so that a reply prefix inside an encoded word is
    // seen as text. The result then carries a single "Re: " in front of that base.
    const TBaseSubject base = BaseSubject(mime::DecodeHeaderText(Subject));
    return base.Text.empty() ? std::string("Re:") : "Re: " + base.Text;
}

std::string FollowUpReferences(std::string_view References, std::string_view MessageId, std::size_t MaxLength)
{
    std::vector<std::string_view> ids;
    ParseMessageIds(References, ids);
    const std::string_view own = OwnMessageId(MessageId);
    if (!own.empty()) {
        // A References that already ends with the article's own identifier
        // (written so by a broken poster) does not get it twice.
        if (ids.empty() || ids.back() != own)
            ids.push_back(own);
    }
    // The length of the finished field value: the identifiers plus one space between neighbours.
    const auto length = [&ids] {
        std::size_t n = ids.empty() ? 0 : ids.size() - 1;
        for (std::string_view id : ids)
            n += id.size();
        return n;
    };
    // The first identifier and the last three stay; the ones after the
    // first go, oldest first, until the rest fits.
    while (ids.size() > 4 && length() > MaxLength)
        ids.erase(ids.begin() + 1);
    std::string out;
    for (std::string_view id : ids) {
        if (!out.empty())
            out += ' ';
        out.append(id);
    }
    return out;
}

std::vector<std::string> QuoteBody(const std::vector<std::string>& Body)
{
    std::vector<std::string_view> lines;
    for (const std::string& line : Body) {
        // The line end goes first, or "-- " followed by a carriage return would not be recognised
        // as the signature line below.
        std::string_view l(line);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.push_back(l);
    }
    // Searched from the end, so only the last "-- " line cuts. An earlier one, perhaps in quoted
    // or pasted text, stays in the body.
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i] == "-- ") {
            lines.resize(i);
            break;
        }
    }
    while (!lines.empty() && Trim(lines.back()).empty())
        lines.pop_back();
    std::vector<std::string> quoted;
    quoted.reserve(lines.size());
    for (std::string_view l : lines) {
        // A line already quoted gets no space, so "> a" becomes ">> a" and the levels stay
        // together; plain "a" becomes "> a". An empty line becomes a bare ">" without a trailing
        // space.
        std::string& q = quoted.emplace_back(l.empty() || l.front() == '>' ? ">" : "> ");
        q.append(l);
    }
    return quoted;
}

std::string Attribution(std::string_view Date, std::string_view From)
{
    // The first author's name is preferred, then the address. If no address can be found, the
    // whole decoded field is used, and "someone" if that is empty too.
    const std::vector<TMailbox> from = ParseMailboxes(From);
    std::string name;
    if (!from.empty())
        name = from.front().Name.empty() ? from.front().Address : from.front().Name;
    else
        name = mime::DecodeHeaderText(Trim(From));
    if (name.empty())
        name = "someone";
    const std::string_view date = Trim(Date);
    if (date.empty())
        return name + " wrote:";
    return "On " + std::string(date) + ", " + name + " wrote:";
}

TFollowUp MakeFollowUp(const std::vector<std::string>& Head, const std::vector<std::string>& Body)
{
    TFollowUp f;
    f.Subject = ReplySubject(Field(Head, "Subject"));
    const std::string followupTo = GroupList(Field(Head, "Followup-To"));
    // The word "poster" in Followup-To asks for an answer by mail and is no group name. ToPoster
    // reports it to the caller, while Newsgroups is still filled from the article's own groups.
    f.ToPoster = mime::EqualsNoCase(followupTo, "poster");
    f.Newsgroups = followupTo.empty() || f.ToPoster ? GroupList(Field(Head, "Newsgroups")) : followupTo;
    f.References = FollowUpReferences(Field(Head, "References"), Field(Head, "Message-ID"));
    f.Distribution = std::string(Trim(Field(Head, "Distribution")));
    f.Body = AnswerBody(Head, Body);
    return f;
}

std::string MailtoEncode(std::string_view Text, bool InAddress)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (const char ch : Text) {
        // Made unsigned first: where char is signed, a byte above 0x7F would be negative and c >>
        // 4 would index before the table. A space, 0x20, becomes "%20".
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '.' || c == '_' || c == '~' || (InAddress && c == '@');
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ReplyMailto(const std::vector<std::string>& Head, const std::vector<std::string>& Body)
{
    std::vector<TMailbox> to = ParseMailboxes(Field(Head, "Reply-To"));
    // Reply-To wins over From, but only if it yields at least one address.
    if (to.empty())
        to = ParseMailboxes(Field(Head, "From"));
    std::string url = "mailto:";
    for (std::size_t i = 0; i < to.size(); ++i) {
        if (i > 0)
            url += ',';
        // The comma between addresses stays bare as a separator, while one inside an address is
        // written "%2C". Likewise "&", "=" and "?" within the values below are encoded and cannot
        // start a new field.
        url += MailtoEncode(to[i].Address, true);
    }
    url += "?subject=" + MailtoEncode(ReplySubject(Field(Head, "Subject")));
    // Copied into a string, because the field value it is taken from is a temporary that ends with
    // this statement.
    const std::string id(OwnMessageId(Field(Head, "Message-ID")));
    if (!id.empty())
        url += "&In-Reply-To=" + MailtoEncode(id);
    const std::string references = FollowUpReferences(Field(Head, "References"), id);
    if (!references.empty())
        url += "&References=" + MailtoEncode(references);
    std::string text;
    for (const std::string& line : AnswerBody(Head, Body)) {
        // The attribution comes first and is never empty, so this test fails only for the first
        // line, and empty lines in the body keep their line breaks.
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    url += "&body=" + MailtoEncode(text);
    return url;
}

} // namespace qx
