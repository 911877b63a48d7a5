// The vector loop of the quoted-printable decoder. Thirty-two or sixteen
// characters a step: each "=XY" with two hex digits becomes its byte in
// place of the "=", the two digits are squeezed out through a shuffle
// table, and every other character stays as it is. Text of other languages
// has an escape every few bytes, where a loop that branches on each one
// mispredicts at every turn. This file alone is built for AVX2; it runs
// only after the processor says it can.
#include "compacttable.h"
#include "qpkernels.h"

#include <immintrin.h>

#include <cstring>

namespace qx {

namespace mime {

namespace detail {

namespace {

using qx::detail::kCompact;

// The vectors a step needs, made once per call.
struct TConstants {
    __m128i Eq = _mm_set1_epi8('=');
    __m128i Low = _mm_set1_epi8(0x0f);
    // By the high nibble: 1 for digits, 2 for letters A-F and a-f, and
    // what a letter adds to its low nibble; by the low nibble, the classes
    // it can belong to.
    __m128i HighClass = _mm_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i HighAdd = _mm_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i LowClass = _mm_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0);
    __m128i Spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    __m128i Bits = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
};

// The value of each byte as a hex digit of either case, and the mask of
// the bytes that are one.
inline __m128i HexValue(const TConstants& k, __m128i x, uint32_t& valid)
{
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), k.Low);
    const __m128i low = _mm_and_si128(x, k.Low);
    const __m128i cls = _mm_and_si128(_mm_shuffle_epi8(k.HighClass, high), _mm_shuffle_epi8(k.LowClass, low));
    valid = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(cls, _mm_setzero_si128()))) & 0xffff;
    return _mm_add_epi8(low, _mm_shuffle_epi8(k.HighAdd, high));
}

// One step over s[0..16), reading s[16] and s[17] too. Keeps the bytes of
// Limit (a mask of the positions that are input: all but in the tail), and
// takes escapes only where EscLimit says that both digits are input too;
// Carry holds the positions at the start that are the digits of an escape
// begun in the step before, and gets those of the next step. Writes up to
// sixteen bytes at o and returns how many count. Every step takes sixteen
// characters, so that where the next one starts never waits for this one.
inline std::size_t Step(const TConstants& k, const uint8_t* s, uint32_t Limit, uint32_t EscLimit, uint32_t& Carry,
                        uint8_t* o)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const uint32_t eqs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, k.Eq)));
    if ((eqs | Carry) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        return static_cast<std::size_t>(__builtin_popcount(Limit));
    }
    uint32_t valid1, valid2;
    const __m128i hi = HexValue(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1)), valid1);
    const __m128i lo = HexValue(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2)), valid2);
    // An escape's digits are never "=", so escapes found here never
    // overlap, nor take a digit of the one before.
    const uint32_t esc = eqs & valid1 & valid2 & EscLimit;
    const __m128i escMask = _mm_cmpeq_epi8(
        _mm_and_si128(_mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(esc)), k.Spread), k.Bits), k.Bits);
    // Four bits of each, so that no bit crosses into the next byte.
    const __m128i byte = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(hi, k.Low), 4), lo);
    const __m128i out = _mm_blendv_epi8(v, byte, escMask);
    const uint32_t digits = (esc << 1) | (esc << 2);
    const uint32_t keep = ~(digits | Carry) & Limit & 0xffff;
    Carry = digits >> 16;
    const unsigned m0 = keep & 0xff, m1 = keep >> 8;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                     _mm_shuffle_epi8(out, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.I[0][m0]))));
    const int n0 = __builtin_popcount(m0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + n0),
                     _mm_shuffle_epi8(out, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.I[1][m1]))));
    return static_cast<std::size_t>(n0 + __builtin_popcount(m1));
}

// The same vectors, twice as wide; the lookups work on each half alone, so
// the tables stand in both.
struct TConstants32 {
    __m256i Eq = _mm256_set1_epi8('=');
    __m256i Low = _mm256_set1_epi8(0x0f);
    __m256i HighClass = _mm256_broadcastsi128_si256(TConstants().HighClass);
    __m256i HighAdd = _mm256_broadcastsi128_si256(TConstants().HighAdd);
    __m256i LowClass = _mm256_broadcastsi128_si256(TConstants().LowClass);
    __m256i Spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                      3, 3, 3, 3, 3, 3);
    __m256i Bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
};

inline __m256i HexValue32(const TConstants32& k, __m256i x, uint32_t& valid)
{
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), k.Low);
    const __m256i low = _mm256_and_si256(x, k.Low);
    const __m256i cls =
        _mm256_and_si256(_mm256_shuffle_epi8(k.HighClass, high), _mm256_shuffle_epi8(k.LowClass, low));
    valid = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(cls, _mm256_setzero_si256())));
    return _mm256_add_epi8(low, _mm256_shuffle_epi8(k.HighAdd, high));
}

