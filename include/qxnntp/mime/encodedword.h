#pragma once
/// \file
/// RFC 2047 encoded words: header text such as Subject and From read to
/// UTF-8, and written for posting.
#include <string>
#include <string_view>

namespace qx {

namespace mime {

/// Decodes the encoded words of a header value ("=?charset?B?...?=" and
/// "=?charset?Q?...?=", any charset, the encoding letter in either case) to
/// UTF-8. Whitespace between two adjacent encoded words is dropped (RFC
/// 2047 6.2), and words of one charset are joined before conversion, so a
/// character split across two words comes out whole. Words inside a quoted
/// display name are decoded too, as posting programs put them there. Text
/// outside encoded words is taken as UTF-8 where valid, else windows-1252;
/// a malformed word stays as it is.
std::string DecodeHeaderText(std::string_view Value);

/// Whether DecodeHeaderText(Value) is Value itself: 7-bit text without
/// "=?", as nearly every overview field is. A caller tests this first and
/// keeps the value without a copy.
bool IsPlainHeaderText(std::string_view Value);

/// Encodes a header value for posting: a value of printable ASCII alone
/// comes back unchanged; otherwise each run of words holding other bytes
/// becomes UTF-8 encoded words (Q when that is shorter, else B), each word
/// at most 75 characters (RFC 2047 2), separated by CR LF and a space so
/// that the header lines stay short. Words of plain ASCII between them stay
/// as they are, and the whole is folded at its blanks so that its lines
/// stay within 76 characters where the words allow; FirstLineUsed is what
/// precedes the value on its first line (the field name and ": ").
std::string EncodeHeaderText(std::string_view Utf8Value, std::size_t FirstLineUsed = 0);

} // namespace mime

} // namespace qx
