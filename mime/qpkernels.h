#pragma once
// The inner loop of the quoted-printable decoder, shared with the tests.
// Not part of the component's interface.
#include <cstddef>
#include <cstdint>

namespace qx {

namespace mime {

namespace detail {

// Decodes the text of one line, s[0..n), its line end and soft break taken
// off already: "=XY" with two hex digits (either case) becomes the byte XY,
// every other character stays. Writes at out, which needs room for n + 16
// bytes, and returns the bytes written.
std::size_t QPDecodeScalar(const uint8_t* s, std::size_t n, uint8_t* out);
// The same in AVX2; only where the processor has it. Readable (at least n)
// is how many bytes from s may be read: the bytes past n count for nothing,
// but where enough of them are there, the tail is read in place.
std::size_t QPDecodeAvx2(const uint8_t* s, std::size_t n, std::size_t Readable, uint8_t* out);

// Decodes whole lines from s[0..n) as the decoder takes them one by one:
// escapes, soft line breaks taken out, hard line ends kept as they came.
// Stops at the start of a line it leaves to the plain way (one with blanks
// at its end) or that it cannot finish before n; returns the characters
// taken, all of them whole lines, and sets Written to the bytes written at
// out, which needs room for n + 32 bytes. AVX2 only.
std::size_t QPDecodeLinesAvx2(const uint8_t* s, std::size_t n, uint8_t* out, std::size_t& Written);

bool QPHaveAvx2();

} // namespace detail

} // namespace mime

} // namespace qx
