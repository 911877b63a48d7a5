#pragma once
/// @file
/// Short text: the components keep host names, status texts, reply lines and
/// fields split from them to at most 255 bytes; a longer value keeps its
/// first 255 bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

/// The most bytes a short text keeps.
constexpr std::size_t kShortTextMax = 255;

/// The first kShortTextMax bytes of s, or all of s when it is not longer.
/// The cut counts bytes, so it may split a multi-byte character.
inline std::string_view ShortView(std::string_view s)
{
    return s.substr(0, kShortTextMax);
}

/// ShortView(s) as a string of its own.
inline std::string ShortText(std::string_view s)
{
    return std::string(ShortView(s));
}

} // namespace qx
