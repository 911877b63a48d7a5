// Simple case folding by ranges: most cased letters of the covered scripts
// come in runs where the capital and the small letter differ by a fixed
// amount, or alternate (capital at even code points, small at odd ones, or
// the other way round). A handful of exceptions are listed one by one.
#include <qxnntp/reader/casefold.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qx {

namespace {

struct TRun {
    char32_t First, Last;
    int32_t Delta;   // Added to a capital.
    uint8_t Step;    // 1: every code point is a capital; 2: every other
                     // one, starting with First.
};

// Sorted by First.
constexpr TRun Runs[] = {
    {0x0041, 0x005A, 32, 1},
    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},
    {0x0179, 0x017D, 1, 2},
    {0x01CD, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},
    {0x01F8, 0x021E, 1, 2},
    {0x0222, 0x0232, 1, 2},
    {0x0388, 0x038A, 37, 1},
    {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1},
    {0x03D8, 0x03EE, 1, 2},
    {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},
    {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},
    {0x1E00, 0x1E94, 1, 2},
    {0x1EA0, 0x1EFE, 1, 2},
    {0xFF21, 0xFF3A, 32, 1},
};

struct TSingle {
    char32_t From, To;
};

// Sorted by From.
constexpr TSingle Singles[] = {
    {0x00B5, 0x03BC}, // micro sign to mu
    {0x0130, 0x0069}, // capital I with dot above to i
    {0x0178, 0x00FF},
    {0x017F, 0x0073}, // long s to s
    {0x01C4, 0x01C6}, {0x01C5, 0x01C6}, {0x01C7, 0x01C9}, {0x01C8, 0x01C9},
    {0x01CA, 0x01CC}, {0x01CB, 0x01CC}, {0x01F1, 0x01F3}, {0x01F2, 0x01F3}, {0x01F4, 0x01F5},
    {0x0386, 0x03AC}, {0x038C, 0x03CC},
    {0x03C2, 0x03C3}, // final sigma to sigma
    {0x03D0, 0x03B2}, {0x03D1, 0x03B8}, {0x03D5, 0x03C6}, {0x03D6, 0x03C0},
    {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F4, 0x03B8}, {0x03F5, 0x03B5},
    {0x04C0, 0x04CF},
    {0x1E9E, 0x00DF}, // capital sharp s to sharp s
};

char* PutUtf8(char32_t c, char* Out)
{
    if (c < 0x80) {
        *Out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *Out++ = static_cast<char>(0xC0 | (c >> 6));
        *Out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *Out++ = static_cast<char>(0xE0 | (c >> 12));
        *Out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *Out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *Out++ = static_cast<char>(0xF0 | (c >> 18));
        *Out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *Out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *Out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return Out;
}

// Decodes one UTF-8 sequence at Text[i]; returns its length, 0 for a byte
// that starts no valid sequence (stray continuation bytes, overlong
// forms, surrogates, beyond U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view Text, size_t i, char32_t& c)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(Text[i + k]); };
    const unsigned char lead = b(0);
    size_t length;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > Text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b(k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

char32_t FoldCodePoint(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c < 0xB5 || (c > 0x0556 && c < 0x1E00) || (c > 0x1EFE && c < 0xFF21) || c > 0xFF3A)
        return c;
    const auto single = std::lower_bound(std::begin(Singles), std::end(Singles), c,
        [](const TSingle& s, char32_t v) { return s.From < v; });
    if (single != std::end(Singles) && single->From == c)
        return single->To;
    // The last run that starts at or before c.
    const auto run = std::upper_bound(std::begin(Runs), std::end(Runs), c,
        [](char32_t v, const TRun& r) { return v < r.First; });
    if (run != std::begin(Runs)) {
        const TRun& r = *(run - 1);
        if (c <= r.Last && (c - r.First) % r.Step == 0)
            return static_cast<char32_t>(static_cast<int32_t>(c) + r.Delta);
    }
    return c;
}

void AppendFolded(std::string_view Text, std::string& Out)
{
    // No code point grows by more than one byte in folding (a Latin-1
    // byte becomes two), so twice the text is always room enough.
    const size_t start = Out.size();
    Out.resize(start + 2 * Text.size());
    char* out = Out.data() + start;
    for (size_t i = 0; i < Text.size();) {
        const unsigned char byte = static_cast<unsigned char>(Text[i]);
        if (byte < 0x80) {
            *out++ = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++i;
            continue;
        }
        char32_t c;
        size_t n = DecodeUtf8(Text, i, c);
        if (n == 0) {
            c = byte; // Latin-1
            n = 1;
        }
        out = PutUtf8(FoldCodePoint(c), out);
        i += n;
    }
    Out.resize(static_cast<size_t>(out - Out.data()));
}

std::string FoldCase(std::string_view Text)
{
    std::string folded;
    AppendFolded(Text, folded);
    return folded;
}

} // namespace qx
