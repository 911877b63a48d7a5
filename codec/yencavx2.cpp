// AVX2 loops of the yEnc codec. Decoding takes 32 characters a step: the
// escapes are applied with a mask, and the "=", CR and LF characters are
// squeezed out eight bytes at a time through a shuffle table. The plain loop
// takes the rare steps that would have to know more than the vector shows
// (an escaped "=", a line that may be a keyword line). This
// file alone is built for AVX2; it runs only after the processor says it can.
#include "compacttable.h"
#include "yenckernels.h"

#include <immintrin.h>

#include <algorithm>

namespace qx {

namespace detail {

namespace {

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

size_t YencDecodeAvx2(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape, uint64_t& lone)
{
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), eq = _mm256_set1_epi8('=');
    const __m256i k42 = _mm256_set1_epi8(42), k64 = _mm256_set1_epi8(64);
    uint8_t* o = out;
    bool esc = escape;
    size_t i = 0;
    while (i + 32 <= n) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const uint32_t lfs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        const uint32_t ends = lfs | static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
        const uint32_t eqs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
        // CR and LF are squeezed out like the "=" characters, and line ends
        // take no branch. The plain loop takes the vector when a "=" meets
        // another "=" or a line end, or when a line starts with "=", CR or
        // LF (maybe a keyword line). The character after the vector counts
        // too, so that a LF as the last character is no hard case: lines of
        // 128 characters and a LF are 4 x 32 + 1, so once one such vector
        // goes the plain way the next line's LF comes last again, and every
        // line would.
        const uint32_t specials = eqs | ends;
        const uint32_t next = i + 32 < n ? (s[i + 32] == '=' || s[i + 32] == '\r' || s[i + 32] == '\n') : 1;
        const uint32_t following = (specials >> 1) | (next << 31);
        const uint32_t hard = (eqs & following) | (lfs & following) | (esc ? specials & 1 : 0);
        if (hard) [[unlikely]] {
            const size_t len = std::min<size_t>(n - i, 33);
            size_t w = 0;
            const size_t took = YencDecodeScalar(s + i, len, o, w, esc, lone);
            o += w;
            i += took;
            if (took < len) {
                // A LF; the window may have hidden the next line's start.
                if (YencNextLineIsData(s, n, i)) {
                    lone += esc;
                    esc = false;
                    ++i;
                    continue;
                }
                escape = esc;
                outLen = static_cast<size_t>(o - out);
                return i;
            }
            continue;
        }
        if ((specials | (esc ? 1u : 0u)) == 0) {
            // Nothing to take out or undo but the offset: most vectors in
            // the middle of a line.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_sub_epi8(v, k42));
            o += 32;
            i += 32;
            continue;
        }
        const uint32_t escaped = (eqs << 1) | (esc ? 1u : 0u);
        esc = eqs >> 31;
        __m256i val = _mm256_sub_epi8(v, k42);
        val = _mm256_sub_epi8(val, _mm256_and_si256(Expand(escaped), k64));
        o = Compact(val, ~specials, o);
        i += 32;
    }
    size_t w = 0;
    i += YencDecodeScalar(s + i, n - i, o, w, esc, lone);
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
