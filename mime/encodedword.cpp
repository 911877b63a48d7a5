// RFC 2047 encoded words: decoding header text to UTF-8, and encoding it
// for posting.
#include <qxnntp/mime/encodedword.h>

#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/fields.h>

#include <cstdint>

namespace qx {

namespace mime {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Lenient, as readers are: missing padding is tolerated, a character
// outside the alphabet fails the word.
bool DecodeB(std::string_view s, std::string& out)
{
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=')
            break;
        const int v = Base64Value(c);
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

// RFC 2047 4.2: "_" is a space, "=XY" a byte.
void DecodeQ(std::string_view s, std::string& out)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '_')
            out += ' ';
        else if (s[i] == '=' && i + 2 < s.size() + 0 && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else
            out += s[i];
    }
}

struct TWord {
    std::size_t End = 0; // just past "?="
    std::string Charset;
    std::string Bytes;
};

// An encoded word at Pos ("=?"), or false when none is there.
bool WordAt(std::string_view s, std::size_t pos, TWord& w)
{
    if (s.compare(pos, 2, "=?") != 0)
        return false;
    const std::size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 == pos + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?')
        return false;
    const char enc = s[q1 + 1];
    const std::size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos)
        return false;
    std::string_view text = s.substr(q1 + 3, end - q1 - 3);
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return false;
    std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
    // RFC 2231 5: a language after "*".
    charset = charset.substr(0, charset.find('*'));
    if (charset.find_first_of(" \t\"()<>@,;:/[]=") != std::string_view::npos)
        return false;
    w.Bytes.clear();
    if (enc == 'B' || enc == 'b') {
        if (!DecodeB(text, w.Bytes))
            return false;
    } else if (enc == 'Q' || enc == 'q') {
        DecodeQ(text, w.Bytes);
    } else {
        return false;
    }
    w.Charset = std::string(charset);
    w.End = end + 2;
    return true;
}

} // namespace

bool IsPlainHeaderText(std::string_view Value)
{
    return Value.find("=?") == std::string_view::npos && IsAscii(Value);
}

std::string DecodeHeaderText(std::string_view Value)
{
    if (IsPlainHeaderText(Value))
        return std::string(Value); // the common case: nothing to do
    std::string out;
    out.reserve(Value.size());
    std::size_t plainStart = 0; // the text not yet written
    std::size_t pos = 0;
    // Words of one charset are joined before conversion: a character may be
    // split between two words.
    std::string pendingCharset, pendingBytes;
    bool pending = false;
    auto flushWords = [&] {
        if (pending)
            out += ToUtf8(pendingBytes, pendingCharset);
        pending = false;
        pendingBytes.clear();
    };
    TWord w;
    while (pos < Value.size()) {
        const std::size_t at = Value.find("=?", pos);
        if (at == std::string_view::npos)
            break;
        if (!WordAt(Value, at, w)) {
            pos = at + 1;
            continue;
        }
        std::string_view between = Value.substr(plainStart, at - plainStart);
        const bool onlyBlanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!(pending && onlyBlanks)) {
            // RFC 2047 6.2: blanks between two encoded words are dropped;
            // any other text between them stays.
            flushWords();
            out += ToUtf8(between, "");
        }
        if (pending && !EqualsNoCase(pendingCharset, w.Charset))
            flushWords();
        if (!pending) {
            pendingCharset = w.Charset;
            pending = true;
        }
        pendingBytes += w.Bytes;
        pos = plainStart = w.End;
    }
    flushWords();
    out += ToUtf8(Value.substr(plainStart), "");
    return out;
}

