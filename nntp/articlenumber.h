#pragma once
// Article numbers in replies: 64-bit, since large servers have gone past
// RFC 3977's 2^31 - 1, and strict, since a field that does not parse is a
// server gone wrong, never article 0.
#include <charconv>
#include <cstdint>
#include <string_view>

namespace qx {

// Field, its line end (CR LF, LF or a lone CR) dropped, as a number of
// decimal digits only; false for an empty field, any other byte, or a
// number beyond int64_t.
inline bool ParseArticleNumber(std::string_view Field, int64_t& Number)
{
    while (!Field.empty() && (Field.back() == '\n' || Field.back() == '\r'))
        Field.remove_suffix(1);
    if (Field.empty() || Field.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(Field.data(), Field.data() + Field.size(), v);
    if (ec != std::errc() || end != Field.data() + Field.size())
        return false;
    Number = v;
    return true;
}

} // namespace qx
