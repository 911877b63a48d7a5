// Header fields: unfolding, names without regard to case, and structured
// values with parameters (RFC 2045 5.1, RFC 2231).
#include <qxnntp/mime/fields.h>

#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/encodedword.h>

#include <algorithm>
#include <map>

namespace qx {

namespace mime {

namespace {

// The most one header block holds: beyond it lines are dropped.
constexpr std::size_t kHeaderBlockMax = std::size_t(1) << 20;

// Changes only A to Z, whatever the locale; bytes above 0x7F, such as those of UTF-8 text, come
// back as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, which must outlive it; text made of blanks alone
// gives an empty view.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// RFC 2231 4: %XY escapes of an extended value.
std::string PercentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        // Both digits must be present and valid, or the '%' is copied as plain text: "%C3" gives
        // 12 * 16 + 3 = 195, while "%zz" and a final "%4" stay unchanged.
        if (s[i] == '%' && i + 2 < s.size() + 0 && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Reads a structured value from left to right.
class TScanner {
public:
    explicit TScanner(std::string_view Text) : S(Text) {}

    bool AtEnd() const { return P >= S.size(); }
    // Callers test AtEnd() first, since reading past the end of the view is undefined.
    char Peek() const { return S[P]; }
    void Skip() { ++P; }

    // Blanks and comments (RFC 5322 3.2.2), nested, with quoted pairs.
    void SkipCfws()
    {
        while (P < S.size()) {
            if (IsBlank(S[P])) {
                ++P;
            } else if (S[P] == '(') {
                // The count returns to 0 at the parenthesis that closes the outermost comment, so
                // "(a (b) c)" goes as one; a comment left open takes the rest of the text.
                int depth = 0;
                while (P < S.size()) {
                    const char c = S[P++];
                    if (c == '\\' && P < S.size())
                        ++P;
                    else if (c == '(')
                        ++depth;
                    else if (c == ')' && --depth == 0)
                        break;
                }
            } else {
                break;
            }
        }
    }

    // Text up to one of Stops, outside comments; comments dropped.
    std::string Until(std::string_view Stops)
    {
        std::string out;
        // The stop character is left unread, so the caller can tell with Peek() which one ended
        // the text, or with AtEnd() that none did.
        while (P < S.size() && Stops.find(S[P]) == std::string_view::npos) {
            if (S[P] == '(') {
                SkipCfws();
                continue;
            }
            out += S[P++];
        }
        return std::string(Trim(out));
    }

    // A quoted string, P at its opening quote. A backslash escapes a quote
    // or a backslash only; before anything else it is kept.
    std::string Quoted()
    {
        std::string out;
        ++P;
        // Without a closing quote the value runs to the end of the text.
        while (P < S.size()) {
            const char c = S[P++];
            if (c == '"')
                break;
            // A Windows path such as "C:\temp" thus keeps its backslash, while \" puts a quote
            // into the value without ending it.
            if (c == '\\' && P < S.size() && (S[P] == '"' || S[P] == '\\')) {
                out += S[P++];
                continue;
            }
            out += c;
        }
        return out;
    }

private:
    std::string_view S;
    std::size_t P = 0;
};

} // namespace

bool EqualsNoCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (Lower(A[i]) != Lower(B[i]))
            return false;
    return true;
}

std::string LowerCase(std::string_view Text)
{
    std::string out(Text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

void THeaderBlock::AddLine(std::string_view Line)
{
    if (FBytes + Line.size() > kHeaderBlockMax)
        return;
    FBytes += Line.size();
    if (!Line.empty() && (Line[0] == ' ' || Line[0] == '\t')) {
        // RFC 5322 2.2.3: unfolding removes the line break, the blank stays.
        if (!FFields.empty()) {
            // FLastRaw holds the value untrimmed, so blanks at a fold survive: "a " followed by "
            // b" gives "a  b", where appending to the trimmed Value would lose one of them.
            FLastRaw.append(Line);
            FFields.back().Value = std::string(Trim(FLastRaw));
        }
        return;
    }
    const std::size_t colon = Line.find(':');
    if (colon == std::string_view::npos)
        return; // no field: a line of a broken header
    // Only the first colon separates, so "Subject: Re: x" has the value "Re: x".
    FLastRaw.assign(Line.substr(colon + 1));
    FFields.push_back({std::string(Trim(Line.substr(0, colon))), std::string(Trim(FLastRaw))});
}

// The first of several fields with the same name wins. The pointer leads into the block: use it
// before the block is cleared or given more lines.
const std::string* THeaderBlock::Find(std::string_view Name) const
{
    for (const auto& f : FFields)
        if (EqualsNoCase(f.Name, Name))
            return &f.Value;
    return nullptr;
}

std::string FieldValue(const std::vector<std::string>& Lines, std::string_view Name)
{
    THeaderBlock block;
    for (const auto& line : Lines) {
        // The empty line ends the header, so body lines that look like fields are not searched.
        if (line.empty())
            break;
        block.AddLine(line);
    }
    const std::string* v = block.Find(Name);
    return v ? *v : std::string();
}

// Name must be in lower case, because ParseFieldValue stores names that way and the comparison
// here is exact. A missing parameter and an empty one both give an empty string; Has tells them
// apart.
std::string TFieldValue::Param(std::string_view Name) const
{
    for (const auto& p : Params)
        if (p.first == Name)
            return p.second;
    return std::string();
}

bool TFieldValue::Has(std::string_view Name) const
{
    return std::any_of(Params.begin(), Params.end(), [&](const auto& p) { return p.first == Name; });
}

// Works in two passes: the first collects the parameters, with numbered sections kept apart from
// plain values, and the second joins the sections and converts them to UTF-8. Plain values are
// stored without conversion.
TFieldValue ParseFieldValue(std::string_view Value)
{
    TFieldValue result;
    TScanner sc(Value);
    sc.SkipCfws();
    result.Value = LowerCase(sc.Until(";"));

    // RFC 2231 3: the sections of a parameter, by base name and number.
    struct TSection {
        std::string Text;
        bool Extended = false;
    };
    std::map<std::string, std::map<int, TSection>> sections;
    std::vector<std::string> order; // base names, first appearance
    std::map<std::string, std::string> plain;

    while (!sc.AtEnd()) {
        if (sc.Peek() == ';') {
            sc.Skip();
            continue;
        }
        sc.SkipCfws();
        if (sc.AtEnd())
            break;
        std::string name = LowerCase(sc.Until("=;"));
        if (sc.AtEnd() || sc.Peek() != '=') {
            continue; // a parameter without a value
        }
        sc.Skip();
        sc.SkipCfws();
        std::string value;
        // Inside quotes a semicolon belongs to the value, so this case cannot be left to
        // Until(";").
        if (!sc.AtEnd() && sc.Peek() == '"') {
            value = sc.Quoted();
            sc.Until(";"); // whatever follows the closing quote
        } else {
            value = sc.Until(";");
        }
        if (name.empty())
            continue;

        // name, name*, name*N, name*N*
        bool extended = false;
        int index = -1;
        std::string base = name;
        // For "filename*0*" the last star marks the text as extended and is removed, then "*0"
        // gives index 0 and leaves the base "filename".
        if (base.back() == '*') {
            extended = true;
            base.pop_back();
        }
        const std::size_t star = base.rfind('*');
        // The size test allows the star and at most three digits, which keeps std::stoi within
        // range; with more digits the star and number stay part of the name.
        if (star != std::string::npos && star + 1 < base.size()
            && base.find_first_not_of("0123456789", star + 1) == std::string::npos && base.size() - star <= 4) {
            index = std::stoi(base.substr(star + 1));
            base.resize(star);
        }
        if (index < 0 && !extended) {
            if (!plain.count(base))
                plain[base] = value;
        } else {
            auto& secs = sections[base];
            // "name*" counts as section 0, and emplace keeps the first section where a number is
            // repeated.
            secs.emplace(index < 0 ? 0 : index, TSection{value, extended});
        }
        if (std::find(order.begin(), order.end(), base) == order.end())
            order.push_back(base);
    }

    for (const std::string& base : order) {
        // Sections are looked up first, so "filename*=" takes precedence over a plain "filename="
        // in the same field, whichever comes first.
        auto it = sections.find(base);
        if (it == sections.end()) {
            result.Params.emplace_back(base, plain[base]);
            continue;
        }
        // The sections in order, as far as they go without a gap.
        std::string charset;
        std::string raw;
        int expect = 0;
        bool first = true;
        // The map yields the sections by number, however the header ordered them; with 0, 1 and 3
        // present, only 0 and 1 are used.
        for (const auto& [n, sec] : it->second) {
            if (n != expect)
                break;
            ++expect;
            std::string text = sec.Text;
            if (sec.Extended) {
                if (first) {
                    // charset'language'value
                    const std::size_t q1 = text.find('\'');
                    // The quotes are sought before the escapes are decoded, so a %27 in the value
                    // is not mistaken for a separator. Without two quotes the whole text is the
                    // value and the charset stays empty.
                    const std::size_t q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
                    if (q2 != std::string::npos) {
                        charset = text.substr(0, q1);
                        text = text.substr(q2 + 1);
                    }
                }
                text = PercentDecoded(text);
            }
            raw += text;
            first = false;
        }
        // Conversion waits for the joined bytes, since a multibyte character may be split between
        // two sections.
        result.Params.emplace_back(base, ToUtf8(raw, charset));
    }
    return result;
}

} // namespace mime

} // namespace qx
