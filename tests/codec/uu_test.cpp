/*
 * Tests the uuencode decoder through RunUu, which returns the decoded bytes, the name and mode of
 * the begin line, the count of damaged lines and the final status with its reason. Sound input is
 * made by TQXUUProcessor, so these tests also tie encoder and decoder together, while the odd and
 * damaged lines are spelled out by hand. Bytes that could be decoded are expected even where the
 * status is Damaged.
 */
#include "yencfeed.h"

#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/platform/stream.h>

#include <gtest/gtest.h>

#include <random>

using namespace qx;

namespace {

// The data lines TQXUUProcessor writes, ending in its "`" line.
std::string UuLines(const std::string& data)
{
    TMemoryStream src, dst;
    src.SetData(data);
    TQXUUProcessor p(nullptr);
    p.SetMethod(uuCode);
    p.SetDestinationStream(&dst);
    p.Encode(src);
    return dst.Data();
}

// UuLines already ends in the zero-length line, so only the begin and end lines are added here.
std::string Block(const std::string& data, const std::string& name = "file.bin")
{
    return "begin 644 " + name + "\r\n" + UuLines(data) + "end\r\n";
}

std::string Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(g());
    return s;
}

} // namespace

TEST(UuDecoder, BlocksOfEverySizeDecodeWhole)
{
    // 0 gives a block with no data line, 45 and 90 end on a full line, and 44 and 46 lie one byte
    // to either side. The text around the block must be skipped.
    for (size_t n : {0, 1, 2, 3, 44, 45, 46, 90, 1000}) {
        const std::string data = Random(n, static_cast<uint32_t>(n));
        TUuRun r = RunUu("Some text before\r\n\r\n" + Block(data, "my file (1).bin") + "-- \r\nsignature\r\n");
        EXPECT_TRUE(r.Result.Good()) << n << ": " << r.Result.Reason;
        EXPECT_EQ(r.Bytes, data) << n;
        EXPECT_EQ(r.Name, "my file (1).bin");
        EXPECT_EQ(r.Mode, 0644u);
    }
}

TEST(UuDecoder, EveryChunkingGivesTheSameResult)
{
    const std::string data = Random(200, 5);
    const std::string text = "x\n" + Block(data);
    // Cutting at 0 and at the text's full length gives an empty piece, which must change nothing.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        TUuRun r = RunUu(text, {cut});
        ASSERT_EQ(r.Bytes, data) << cut;
        ASSERT_TRUE(r.Result.Good()) << cut << ": " << r.Result.Reason;
    }
    std::vector<size_t> each;
    for (size_t i = 1; i < text.size(); ++i)
        each.push_back(i);
    EXPECT_EQ(RunUu(text, each).Bytes, data);
}

