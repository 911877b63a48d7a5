#pragma once
// Inner loops of the yEnc decoder and encoder, shared with the tests, the
// fuzz target and the benchmark. Not part of the component's interface.
#include <cstddef>
#include <cstdint>

namespace qx {

namespace detail {

// Decodes data lines of s[0..n): CR is dropped, "=" escapes the next
// character (escape carries the state across calls), and a LF ends a line.
// Goes on past a LF while the next line is surely data (its first character
// is known and neither "=", CR nor LF), counting in lone a "=" left pending
// at the line's end; otherwise stops at the LF, which it does not take.
// Writes the bytes at out and returns the number of characters taken; outLen
// gets the number of bytes written. The AVX2 loop may write up to 32 bytes
// beyond the last byte it reports.
size_t YencDecodeScalar(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape, uint64_t& lone);
size_t YencDecodeAvx2(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape, uint64_t& lone);

// Whether the line after the LF at s[i] starts with a plain data character.
inline bool YencNextLineIsData(const uint8_t* s, size_t n, size_t i)
{
    return i + 1 < n && s[i + 1] != '=' && s[i + 1] != '\r' && s[i + 1] != '\n';
}

// What the encoder escapes: always NUL, LF, CR and "="; at a line's start
// also TAB, space and "."; at its end also TAB and space.
enum : uint8_t { kEscAlways = 1, kEscFirst = 2, kEscLast = 4 };
struct TYencEscapes {
    uint8_t E[256];
};
inline constexpr TYencEscapes kYencEscapes = [] {
    TYencEscapes t{};
    t.E[0] = t.E[10] = t.E[13] = t.E[61] = kEscAlways | kEscFirst | kEscLast; // NUL, LF, CR, "="
    t.E[9] = t.E[32] = kEscFirst | kEscLast;                                  // TAB, space
    t.E[46] = kEscFirst;                                                      // "."
    return t;
}();

// Encodes src[0..n) into lines of lineLength characters (an escape may make
// a line one longer). column is the current line's length and is carried
// across calls; last says that src[n - 1] is the part's last byte, so that
// it is escaped as a line's end. Returns the characters written; dst needs
// room for 2 n + 2 (n / lineLength + 1) + 32 of them.
size_t YencEncodeScalar(const uint8_t* src, size_t n, char* dst, size_t lineLength, size_t& column, bool last);
size_t YencEncodeAvx2(const uint8_t* src, size_t n, char* dst, size_t lineLength, size_t& column, bool last);

bool YencHaveAvx2();

} // namespace detail

} // namespace qx

namespace qx {

namespace detail {

// One byte the plain way: escaped where its place needs it, and the line
// ended once it is full (but not after the part's last byte, whose line end
// comes with the trailer).
inline char* YencEncodeByte(uint8_t b, char* d, size_t& column, size_t lineLength, bool lastOfPart)
{
    const uint8_t o = static_cast<uint8_t>(b + 42);
    const bool endsLine = column + 1 >= lineLength || lastOfPart;
    const uint8_t need = kEscAlways | (column == 0 ? kEscFirst : 0) | (endsLine ? kEscLast : 0);
    if (kYencEscapes.E[o] & need) {
        d[0] = '=';
        d[1] = static_cast<char>(o + 64);
        d += 2;
        column += 2;
    } else {
        *d++ = static_cast<char>(o);
        ++column;
    }
    if (column >= lineLength && !lastOfPart) {
        d[0] = '\r';
        d[1] = '\n';
        d += 2;
        column = 0;
    }
    return d;
}

} // namespace detail

} // namespace qx
