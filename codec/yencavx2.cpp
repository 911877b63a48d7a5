// AVX2 loops of the yEnc codec. Decoding takes 32 characters a step: the
// escapes are applied with a mask and the "=" characters squeezed out eight
// bytes at a time through a shuffle table. Runs the plain loop wherever a
// step would have to know more than one vector shows (a CR or LF, "=="). This
// file alone is built for AVX2; it runs only after the processor says it can.
#include "yenckernels.h"

#include <immintrin.h>

#include <algorithm>

namespace qx {

namespace detail {

namespace {

// For each mask of eight bytes, the positions of the bytes kept, first the
// low eight bytes of a 128-bit lane and then the high eight.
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
constexpr TCompact kCompact = MakeCompact();

// One byte of all ones for each set bit of mask.
inline __m256i Expand(uint32_t mask)
{
    __m256i b = _mm256_set1_epi32(static_cast<int>(mask));
    b = _mm256_shuffle_epi8(b, _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                                2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(b, bits), bits);
}

// Writes the bytes of v whose bit in keep is set, in order; may write up to
// eight bytes more than it keeps.
inline uint8_t* Compact(__m256i v, uint32_t keep, uint8_t* o)
{
    if (keep == 0xFFFFFFFFu) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        return o + 32;
    }
    const __m128i lanes[2] = {_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)};
    for (int g = 0; g < 4; ++g) {
        const unsigned m = (keep >> (8 * g)) & 0xFF;
        const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.I[g & 1][m]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes[g >> 1], idx));
        o += __builtin_popcount(m);
    }
    return o;
}

} // namespace

size_t YencDecodeAvx2(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape)
{
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), eq = _mm256_set1_epi8('=');
    const __m256i k42 = _mm256_set1_epi8(42), k64 = _mm256_set1_epi8(64);
    uint8_t* o = out;
    bool esc = escape;
    size_t i = 0;
    while (i + 32 <= n) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const uint32_t lineEnds = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))));
        uint32_t eqs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
        if ((lineEnds | eqs) == 0 && !esc) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_sub_epi8(v, k42));
            o += 32;
            i += 32;
            continue;
        }
        // The characters before the first CR or LF are decoded here.
        const size_t k = lineEnds ? static_cast<size_t>(__builtin_ctz(lineEnds)) : 32;
        const uint32_t below = k == 32 ? 0xFFFFFFFFu : (1u << k) - 1;
        eqs &= below;
        if ((eqs & (eqs << 1)) || (esc && (eqs & 1))) {
            // An escaped "=": which "=" escapes which needs the plain loop.
            size_t w = 0;
            YencDecodeScalar(s + i, k, o, w, esc);
            o += w;
        } else if (k > 0) {
            const uint32_t escaped = ((eqs << 1) | (esc ? 1u : 0u)) & below;
            esc = (eqs >> (k - 1)) & 1;
            __m256i val = _mm256_sub_epi8(v, k42);
            if (escaped)
                val = _mm256_sub_epi8(val, _mm256_and_si256(Expand(escaped), k64));
            o = Compact(val, ~eqs & below, o);
        }
        i += k;
        if (k < 32) {
            if (s[i] == '\n') {
                escape = esc;
                outLen = static_cast<size_t>(o - out);
                return i;
            }
            ++i; // a CR is dropped, and an escape before it stays pending
        }
    }
    size_t w = 0;
    i += YencDecodeScalar(s + i, n - i, o, w, esc);
    o += w;
    escape = esc;
    outLen = static_cast<size_t>(o - out);
    return i;
}

size_t YencEncodeAvx2(const uint8_t* src, size_t n, char* dst, size_t lineLength, size_t& column, bool last)
{
    const __m256i k42 = _mm256_set1_epi8(42), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                  eq = _mm256_set1_epi8('='), zero = _mm256_setzero_si256();
    char* d = dst;
    size_t col = column;
    const size_t plain = last && n > 0 ? n - 1 : n;
    size_t i = 0;
    while (i < plain) {
        // A vector covers only bytes that are neither first nor last on
        // their line, nor the part's last byte; those go the plain way.
        if (col != 0 && i + 32 <= n && col + 1 < lineLength) {
            const size_t room = std::min<size_t>({32, lineLength - 1 - col, plain - i});
            const __m256i v = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), k42);
            const __m256i bad = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(v, lf)),
                                                _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, eq)));
            const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(bad));
            const size_t k = std::min<size_t>(m ? static_cast<size_t>(__builtin_ctz(m)) : 32, room);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
            d += k;
            col += k;
            i += k;
            if (k == 32 || i >= plain)
                continue;
        }
        d = YencEncodeByte(src[i], d, col, lineLength, false);
        ++i;
    }
    if (plain < n)
        d = YencEncodeByte(src[plain], d, col, lineLength, true);
    column = col;
    return static_cast<size_t>(d - dst);
}

} // namespace detail

} // namespace qx
