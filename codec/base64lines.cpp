#include "base64lines.h"

#include <array>
#include <cstring>

namespace qx {

namespace qxcodec {
namespace {

constexpr char kMime[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0 is the grave accent, so that no line ever holds a space; the values
// 1 to 63 are "!" to "_".
constexpr std::array<char, 65> MakeUu()
{
    std::array<char, 65> a{};
    a[0] = '`';
    for (int v = 1; v < 64; ++v)
        a[v] = static_cast<char>(32 + v);
    return a;
}
constexpr std::array<char, 65> kUu = MakeUu();

// Two output characters for every 12-bit value, per alphabet.
struct TPairs {
    char P[4096][2];
};
constexpr TPairs MakePairs(const char* alphabet)
{
    TPairs p{};
    for (int x = 0; x < 4096; ++x) {
        p.P[x][0] = alphabet[x >> 6];
        p.P[x][1] = alphabet[x & 63];
    }
    return p;
}
constexpr TPairs kMimePairs = MakePairs(kMime);
constexpr TPairs kUuPairs = MakePairs(kUu.data());

// Each character's value placed at its spot in a 24-bit group; anything that
// is not a data character sets the top byte, so one test per group suffices.
struct TGroupTables {
    uint32_t T[4][256];
};
constexpr TGroupTables MakeGroupTables()
{
    TGroupTables g{};
    for (int c = 0; c < 256; ++c) {
        uint32_t v = kDecodeValues.V[c];
        for (int k = 0; k < 4; ++k)
            g.T[k][c] = v < 64 ? v << (6 * (3 - k)) : 0xFF000000u;
    }
    return g;
}
constexpr TGroupTables kGroups = MakeGroupTables();

bool DetectAvx2()
{
#if defined(QX_CODEC_AVX2)
    __builtin_cpu_init(); // may run before the compiler's own start-up code
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

bool HaveAvx2()
{
    static const bool have = DetectAvx2();
    return have;
}

const char* Alphabet(bool uu) { return uu ? kUu.data() : kMime; }

size_t EncodeLine(const uint8_t* src, size_t n, char* dst, const char* alphabet, bool uu)
{
    char* d = dst;
    if (uu)
        *d++ = alphabet[n];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint8_t b1 = src[i], b2 = src[i + 1], b3 = src[i + 2];
        *d++ = alphabet[b1 >> 2];
        *d++ = alphabet[((b1 & 3) << 4) | (b2 >> 4)];
        *d++ = alphabet[((b2 & 15) << 2) | (b3 >> 6)];
        *d++ = alphabet[b3 & 63];
    }
    if (n - i == 1) {
        uint8_t b1 = src[i];
        *d++ = alphabet[b1 >> 2];
        *d++ = alphabet[(b1 & 3) << 4];
        if (!uu) {
            *d++ = '=';
            *d++ = '=';
        }
    } else if (n - i == 2) {
        uint8_t b1 = src[i], b2 = src[i + 1];
        *d++ = alphabet[b1 >> 2];
        *d++ = alphabet[((b1 & 3) << 4) | (b2 >> 4)];
        *d++ = alphabet[(b2 & 15) << 2];
        if (!uu)
            *d++ = '=';
    }
    *d++ = '\r';
    *d++ = '\n';
    return static_cast<size_t>(d - dst);
}

size_t EncodeFullLinesScalar(const uint8_t* src, size_t blocks, char* dst, bool uu)
{
    const TPairs& pairs = uu ? kUuPairs : kMimePairs;
    char* d = dst;
    for (size_t b = 0; b < blocks; ++b, src += kBlock) {
        if (uu)
            *d++ = 'M'; // the length character of a full block
        for (size_t i = 0; i < kBlock; i += 3, d += 4) {
            uint32_t x = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
            std::memcpy(d, pairs.P[x >> 12], 2);
            std::memcpy(d + 2, pairs.P[x & 0xFFF], 2);
        }
        *d++ = '\r';
        *d++ = '\n';
    }
    return static_cast<size_t>(d - dst);
}

size_t EncodeFullLines(const uint8_t* src, size_t blocks, char* dst, bool uu, TKernel kernel)
{
#if defined(QX_CODEC_AVX2)
    if (kernel == TKernel::Best && HaveAvx2())
        return EncodeFullLinesAvx2(src, blocks, dst, uu);
#else
    (void)kernel;
#endif
    return EncodeFullLinesScalar(src, blocks, dst, uu);
}

size_t DecodeGroupsScalar(const uint8_t* s, size_t n, uint8_t* out)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4, out += 3) {
        uint32_t x = kGroups.T[0][s[i]] | kGroups.T[1][s[i + 1]] | kGroups.T[2][s[i + 2]] | kGroups.T[3][s[i + 3]];
        if (x >> 24)
            break;
        out[0] = static_cast<uint8_t>(x >> 16);
        out[1] = static_cast<uint8_t>(x >> 8);
        out[2] = static_cast<uint8_t>(x);
    }
    return i;
}

} // namespace qxcodec

} // namespace qx
