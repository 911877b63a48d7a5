// AVX2 kernels: 24 bytes to 32 characters and back per vector, with the
// usual nibble-table check that all 32 characters are data characters. This
// file alone is built for AVX2; it runs only after the processor says it can.
#include "base64lines.h"

#include <immintrin.h>

namespace qx {

namespace qxcodec {
namespace {

// Splits the 12 bytes of each 128-bit half (starting at byte offset 0 of the
// half, or 4 for the shifted form) into 16 six-bit indices, one per byte.
inline __m256i Split(__m256i in, __m256i shuffle)
{
    in = _mm256_shuffle_epi8(in, shuffle);
    __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
    __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
    __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(t1, t3);
}

inline __m256i ToMime(__m256i idx)
{
    // Classes: 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12;
    // each class has one offset from index to character.
    const __m256i offsets = _mm256_setr_epi8(
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    __m256i cls = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    cls = _mm256_or_si256(cls, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, cls), idx);
}

inline __m256i ToUu(__m256i idx)
{
    // Index + 32, but 0 becomes the grave accent (96).
    __m256i zero = _mm256_cmpeq_epi8(idx, _mm256_setzero_si256());
    __m256i c = _mm256_add_epi8(idx, _mm256_set1_epi8(32));
    return _mm256_add_epi8(c, _mm256_and_si256(zero, _mm256_set1_epi8(64)));
}

inline __m256i Load2x12(const uint8_t* lo, const uint8_t* hi)
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Checks and decodes 32 characters into 24 bytes; false (nothing written)
// when any of them is not a data character.
inline bool Decode32(const uint8_t* s, uint8_t* out)
{
    const __m256i lutLo = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);

    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
    __m256i loNibbles = _mm256_and_si256(str, mask2F);
    __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi))
        return false;
    __m256i eq2F = _mm256_cmpeq_epi8(str, mask2F);
    __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
    str = _mm256_add_epi8(str, roll);

    __m256i pairs = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    groups = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(groups));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(groups, 1));
    return true;
}

} // namespace

size_t DecodeGroupsAvx2(const uint8_t* s, size_t n, uint8_t* out)
{
    size_t i = 0;
    bool clean = true;
    for (; i + 32 <= n; i += 32) {
        if (!Decode32(s + i, out + i / 4 * 3)) {
            clean = false;
            break;
        }
    }
    // The groups left over: one more vector ending at the last whole group,
    // overlapping groups already decoded (which it writes again unchanged).
    size_t whole = n / 4 * 4;
    if (clean && i >= 32 && whole > i && Decode32(s + whole - 32, out + (whole - 32) / 4 * 3))
        i = whole;
    return i + DecodeGroupsScalar(s + i, n - i, out + i / 4 * 3);
}

size_t EncodeFullLinesAvx2(const uint8_t* src, size_t blocks, char* dst, bool uu)
{
    // Characters 0..31 from bytes 0..23, and 28..59 from bytes 21..44; the
    // second vector's upper half is loaded from byte 29 and shifted by 4 so
    // that no load reaches past the block.
    const __m256i first = _mm256_setr_epi8(
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i second = _mm256_setr_epi8(
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
        5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
    char* d = dst;
    for (size_t b = 0; b < blocks; ++b, src += kBlock) {
        if (uu)
            *d++ = 'M';
        __m256i a = Split(Load2x12(src, src + 12), first);
        __m256i c = Split(Load2x12(src + 21, src + 29), second);
        a = uu ? ToUu(a) : ToMime(a);
        c = uu ? ToUu(c) : ToMime(c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 28), c);
        d[60] = '\r';
        d[61] = '\n';
        d += 62;
    }
    return static_cast<size_t>(d - dst);
}

} // namespace qxcodec

} // namespace qx
