// HTML to plain lines: a small tag stripper for the text of HTML-only
// articles, not a renderer.
#include <qxnntp/mime/textconvert.h>

#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/fields.h>

#include <cstdlib>

namespace qx {

namespace mime {

namespace {

// Name is written without '&' and ';' and is compared with regard to case: "auml" and "Auml" are
// different letters.
struct TEntity {
    const char* Name;
    char32_t Cp;
};

// The entities posting programs write; numeric ones are decoded whatever
// they are.
constexpr TEntity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122},  {"euro", 0x20AC},
    {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2},     {"sect", 0xA7},     {"deg", 0xB0},
    {"plusmn", 0xB1},  {"middot", 0xB7},  {"laquo", 0xAB},    {"raquo", 0xBB},    {"shy", 0xAD},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"bull", 0x2022},   {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"times", 0xD7},    {"divide", 0xF7},
    {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},     {"Auml", 0xC4},     {"Ouml", 0xD6},
    {"Uuml", 0xDC},    {"szlig", 0xDF},   {"eacute", 0xE9},   {"egrave", 0xE8},   {"ecirc", 0xEA},
    {"Eacute", 0xC9},  {"aacute", 0xE1},  {"agrave", 0xE0},   {"acirc", 0xE2},    {"iacute", 0xED},
    {"oacute", 0xF3},  {"uacute", 0xFA},  {"ccedil", 0xE7},   {"ntilde", 0xF1},   {"aring", 0xE5},
    {"oslash", 0xF8},  {"aelig", 0xE6},   {"iquest", 0xBF},   {"iexcl", 0xA1},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Elements that end a line of text where they start or end.
bool BreaksLine(const std::string& tag)
{
    static const char* const kBlocks[] = {"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                          "hr", "ul", "ol", "table", "blockquote", "pre", "dt", "dd", "title"};
    for (const char* b : kBlocks)
        if (tag == b)
            return true;
    return false;
}

// Collects text a character at a time, folding each run of white space into one space. FLine is
// the line being built and FLines holds the finished ones; FSpace remembers a space that is
// written only once more text follows, so no line starts or ends with one.
class TTextBuilder {
public:
    void Char(char c)
    {
        if (IsSpace(c)) {
            FSpace = !FLine.empty();
            return;
        }
        if (FSpace)
            FLine += ' ';
        FSpace = false;
        FLine += c;
    }
    // Goes through Char so that a decoded space folds like any other: "a&nbsp;&nbsp;b" becomes "a
    // b".
    void Text(const std::string& s)
    {
        for (char c : s)
            Char(c);
    }
    // Ends the line begun, if any.
    void Break()
    {
        // An empty line is not stored, so "<br><br>" ends the line once and leaves no gap; only
        // Paragraph adds empty lines.
        if (!FLine.empty())
            FLines.push_back(FLine);
        FLine.clear();
        FSpace = false;
    }
    // Ends the line and leaves one empty line, at most, before the next.
    void Paragraph()
    {
        Break();
        // Nothing is added before the first text or after a line that is already empty.
        if (!FLines.empty() && !FLines.back().empty())
            FLines.emplace_back();
    }
    std::vector<std::string> Take()
    {
        Break();
        // Removes the empty line left by a paragraph that no text followed.
        while (!FLines.empty() && FLines.back().empty())
            FLines.pop_back();
        // The lines are moved out, so Take is the last call on a builder.
        return std::move(FLines);
    }

private:
    std::vector<std::string> FLines;
    std::string FLine;
    bool FSpace = false;
};

// The entity at Html[i] ("&" ...), appended to Out; returns the length
// taken, 0 when it is no entity.
std::size_t Entity(std::string_view Html, std::size_t i, std::string& Out)
{
    // The semicolon must come within 12 characters of the '&'; otherwise the '&' is ordinary text,
    // as in "AT&T". Out is left untouched whenever 0 is returned.
    const std::size_t semi = Html.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12)
        return 0;
    std::string_view name = Html.substr(i + 1, semi - i - 1);
    if (name.empty())
        return 0;
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        std::string digits(name.substr(hex ? 2 : 1));
        // Checked beforehand because strtoul would also accept a sign or leading blanks and would
        // stop quietly at a wrong character.
        if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            return 0;
        unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        // Zero, surrogates and values beyond Unicode become the replacement character. A number
        // too large for strtoul comes back as ULONG_MAX and ends up here too.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        AppendCodePoint(Out, static_cast<char32_t>(cp));
        return semi - i + 1;
    }
    for (const TEntity& e : kEntities)
        if (name == e.Name) {
            // A no-break space reads as a space in plain text.
            AppendCodePoint(Out, e.Cp == 0xA0 ? ' ' : e.Cp);
            return semi - i + 1;
        }
    return 0;
}

} // namespace

