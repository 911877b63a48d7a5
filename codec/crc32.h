#pragma once
// The CRC-32 of yEnc parts (the one of zlib and gzip, ISO 3309). Not part of
// the component's interface; shared with the tests and the benchmark.
#include <cstddef>
#include <cstdint>

namespace qx {

namespace detail {

// The CRC-32 of n bytes at p, going on from Crc (0 to start).
//
// zlib's crc32 goes through the bytes a word at a time, about 3.6 GB/s here,
// which is slower than the yEnc decoder's AVX2 loop and so sets the pace of
// decoding. libdeflate folds the data by carry-less multiplication
// (PCLMULQDQ, chosen at run time; a table-driven loop on processors without
// it), several times as fast.
uint32_t Crc32(uint32_t Crc, const void* p, std::size_t n);

} // namespace detail

} // namespace qx
