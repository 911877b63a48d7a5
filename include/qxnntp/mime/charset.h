#pragma once
/// \file
/// Text in a declared charset to UTF-8, as news readers show it.
#include <memory>
#include <string>
#include <string_view>

namespace qx {

namespace mime {

/// Whether Bytes is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing beyond U+10FFFF).
bool IsUtf8(std::string_view Bytes);

/// Whether Bytes holds only 7-bit characters.
bool IsAscii(std::string_view Bytes);

/// Converts text of one charset to UTF-8, line by line or piece by piece,
/// keeping its conversion descriptor between calls.
///
/// The labels are matched without regard to case. Text labelled
/// ISO-8859-1 or US-ASCII is read as windows-1252, as browsers do: posting
/// programs label it so and use the C1 range (0x80-0x9F) for quotes and
/// dashes. US-ASCII text that is valid UTF-8 is taken as UTF-8. Without a
/// label, or with one iconv does not know, a text is UTF-8 where it is
/// valid UTF-8 and windows-1252 where not. Bytes a charset does not allow
/// become U+FFFD; nothing is ever dropped silently.
class TUtf8Converter {
public:
    /// Charset is the label as given (e.g. "ISO-8859-15"); empty for none.
    explicit TUtf8Converter(std::string_view Charset);
    ~TUtf8Converter();
    TUtf8Converter(const TUtf8Converter&) = delete;
    TUtf8Converter& operator=(const TUtf8Converter&) = delete;

    /// Text in UTF-8. Each call stands alone: a multi-byte character must
    /// not be split between calls.
    std::string Convert(std::string_view Bytes);
    /// Appends the converted text to Out.
    void AppendTo(std::string_view Bytes, std::string& Out);

private:
    enum class TKind { Auto, Utf8, Windows1252, AsciiLabel, Iconv };
    void AppendIconv(std::string_view Bytes, std::string& Out);

    TKind FKind = TKind::Auto;
    void* FIconv = nullptr; // iconv_t, opened once
};

/// One-shot conversion of Bytes in Charset to UTF-8 (see TUtf8Converter).
std::string ToUtf8(std::string_view Bytes, std::string_view Charset);

/// Appends the UTF-8 form of one code point to Out.
void AppendCodePoint(std::string& Out, char32_t Cp);

} // namespace mime

} // namespace qx