// In "#8V%T" the "#" is 35 - 32 = 3 bytes, and the rest is 24, 54, 5 and 52, whose 24 bits spell
// "cat". Short lines give the bytes their bits complete: three characters hold 18 bits, so "ca",
// and two hold 12, so "c". One surplus character or trailing padding is accepted, but six more
// characters are not.
TEST(UuDecoder, LineVariantsAndDamage)
{
    // "#0V%T" is "cat": length 3, one group. "&8V%T" would say 6.
    struct Case {
        std::string Body;
        std::string Bytes;
        TDecodeStatus Status;
        const char* Reason;
        uint64_t DamagedLines;
    } cases[] = {
        {"#8V%T\r\n`\r\nend\r\n", "cat", TDecodeStatus::Good, "", 0},
        {"#8V%T\r\nend\r\n", "cat", TDecodeStatus::Good, "", 0},         // without the "`" line
        {"#8V%T\n \nend\n", "cat", TDecodeStatus::Good, "", 0},          // space for zero, LF line ends
        {"#8V%T``  \r\n`\r\nend\r\n", "cat", TDecodeStatus::Good, "", 0}, // padding after the groups
        {"#8V%TX\r\n`\r\nend\r\n", "cat", TDecodeStatus::Good, "", 0},    // one check character
        {"#8V%\r\n`\r\nend\r\n", "ca", TDecodeStatus::Damaged, "only 3 characters", 1},
        {"#8V\r\n`\r\nend\r\n", "c", TDecodeStatus::Damaged, "line 2: length character says 3 bytes", 1},
        {"&8V%T\r\n`\r\nend\r\n", "cat", TDecodeStatus::Damaged, "says 6 bytes, the line holds only 4", 1},
        {"#8V%TABCDEF\r\n`\r\nend\r\n", "cat", TDecodeStatus::Damaged, "the line holds 10 characters", 1},
        {"#8V\x7f%\r\n`\r\nend\r\n", "c", TDecodeStatus::Damaged, "outside uuencode", 1},
        {"#8V%T\r\n`\r\n#8V%T\r\nend\r\n", "catcat", TDecodeStatus::Damaged, "after the zero-length line", 1},
        {"#8V%T\r\n`\r\n", "cat", TDecodeStatus::Damaged, "no end line", 0},
        {"#8V%T\r\n", "cat", TDecodeStatus::Damaged, "no end line", 0},
        {"#8V%T\r\nend", "cat", TDecodeStatus::Good, "", 0}, // last line without its line end
    };
    for (const Case& c : cases) {
        // A second block after each, which must not count.
        const std::string next = c.Body.back() == '\n' ? "begin 644 other\r\n#8V%T\r\nend\r\n" : "";
        // In the two bodies that lack an end line, the second begin line arrives while the first
        // block is still open. The result must then be "no end line", with no line counted as
        // damaged and the first name and mode kept.
        TUuRun r = RunUu("begin 600 cat.txt\r\n" + c.Body + next);
        EXPECT_EQ(r.Bytes, c.Bytes) << c.Body;
        EXPECT_EQ(r.Result.Status, c.Status) << c.Body << ": " << r.Result.Reason;
        // An empty Reason is found in any text, so for the Good cases the status carries the
        // check.
        EXPECT_NE(r.Result.Reason.find(c.Reason), std::string::npos) << c.Body << ": " << r.Result.Reason;
        EXPECT_EQ(r.DamagedLines, c.DamagedLines) << c.Body;
        EXPECT_EQ(r.Name, "cat.txt");
        EXPECT_EQ(r.Mode, 0600u);
    }
}

TEST(UuDecoder, TruncatedBlockIsDamaged)
{
    const std::string data = Random(500, 9);
    const std::string text = Block(data);
    const size_t cut = text.size() / 2;
    TUuRun r = RunUu(text.substr(0, cut));
    EXPECT_EQ(r.Result.Status, TDecodeStatus::Damaged);
    EXPECT_NE(r.Result.Reason.find("no end line"), std::string::npos) << r.Result.Reason;
    // Compares with a prefix of the same length, so the test does not fix how much of the line
    // that was cut through gets decoded. The next check keeps an empty result from passing.
    EXPECT_EQ(r.Bytes, data.substr(0, r.Bytes.size()));
    EXPECT_GT(r.Bytes.size(), 0u);

    TUuRun none = RunUu(UuLines(data) + "end\r\n");
    EXPECT_EQ(none.Result.Status, TDecodeStatus::Damaged);
    EXPECT_NE(none.Result.Reason.find("no begin line"), std::string::npos) << none.Result.Reason;
    EXPECT_TRUE(none.Bytes.empty());
}

TEST(UuDecoder, BodyWithoutBeginWhenAllowed)
{
    const std::string data = Random(100, 2);
    // The third argument set to false lets the data start without a begin line. A begin line that
    // is there must still be read as one, as the second run shows, and not decoded as data.
    TUuRun r = RunUu(UuLines(data) + "end\r\n", {}, false);
    EXPECT_TRUE(r.Result.Good()) << r.Result.Reason;
    EXPECT_EQ(r.Bytes, data);
    TUuRun named = RunUu(Block(data, "x y"), {}, false);
    EXPECT_TRUE(named.Result.Good()) << named.Result.Reason;
    EXPECT_EQ(named.Bytes, data);
    EXPECT_EQ(named.Name, "x y");
}

TEST(UuDecoder, OverlongLineIsDamagedAndBounded)
{
    // The four characters after "#" complete the 3 bytes. The 100000 behind them must add no bytes
    // and count as a single damaged line.
    const std::string text = "begin 644 a\r\n#8V%T" + std::string(100000, 'Q') + "\r\nend\r\n";
    TUuRun r = RunUu(text);
    EXPECT_EQ(r.Bytes, "cat");
    EXPECT_EQ(r.Result.Status, TDecodeStatus::Damaged);
    EXPECT_EQ(r.DamagedLines, 1u);
}
