/*
 * Continues a CRC-32 through libdeflate; empty input gives Crc back unchanged.
 */
#include "crc32.h"

#include <libdeflate.h>

namespace qx {

namespace detail {

uint32_t Crc32(uint32_t Crc, const void* p, std::size_t n)
{
    return n == 0 ? Crc : libdeflate_crc32(Crc, p, n);
}

} // namespace detail

} // namespace qx
