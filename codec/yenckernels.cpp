// The plain yEnc loops and the choice between them and the AVX2 ones.
#include "yenckernels.h"

#include "base64lines.h"

namespace qx {

namespace detail {

bool YencHaveAvx2() { return qxcodec::HaveAvx2(); }

size_t YencDecodeScalar(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape, uint64_t& lone)
{
    uint8_t* o = out;
    bool esc = escape;
    size_t i = 0;
    for (; i < n; ++i) {
        const uint8_t c = s[i];
        if (c == '\n') {
            // i stays on the LF, which is left to the caller; a pending escape is handed back in
            // escape and not counted in lone.
            if (!YencNextLineIsData(s, n, i))
                break;
            lone += esc;
            esc = false;
            continue;
        }
        // Tested before the escape, so the CR of "=\r\n" leaves it pending until the LF is
        // reached.
        if (c == '\r')
            continue;
        // "=@" gives 64 - 42 - 64 = -42, which wraps to 214 in a byte.
        if (esc) {
            *o++ = static_cast<uint8_t>(c - 42 - 64);
            esc = false;
        } else if (c == '=') {
            esc = true;
        } else {
            *o++ = static_cast<uint8_t>(c - 42);
        }
    }
    escape = esc;
    outLen = static_cast<size_t>(o - out);
    return i;
}

size_t YencEncodeScalar(const uint8_t* src, size_t n, char* dst, size_t lineLength, size_t& column, bool last)
{
    char* d = dst;
    size_t col = column;
    // The part's last byte is set apart because it is escaped as a line's end yet gets no CR LF; n
    // > 0 keeps n - 1 from wrapping.
    const size_t plain = last && n > 0 ? n - 1 : n;
    for (size_t i = 0; i < plain; ++i)
        d = YencEncodeByte(src[i], d, col, lineLength, false);
    if (plain < n)
        d = YencEncodeByte(src[plain], d, col, lineLength, true);
    column = col;
    return static_cast<size_t>(d - dst);
}

#if !defined(QX_CODEC_AVX2)
// Without the AVX2 build both names lead to the plain loops, so callers need no condition of their
// own.
size_t YencDecodeAvx2(const uint8_t* s, size_t n, uint8_t* out, size_t& outLen, bool& escape, uint64_t& lone)
{
    return YencDecodeScalar(s, n, out, outLen, escape, lone);
}
size_t YencEncodeAvx2(const uint8_t* src, size_t n, char* dst, size_t lineLength, size_t& column, bool last)
{
    return YencEncodeScalar(src, n, dst, lineLength, column, last);
}
#endif

} // namespace detail

} // namespace qx
