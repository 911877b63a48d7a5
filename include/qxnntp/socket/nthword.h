#pragma once
/// @file
/// Field splitting of reply and overview lines.
#include <cstdint>
#include <string>

namespace qx {

/// Field N (counted from 1) of Text split at every Delimiter. Runs of
/// delimiters are not merged; a missing field, N below 1 and an empty text
/// give the empty text; the last field keeps everything after the last
/// delimiter (a reply's CR LF too). The result keeps at most 255 bytes.
std::string NthWord(const std::string& Text, char Delimiter, int32_t N);

/// The same over a zero-terminated text of any length, except that the
/// terminating zero byte counts as the text's last character: the last field
/// ends with a zero byte (`"a\tb"`, field 2: `"b\0"`), a field that ends at a
/// delimiter does not. The result keeps at most 255 bytes.
std::string NthWordOfText(const char* Text, char Delimiter, int32_t N);

} // namespace qx
