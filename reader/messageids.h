#pragma once
// Message identifiers out of Message-ID, References and In-Reply-To. The
// views point into the header text, which must outlive them.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qx {

// The identifiers of a References or In-Reply-To header, in order. An
// identifier is "<" ... ">" (RFC 5322 3.6.4); a "<" without its ">" (a
// header cut short by the overview) is dropped, and so is text between
// identifiers. A header with no "<" at all, as some broken software writes
// it, is split at white space instead.
void ParseMessageIds(std::string_view Header, std::vector<std::string_view>& Ids);

// The identifier of a Message-ID header: its first "<...>", or the whole
// text trimmed where there is none. Empty for an empty header.
std::string_view OwnMessageId(std::string_view Header);

// A hash of identifiers and header texts, eight bytes at a time: the
// library's general string hash costs more than the rest of a lookup.
inline uint64_t HashOf(std::string_view Text)
{
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    uint64_t h = Text.size() * K;
    size_t i = 0;
    for (; i + 8 <= Text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, Text.data() + i, 8);
        h = (h ^ w) * K;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    if (i < Text.size()) // an empty view may have no data pointer at all
        std::memcpy(&w, Text.data() + i, Text.size() - i);
    h = (h ^ w) * K;
    h ^= h >> 32;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

} // namespace qx