namespace {

// RFC 2047 5 (3): the characters a Q word may carry as they are in a
// phrase; everything else is "=XY", a space "_".
bool QSafe(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*'
        || c == '+' || c == '-' || c == '/';
}

// The length of the UTF-8 sequence starting with byte C (1 for a stray
// continuation byte, so that the text is always split somewhere).
std::size_t SequenceLength(unsigned char c)
{
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string B64(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(s[i])) << 16) | (uint32_t(uint8_t(s[i + 1])) << 8) | uint8_t(s[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < s.size()) {
        uint32_t v = uint32_t(uint8_t(s[i])) << 16;
        if (i + 1 < s.size())
            v |= uint32_t(uint8_t(s[i + 1])) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < s.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string QText(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ')
            out += '_';
        else if (QSafe(c))
            out += static_cast<char>(c);
        else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::size_t QLength(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += c == ' ' || QSafe(c) ? 1 : 3;
    return n;
}

// Encoded words for Text, each at most 75 characters and holding whole
// characters only (RFC 2047 5 (3)), joined by CR LF and a space.
std::string EncodeRun(std::string_view Text)
{
    constexpr std::size_t kWordMax = 75;
    constexpr std::size_t kFrame = 12; // "=?UTF-8?Q?" and "?="
    const bool q = QLength(Text) <= (Text.size() + 2) / 3 * 4;
    std::string out;
    std::size_t i = 0;
    while (i < Text.size()) {
        // As many whole characters as fit into one word.
        std::size_t end = i;
        while (end < Text.size()) {
            const std::size_t next = std::min(Text.size(), end + SequenceLength(static_cast<unsigned char>(Text[end])));
            std::string_view piece = Text.substr(i, next - i);
            const std::size_t len = q ? QLength(piece) : (piece.size() + 2) / 3 * 4;
            if (kFrame + len > kWordMax && end > i)
                break;
            end = next;
        }
        if (!out.empty())
            out += "\r\n ";
        std::string_view piece = Text.substr(i, end - i);
        out += q ? "=?UTF-8?Q?" + QText(piece) + "?=" : "=?UTF-8?B?" + B64(piece) + "?=";
        i = end;
    }
    return out;
}

} // namespace

namespace {

// Folds a value at its blanks (RFC 5322 2.2.3) so that each line stays
// within 76 characters where its words allow; a fold is CR LF and the
// blank, which unfolding turns back into the blank.
std::string Fold(const std::string& Value, std::size_t Used)
{
    std::string flat;
    for (std::size_t i = 0; i < Value.size(); ++i) {
        if (Value.compare(i, 3, "\r\n ") == 0) {
            flat += ' ';
            i += 2;
        } else {
            flat += Value[i];
        }
    }
    constexpr std::size_t kLine = 76;
    std::string out;
    std::size_t line = Used;
    std::size_t start = 0;
    bool first = true;
    while (start <= flat.size()) {
        std::size_t end = flat.find(' ', start);
        if (end == std::string::npos)
            end = flat.size();
        const std::size_t len = end - start;
        if (!first) {
            if (line + 1 + len > kLine && line > 1) {
                out += "\r\n ";
                line = 1;
            } else {
                out += ' ';
                ++line;
            }
        }
        out.append(flat, start, len);
        line += len;
        first = false;
        start = end + 1;
    }
    return out;
}

} // namespace

std::string EncodeHeaderText(std::string_view Utf8Value, std::size_t FirstLineUsed)
{
    bool plain = true;
    for (unsigned char c : Utf8Value)
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            plain = false;
    // A value that merely looks like an encoded word would be decoded by
    // readers: it is encoded too.
    if (plain && Utf8Value.find("=?") == std::string_view::npos)
        return std::string(Utf8Value);

    // Words of plain ASCII stay readable; each run of words that need
    // encoding (with the blanks between them) becomes encoded words.
    std::string out;
    std::size_t i = 0;
    const std::size_t n = Utf8Value.size();
    auto needsEncoding = [](std::string_view word) {
        for (unsigned char c : word)
            if (c >= 0x80 || c < 0x20 || c == 0x7F)
                return true;
        return word.find("=?") != std::string_view::npos;
    };
    while (i < n) {
        const std::size_t wordStart = Utf8Value.find_first_not_of(' ', i);
        if (wordStart == std::string_view::npos) {
            out.append(Utf8Value.substr(i));
            break;
        }
        std::size_t wordEnd = Utf8Value.find(' ', wordStart);
        if (wordEnd == std::string_view::npos)
            wordEnd = n;
        if (!needsEncoding(Utf8Value.substr(wordStart, wordEnd - wordStart))) {
            out.append(Utf8Value.substr(i, wordEnd - i));
            i = wordEnd;
            continue;
        }
        // The run: this word and the following ones that need encoding too.
        std::size_t runEnd = wordEnd;
        for (;;) {
            const std::size_t ns = Utf8Value.find_first_not_of(' ', runEnd);
            if (ns == std::string_view::npos)
                break;
            std::size_t ne = Utf8Value.find(' ', ns);
            if (ne == std::string_view::npos)
                ne = n;
            if (!needsEncoding(Utf8Value.substr(ns, ne - ns)))
                break;
            runEnd = ne;
        }
        out.append(Utf8Value.substr(i, wordStart - i));
        // A blank between an ASCII word and an encoded one is kept, and
        // folding there keeps the line short.
        out += EncodeRun(Utf8Value.substr(wordStart, runEnd - wordStart));
        i = runEnd;
    }
    return Fold(out, FirstLineUsed);
}

} // namespace mime

} // namespace qx
