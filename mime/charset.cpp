// Charsets to UTF-8: our own table for windows-1252 (and so ISO-8859-1 and
// mislabelled US-ASCII), glibc iconv for every other charset.
#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/fields.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace qx {

namespace mime {

namespace {

// Windows-1252's 0x80-0x9F. The five positions it leaves undefined map to
// the C1 controls, as browsers do, so no byte is lost.
constexpr char16_t kC1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendWindows1252(std::string_view Bytes, std::string& Out)
{
    for (unsigned char c : Bytes) {
        if (c < 0x80)
            Out += static_cast<char>(c);
        else if (c < 0xA0)
            AppendCodePoint(Out, kC1[c - 0x80]);
        else
            AppendCodePoint(Out, c);
    }
}

// The length of the valid UTF-8 sequence at S, or 0 when none starts there.
std::size_t Utf8SequenceAt(const unsigned char* s, std::size_t n)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    std::size_t len;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Valid UTF-8 as it is; a byte that starts no valid sequence is read as
// windows-1252, so that a text of mixed origin loses nothing.
void AppendUtf8OrWindows1252(std::string_view Bytes, std::string& Out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::size_t n = Bytes.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && s[run] < 0x80)
            ++run;
        Out.append(Bytes.data() + i, run - i);
        i = run;
        if (i >= n)
            break;
        const std::size_t len = Utf8SequenceAt(s + i, n - i);
        if (len) {
            Out.append(Bytes.data() + i, len);
            i += len;
        } else {
            AppendWindows1252(Bytes.substr(i, 1), Out);
            ++i;
        }
    }
}

bool IsOneOf(std::string_view Label, std::initializer_list<std::string_view> Names)
{
    for (std::string_view n : Names)
        if (EqualsNoCase(Label, n))
            return true;
    return false;
}

} // namespace

bool IsUtf8(std::string_view Bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(Bytes.data());
    for (std::size_t i = 0, n = Bytes.size(); i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceAt(s + i, n - i);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

bool IsAscii(std::string_view Bytes)
{
    // Eight bytes at a time: a header value or text line is tested for
    // every overview line and every line posted.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    const char* p = Bytes.data();
    std::size_t n = Bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & kHighBits)
            return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

void AppendCodePoint(std::string& Out, char32_t Cp)
{
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

TUtf8Converter::TUtf8Converter(std::string_view Charset)
{
    if (Charset.empty())
        FKind = TKind::Auto;
    else if (IsOneOf(Charset, {"utf-8", "utf8"}))
        FKind = TKind::Utf8;
    else if (IsOneOf(Charset, {"us-ascii", "ascii", "ansi_x3.4-1968", "us"}))
        FKind = TKind::AsciiLabel;
    else if (IsOneOf(Charset, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1",
                               "windows-1252", "cp1252", "x-cp1252"}))
        FKind = TKind::Windows1252;
    else {
        iconv_t cd = ::iconv_open("UTF-8", std::string(Charset).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            FKind = TKind::Auto; // a charset iconv does not know
        } else {
            FKind = TKind::Iconv;
            FIconv = cd;
        }
    }
}

TUtf8Converter::~TUtf8Converter()
{
    if (FIconv)
        ::iconv_close(static_cast<iconv_t>(FIconv));
}

std::string TUtf8Converter::Convert(std::string_view Bytes)
{
    std::string out;
    AppendTo(Bytes, out);
    return out;
}

void TUtf8Converter::AppendTo(std::string_view Bytes, std::string& Out)
{
    // Plain ASCII is the same in every charset read here.
    if (FKind != TKind::Iconv && IsAscii(Bytes)) {
        Out.append(Bytes);
        return;
    }
    switch (FKind) {
    case TKind::Auto:
    case TKind::Utf8:
    case TKind::AsciiLabel: AppendUtf8OrWindows1252(Bytes, Out); break;
    case TKind::Windows1252: AppendWindows1252(Bytes, Out); break;
    case TKind::Iconv: AppendIconv(Bytes, Out); break;
    }
}

void TUtf8Converter::AppendIconv(std::string_view Bytes, std::string& Out)
{
    iconv_t cd = static_cast<iconv_t>(FIconv);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh shift state
    char* in = const_cast<char*>(Bytes.data());
    std::size_t inLeft = Bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        Out.append(buf, static_cast<std::size_t>(out - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // A byte the charset does not allow, or a sequence cut off at the
            // end: one replacement character, and on after it.
            AppendCodePoint(Out, 0xFFFD);
            ++in;
            --inLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* out = buf;
    std::size_t outLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &out, &outLeft);
    Out.append(buf, static_cast<std::size_t>(out - buf));
}

std::string ToUtf8(std::string_view Bytes, std::string_view Charset)
{
    return TUtf8Converter(Charset).Convert(Bytes);
}

} // namespace mime

} // namespace qx
