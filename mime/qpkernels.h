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

bool QPHaveAvx2();

} // namespace detail

} // namespace mime

} // namespace qx
