#pragma once
// Short text: the components keep host names, status texts, reply lines and
// fields split from them to at most 255 bytes; a longer value keeps its
// first 255 bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

constexpr std::size_t kShortTextMax = 255;

inline std::string ShortText(std::string_view s)
{
    return std::string(s.substr(0, kShortTextMax));
}

} // namespace qx