// Expects text in a charset where markup and blanks are ASCII bytes; the reader converts to UTF-8
// before calling. Other bytes pass through unchanged.
std::vector<std::string> HtmlToText(std::string_view Html)
{
    TTextBuilder text;
    std::size_t i = 0;
    const std::size_t n = Html.size();
    while (i < n) {
        const char c = Html[i];
        if (c == '<') {
            if (Html.compare(i, 4, "<!--") == 0) {
                const std::size_t end = Html.find("-->", i + 4);
                // A comment that is never closed hides the rest of the text.
                i = end == std::string_view::npos ? n : end + 3;
                continue;
            }
            const std::size_t end = Html.find('>', i + 1);
            if (end == std::string_view::npos)
                break; // a tag cut off: the rest is markup
            std::string_view tag = Html.substr(i + 1, end - i - 1);
            const bool closing = !tag.empty() && tag[0] == '/';
            if (closing)
                tag.remove_prefix(1);
            std::size_t nameEnd = 0;
            // Stopping at '/' as well as at white space makes "<br/>" and "<br />" both give "br".
            while (nameEnd < tag.size() && !IsSpace(tag[nameEnd]) && tag[nameEnd] != '/')
                ++nameEnd;
            const std::string name = LowerCase(tag.substr(0, nameEnd));
            // Set before the script case below, which starts its search right behind the opening
            // tag.
            i = end + 1;
            if (!closing && (name == "script" || name == "style" || name == "head")) {
                // Their content is no text (a head's title included).
                const std::string close = "</" + name;
                std::size_t at = i;
                for (;;) {
                    at = Html.find("</", at);
                    // Other end tags inside the content, such as a "</b>" in a script's string,
                    // are stepped over; without the matching one the rest of the text is dropped.
                    if (at == std::string_view::npos || EqualsNoCase(Html.substr(at, close.size()), close))
                        break;
                    at += 2;
                }
                if (at == std::string_view::npos) {
                    i = n;
                } else {
                    const std::size_t gt = Html.find('>', at);
                    i = gt == std::string_view::npos ? n : gt + 1;
                }
                continue;
            }
            // "one</p><p>two" gives "one", an empty line and "two": the closing tag only ends the
            // line, the opening one adds the gap.
            if (name == "p" && !closing)
                text.Paragraph(); // a paragraph starts after an empty line
            else if (BreaksLine(name))
                text.Break();
            continue;
        }
        if (c == '&') {
            std::string decoded;
            const std::size_t len = Entity(Html, i, decoded);
            if (len) {
                // The decoded text is not scanned again, so "&lt;b&gt;" shows as "<b>" and is not
                // taken for a tag.
                text.Text(decoded);
                i += len;
                continue;
            }
        }
        text.Char(c);
        ++i;
    }
    return text.Take();
}

// Joins each flowed line, one that ends in a space, with the next line of the same quote depth: ">
// a ", "> b" and "c" become "> a b" and "c".
std::vector<std::string> JoinFlowed(const std::vector<std::string>& Lines, bool DelSp)
{
    std::vector<std::string> out;
    std::string para;
    int paraDepth = -1; // -1: no paragraph open
    for (const std::string& raw : Lines) {
        std::string_view line = raw;
        int depth = 0;
        while (!line.empty() && line[0] == '>') {
            ++depth;
            line.remove_prefix(1);
        }
        // RFC 3676 4.4: a space after the quote marks is stuffing.
        if (!line.empty() && line[0] == ' ')
            line.remove_prefix(1);
        // The signature separator ends in a space too, but counts as fixed, so the line after it
        // is not joined to it.
        const bool signature = line == "-- ";
        const bool flowed = !signature && !line.empty() && line.back() == ' ';
        if (paraDepth >= 0 && depth != paraDepth) {
            // A change of quote depth ends the paragraph (4.5).
            out.push_back(para);
            paraDepth = -1;
        }
        if (paraDepth < 0) {
            // The quote marks were stripped from each line above, so they are written once here,
            // in one form: depth 2 gives ">> ".
            para = depth > 0 ? std::string(static_cast<std::size_t>(depth), '>') + " " : std::string();
            paraDepth = depth;
        }
        // With DelSp the space only marks the break and is removed: "foo " and "bar" give
        // "foobar", otherwise "foo bar".
        if (flowed && DelSp)
            line.remove_suffix(1);
        para.append(line);
        if (!flowed) {
            out.push_back(para);
            paraDepth = -1;
        }
    }
    // A last line that was flowed still has its paragraph open.
    if (paraDepth >= 0)
        out.push_back(para);
    return out;
}

} // namespace mime

} // namespace qx