// Step over thirty-two characters, reading two more: the body of long
// lines. As Step, with no limits: every position is input.
inline std::size_t Step32(const TConstants32& k, const uint8_t* s, uint32_t& Carry, uint8_t* o)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const uint32_t eqs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, k.Eq)));
    if ((eqs | Carry) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        return 32;
    }
    uint32_t valid1, valid2;
    const __m256i hi = HexValue32(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 1)), valid1);
    const __m256i lo = HexValue32(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2)), valid2);
    const uint32_t esc = eqs & valid1 & valid2;
    const __m256i escMask = _mm256_cmpeq_epi8(
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(esc)), k.Spread), k.Bits), k.Bits);
    const __m256i byte = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(hi, k.Low), 4), lo);
    const __m256i out = _mm256_blendv_epi8(v, byte, escMask);
    const uint64_t digits = (static_cast<uint64_t>(esc) << 1) | (static_cast<uint64_t>(esc) << 2);
    const uint32_t keep = ~(static_cast<uint32_t>(digits) | Carry);
    Carry = static_cast<uint32_t>(digits >> 32);
    const __m128i lanes[2] = {_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)};
    uint8_t* const start = o;
    for (int g = 0; g < 4; ++g) {
        const unsigned m = (keep >> (8 * g)) & 0xff;
        const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.I[g & 1][m]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes[g >> 1], idx));
        o += __builtin_popcount(m);
    }
    return static_cast<std::size_t>(o - start);
}

} // namespace

std::size_t QPDecodeLinesAvx2(const uint8_t* s, std::size_t n, uint8_t* out, std::size_t& Written)
{
    const TConstants32 k;
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
    auto mask = [](__m256i a, __m256i b) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    };
    uint8_t* o = out;
    uint32_t carry = 0;
    std::size_t i = 0;
    // Where the line being decoded began, in the input and the output: the
    // step back when it cannot be finished here.
    std::size_t lineIn = 0;
    uint8_t* lineOut = out;
    for (; i + 34 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
        const uint32_t eqs = mask(v, k.Eq), lfs = mask(v, lf);
        const uint32_t lf1 = mask(v1, lf), endNext = lf1 | (mask(v1, cr) & mask(v2, lf));
        // Blanks at a line's end are padding to take off: the line goes
        // the plain way.
        if ((mask(v, space) | mask(v, tab)) & endNext)
            break;
        uint8_t* const start = o;
        uint32_t keep;
        if ((eqs | carry) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
            o += 32;
            keep = ~0u;
        } else {
            uint32_t valid1, valid2;
            const __m256i hi = HexValue32(k, v1, valid1);
            const __m256i lo = HexValue32(k, v2, valid2);
            const uint32_t esc = eqs & valid1 & valid2;
            // "=" before the line end: a soft line break, taken out whole.
            const uint32_t soft = eqs & endNext;
            const uint32_t soft3 = soft & ~lf1; // "=" CR LF
            const __m256i escMask = _mm256_cmpeq_epi8(
                _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(esc)), k.Spread), k.Bits),
                k.Bits);
            const __m256i byte = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(hi, k.Low), 4), lo);
            const __m256i outv = _mm256_blendv_epi8(v, byte, escMask);
            const uint64_t e = esc, sf = soft, s3 = soft3;
            const uint64_t drop = (e << 1) | (e << 2) | sf | (sf << 1) | (s3 << 2);
            keep = ~(static_cast<uint32_t>(drop) | carry);
            carry = static_cast<uint32_t>(drop >> 32);
            const __m128i lanes[2] = {_mm256_castsi256_si128(outv), _mm256_extracti128_si256(outv, 1)};
            for (int g = 0; g < 4; ++g) {
                const unsigned m = (keep >> (8 * g)) & 0xff;
                const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.I[g & 1][m]));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lanes[g >> 1], idx));
                o += __builtin_popcount(m);
            }
        }
        if (lfs) {
            const int last = 31 - __builtin_clz(lfs);
            const uint32_t upTo = last == 31 ? ~0u : (2u << last) - 1;
            lineIn = i + static_cast<std::size_t>(last) + 1;
            lineOut = start + __builtin_popcount(keep & upTo);
        }
    }
    Written = static_cast<std::size_t>(lineOut - out);
    return lineIn;
}

std::size_t QPDecodeAvx2(const uint8_t* s, std::size_t n, std::size_t Readable, uint8_t* out)
{
    const TConstants k;
    uint8_t* o = out;
    uint32_t carry = 0;
    std::size_t i = 0;
    if (n >= 34) {
        const TConstants32 k32;
        for (; i + 34 <= n; i += 32)
            o += Step32(k32, s + i, carry, o);
    }
    for (; i + 18 <= n; i += 16)
        o += Step(k, s + i, 0xffff, 0xffff, carry, o);
    // The tail: read in place when the bytes after it may be read (they
    // count for nothing), else from a copy with room to read past it.
    alignas(16) uint8_t copy[48];
    const std::size_t rest = n - i;
    const uint8_t* t = s + i;
    if (i + 34 > Readable) {
        std::memset(copy, 0, sizeof copy);
        if (rest > 0)
            std::memcpy(copy, t, rest);
        t = copy;
    }
    for (std::size_t at = 0; at < rest; at += 16) {
        const std::size_t left = rest - at;
        const uint32_t limit = left >= 16 ? 0xffff : (1u << left) - 1;
        const uint32_t escLimit = left >= 18 ? 0xffff : left >= 2 ? (1u << (left - 2)) - 1 : 0;
        o += Step(k, t + at, limit, escLimit, carry, o);
    }
    return static_cast<std::size_t>(o - out);
}

} // namespace detail

} // namespace mime

} // namespace qx
