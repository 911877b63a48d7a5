// The fast CRC-32 of yEnc parts against zlib's crc32, the reference: every
// length that the folding loop's steps and tails can meet, at every
// alignment, and a CRC carried on across pieces.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

using qx::detail::Crc32;

namespace {

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

uint32_t ZlibCrc(uint32_t crc, const uint8_t* p, std::size_t n)
{
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

} // namespace

TEST(Crc32, EveryLengthUpTo2048AtEveryAlignmentMatchesZlib)
{
    const std::vector<uint8_t> data = RandomBytes(2048 + 64, 1);
    for (std::size_t offset = 0; offset < 64; offset += offset < 16 ? 1 : 7)
        for (std::size_t n = 0; n <= 2048; ++n)
            ASSERT_EQ(Crc32(0, data.data() + offset, n), ZlibCrc(0, data.data() + offset, n))
                << "length " << n << " at offset " << offset;
}

TEST(Crc32, KnownValuesAndLongRunsMatchZlib)
{
    // The check value of CRC-32 (ISO 3309): "123456789".
    const char* check = "123456789";
    EXPECT_EQ(Crc32(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
    // Runs of one byte value, where a wrong fold constant shows at once.
    for (int value : {0x00, 0xff, 0x5a}) {
        const std::vector<uint8_t> run(100000, static_cast<uint8_t>(value));
        EXPECT_EQ(Crc32(0, run.data(), run.size()), ZlibCrc(0, run.data(), run.size())) << value;
    }
    const std::vector<uint8_t> big = RandomBytes((std::size_t(3) << 20) + 13, 2);
    EXPECT_EQ(Crc32(0, big.data() + 3, big.size() - 3), ZlibCrc(0, big.data() + 3, big.size() - 3));
}

TEST(Crc32, GoesOnAcrossPiecesSplitAnywhere)
{
    const std::vector<uint8_t> data = RandomBytes(1500, 3);
    const uint32_t whole = ZlibCrc(0, data.data(), data.size());
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        const uint32_t first = Crc32(0, data.data(), cut);
        ASSERT_EQ(Crc32(first, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
    // Going on from any CRC, not only from one of these bytes.
    for (uint32_t start : {1u, 0xdeadbeefu, 0xffffffffu})
        EXPECT_EQ(Crc32(start, data.data() + 5, 777), ZlibCrc(start, data.data() + 5, 777)) << start;
}
