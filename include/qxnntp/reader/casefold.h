#pragma once
/// @file
/// Case folding of UTF-8 text for matching, without a Unicode library.
#include <string>
#include <string_view>

namespace qx {

/// The simple case folding of one code point (one code point in, one
/// out), for the scripts a small table covers: Basic Latin, Latin-1,
/// Latin Extended-A, the common pairs of Latin Extended-B, Latin Extended
/// Additional, Greek (with final sigma folded to sigma), Cyrillic,
/// Armenian and the fullwidth Latin letters. Every other code point is
/// returned as it is.
///
/// Limits: no folding that changes the length ("ß" stays "ß" and does not
/// match "ss"), no Turkish rules ("İ" folds to "i", "ı" stays "ı"), no
/// polytonic Greek, no normalisation (a precomposed "é" does not match
/// "e" followed by a combining accent).
char32_t FoldCodePoint(char32_t CodePoint);

/// Appends the folded form of Text to Out, as UTF-8. A byte that does not
/// begin a valid UTF-8 sequence is read as Latin-1 (so that old 8-bit
/// articles fold too, the way the reader shows them), so Out is always
/// valid UTF-8.
void AppendFolded(std::string_view Text, std::string& Out);

/// The folded form of Text (see AppendFolded()).
std::string FoldCase(std::string_view Text);

} // namespace qx
