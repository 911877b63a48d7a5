#pragma once
// The shuffle table of the AVX2 loops that drop bytes from a vector (yEnc's
// escapes, quoted-printable's "=XX"): for each mask of eight bytes, the
// positions of the bytes kept, first for the low eight bytes of a 128-bit
// lane and then for the high eight; 0x80 (a zero byte) fills the rest.
#include <cstdint>

namespace qx::detail {

struct TCompact {
    uint8_t I[2][256][8];
};

constexpr TCompact MakeCompact()
{
    TCompact t{};
    for (int half = 0; half < 2; ++half)
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int j = 0; j < 8; ++j)
                if (m & (1 << j))
                    t.I[half][m][k++] = static_cast<uint8_t>(j + 8 * half);
            for (; k < 8; ++k)
                t.I[half][m][k] = 0x80;
        }
    return t;
}

inline constexpr TCompact kCompact = MakeCompact();

} // namespace qx::detail
