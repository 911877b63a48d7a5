#include "json.h"

#include <charconv>
#include <system_error>

namespace {

// The length of the well-formed UTF-8 sequence at the start of S, or, when
// it is ill-formed, minus the length of its maximal subpart (at least 1),
// as Unicode's "maximal subpart" practice for U+FFFD counts it.
int Utf8Sequence(std::string_view S)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(S[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xbf; // the range of the first continuation byte
    if (c >= 0xc2 && c <= 0xdf)
        need = 1;
    else if (c >= 0xe0 && c <= 0xef) {
        need = 2;
        if (c == 0xe0)
            lo = 0xa0; // no overlong forms
        else if (c == 0xed)
            hi = 0x9f; // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 3;
        if (c == 0xf0)
            lo = 0x90;
        else if (c == 0xf4)
            hi = 0x8f; // nothing above U+10FFFF
    } else
        return -1;
    for (int k = 1; k <= need; ++k) {
        if (static_cast<std::size_t>(k) >= S.size())
            return -k;
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
        if (b(k) < min || b(k) > max)
            return -k;
    }
    return need + 1;
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Bytes)
{
    static const char kHex[] = "0123456789abcdef";
    Out += '"';
    std::size_t i = 0;
    while (i < Bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(Bytes[i]);
        if (c == '"' || c == '\\') {
            Out += '\\';
            Out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            Out += "\\u00";
            Out += kHex[c >> 4];
            Out += kHex[c & 15];
            ++i;
        } else {
            const int n = Utf8Sequence(Bytes.substr(i));
            if (n > 0)
                Out.append(Bytes.data() + i, static_cast<std::size_t>(n));
            else
                Out += "\xef\xbf\xbd";
            i += static_cast<std::size_t>(n > 0 ? n : -n);
        }
    }
    Out += '"';
}

void TJsonObject::Key(std::string_view Name)
{
    if (FText.size() > 1)
        FText += ',';
    AppendJsonString(FText, Name);
    FText += ':';
}

TJsonObject& TJsonObject::Text(std::string_view Name, std::string_view Value)
{
    Key(Name);
    AppendJsonString(FText, Value);
    return *this;
}

TJsonObject& TJsonObject::Number(std::string_view Name, int64_t Value)
{
    Key(Name);
    FText += std::to_string(Value);
    return *this;
}

TJsonObject& TJsonObject::NumberText(std::string_view Name, std::string_view Value)
{
    if (Value.empty())
        return Null(Name);
    int64_t v = 0;
    const char* end = Value.data() + Value.size();
    const bool digits = Value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        // Digits beyond 64 bits stay text rather than become a wrong number.
        const auto [ptr, ec] = std::from_chars(Value.data(), end, v);
        if (ec == std::errc() && ptr == end)
            return Number(Name, v);
    }
    return Text(Name, Value);
}

TJsonObject& TJsonObject::Null(std::string_view Name)
{
    Key(Name);
    FText += "null";
    return *this;
}
