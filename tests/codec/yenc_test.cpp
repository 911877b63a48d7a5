/*
 * Tests the yEnc encoder, the streaming decoder, its plain and vector loops and the check of a
 * file made of several parts. Most texts come from EncodeYenc or are spelled out in a table, go
 * through RunYenc, and are judged by the bytes, the header fields and the status with its reason.
 * Two tests drive TYencDecoder directly, because they need calls between the pieces. zlib's crc32
 * is the reference for the CRCs. Parts are decoded one by one and then reported to TYencFile,
 * whose Check gives the verdict on the whole file.
 */
#include "yencfeed.h"
#include "yenckernels.h"

#include <qxnntp/platform/exceptions.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace qx;

namespace {

uint32_t ZCrc(const std::string& s)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Eight digits with leading zeros, so 0x1a becomes "0000001a". The buffer has room for these and
// the closing NUL.
std::string Hex8(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::string Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(g());
    return s;
}

std::string AllBytes(int times)
{
    std::string s;
    for (int t = 0; t < times; ++t)
        for (int c = 0; c < 256; ++c)
            s += static_cast<char>(c);
    return s;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        EXPECT_NE(e, std::string::npos) << "every line ends in CR LF";
        // The check above only records a failure, so the loop has to be left here: npos + 2 wraps
        // round to 1, and the search would start over without end.
        if (e == std::string::npos)
            break;
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// The format's rules for every data line of an encoded part.
void ExpectLinesSafe(const std::string& text, size_t lineLength)
{
    for (const std::string& l : Lines(text)) {
        // Skips the keyword lines. A data line does not look like one, since "=y" would be the
        // escaped form of "9", a character that needs no escape.
        if (l.rfind("=y", 0) == 0)
            continue;
        ASSERT_FALSE(l.empty());
        // An escape pair counts as one step that is not split, so a line may run one character
        // over. With a line length of 2, "a" followed by an escaped space gives the three
        // characters "a=`".
        EXPECT_LE(l.size(), lineLength + 1) << l;
        // The length is given because the set begins with NUL, which would otherwise end the
        // literal at once and leave nothing to search for.
        EXPECT_EQ(l.find_first_of(std::string("\0\r\n", 3)), std::string::npos);
        for (char c : {'.', ' ', '\t'})
            EXPECT_NE(l.front(), c) << "line starts with an unescaped " << int(c);
        for (char c : {' ', '\t'})
            EXPECT_NE(l.back(), c) << "line ends with an unescaped " << int(c);
        EXPECT_NE(l.back(), '=') << "an escape is never split";
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] == '=') {
                // Each "=" needs a character after it. Stepping over that character keeps it from
                // being taken for the start of another escape.
                ASSERT_LT(i + 1, l.size());
                ++i;
            }
    }
}

// The header says 3 bytes whatever the body holds, so a body of another length is itself a kind of
// damage.
std::string Part(const std::string& body, const std::string& end)
{
    return "=ybegin line=128 size=" + std::to_string(3) + " name=n\r\n" + body + end;
}

} // namespace

TEST(YencCodec, EveryByteValueRoundTripsWithBothKernelsAndAnyLineLength)
{
    const std::string data = AllBytes(3) + Random(2000, 1);
    // The lengths around 32 put line ends on and beside the edge of a 32-byte AVX2 vector. A
    // length of 1 makes each character both the start and the end of its line, where the rules for
    // "." and for blanks both apply.
    for (size_t line : {1, 2, 3, 31, 32, 33, 64, 127, 128, 1000}) {
        const std::string fast = EncodeYenc(data, "all bytes.bin", line)[0];
        // The last argument selects the plain loop, and 0 means that the data is not split into
        // parts. Both loops must give the same text, not merely text that decodes alike.
        const std::string plain = EncodeYenc(data, "all bytes.bin", line, 0, true)[0];
        ASSERT_EQ(fast, plain) << "line " << line;
        ExpectLinesSafe(fast, line);
        for (bool p : {false, true}) {
            TYencRun r = RunYenc(fast, {}, p);
            ASSERT_TRUE(r.Result.Good()) << r.Result.Reason;
            ASSERT_EQ(r.Bytes, data) << "line " << line;
            // Crc is what the decoder computed, while Header.Crc32 is what the =yend line states.
            // Each is compared with zlib, so the two cannot agree on a common error.
            EXPECT_EQ(r.Crc, ZCrc(data));
            EXPECT_EQ(r.Header.Crc32, ZCrc(data));
            EXPECT_EQ(r.Header.Name, "all bytes.bin");
            EXPECT_EQ(r.Header.Line, line);
        }
    }
}

// A byte is written as its value plus 42, modulo 256, and an escaped one as "=" and 64 more. So 4
// gives 46, the ".", and at a line's start 110, the "n". 223 gives 265 - 256 = 9, a TAB, which
// escapes to 73, the "I".
TEST(YencCodec, EncoderWritesTheExpectedText)
{
    // Bytes whose plain characters would be: "." (4), TAB (223), space (246),
    // NUL (214), LF (224), CR (227), "=" (19); "a" is 55.
    struct Case {
        std::string Data;
        size_t Line;
        std::string Body;
    } cases[] = {
        {"\x04\x04", 128, "=n.\r\n"},                            // "." only at a line's start
        {std::string("\xdf\xdf\xdf", 3), 128, "=I\t=I\r\n"},     // TAB at start and end
        {std::string("\xf6\xf6\xf6", 3), 128, "=` =`\r\n"},      // space at start and end
        {std::string("\xd6\xe0\xe3\x13", 4), 128, "=@=J=M=}\r\n"}, // always escaped
        {std::string("\x37\xf6\x37\xf6", 4), 2, "a=`\r\na=`\r\n"},  // space ending a full line
        {std::string("\x37\x04\x37\x04", 4), 2, "a.\r\na.\r\n"},    // "." inside a line
        {std::string("\x37\x37\x37", 3), 2, "aa\r\na\r\n"},
    };
    for (const Case& c : cases) {
        // Size and CRC are worked out from the source data, so the whole text is compared, keyword
        // lines included.
        const std::string want = "=ybegin line=" + std::to_string(c.Line) + " size=" + std::to_string(c.Data.size()) +
            " name=f\r\n" + c.Body + "=yend size=" + std::to_string(c.Data.size()) + " crc32=" + Hex8(ZCrc(c.Data)) +
            "\r\n";
        for (bool plain : {false, true})
            EXPECT_EQ(EncodeYenc(c.Data, "f", c.Line, 0, plain)[0], want);
        TYencRun r = RunYenc(want);
        EXPECT_TRUE(r.Result.Good()) << r.Result.Reason;
        EXPECT_EQ(r.Bytes, c.Data);
    }
}

// Decoding subtracts 42, and 64 more after an "=", modulo 256. "a" is 97 - 42 = 0x37, "=@" is 64 -
// 106 = -42 or 0xd6, and "=y" inside a line is 121 - 106 = 0x0f. In "ab=" the escape has nothing
// to act on, and the "c" of the next line must be decoded as a plain character.
TEST(YencCodec, DecoderReadsEscapesLineEndsAndLoneEscapes)
{
    struct Case {
        std::string Body;
        std::string Bytes;
        uint64_t Lone;
    } cases[] = {
        {"=n.\r\n", "\x04\x04", 0},             // escaped "." at line start, plain one after
        {"=n.\n", "\x04\x04", 0},               // LF alone ends a line too
        {"ab\r\ncd\r\n", "\x37\x38\x39\x3a", 0},
        {"a\rb\r\n", "\x37\x38", 0},            // a CR inside a line is dropped
        {"ab=\r\ncd\r\n", "\x37\x38\x39\x3a", 1}, // a lone "=" ending a line is dropped
        {"ab=\ncd\n", "\x37\x38\x39\x3a", 1},
        {"=\r\nab\r\n", "\x37\x38", 1},         // a line of a lone "="
        {"=}=@\r\n", std::string("\x13\xd6", 2), 0},
        {"==\r\n", "\xd3", 0},                  // an escaped "=" from a careless encoder
        {"x=yz\r\n", "\x4e\x0f\x50", 0},        // "=y" inside a line is an escape
    };
    for (const Case& c : cases) {
        const std::string text = "=ybegin line=128 size=" + std::to_string(c.Bytes.size()) + " name=n\r\n" + c.Body +
            "=yend size=" + std::to_string(c.Bytes.size()) + " crc32=" + Hex8(ZCrc(c.Bytes)) + "\r\n";
        for (bool plain : {false, true}) {
            TYencRun r = RunYenc(text, {}, plain);
            EXPECT_EQ(r.Bytes, c.Bytes) << c.Body;
            // Lone escapes are counted but do not make the result damaged. Size and CRC come from
            // the expected bytes, so Good also confirms that none was lost.
            EXPECT_TRUE(r.Result.Good()) << c.Body << ": " << r.Result.Reason;
            EXPECT_EQ(r.LoneEscapes, c.Lone) << c.Body;
        }
    }
}

TEST(YencCodec, EveryChunkingGivesTheSameResult)
{
    // Lines of 70, so that the vector loop meets line ends, escapes and
    // piece ends at every offset.
    const std::string data = AllBytes(1) + Random(200, 7);
    std::string text = "junk before\r\n" + EncodeYenc(data, "chunk me", 70)[0] + "after\r\n";
    // A lone "=" and a bare-LF line, so that those are cut too.
    text.insert(text.find("\r\n", text.find("name=")) + 2, "=\r\n");
    // The text in one piece is the yardstick for the cut ones. It is checked on its own first, as
    // otherwise the loops below could agree on a wrong result.
    const TYencRun whole = RunYenc(text);
    ASSERT_EQ(whole.Bytes, data);
    ASSERT_TRUE(whole.Result.Good()) << whole.Result.Reason;
    ASSERT_EQ(whole.LoneEscapes, 1u);
    for (bool plain : {false, true})
        for (bool hold : {false, true})
            for (size_t cut = 0; cut <= text.size(); ++cut) {
                TYencRun r = RunYenc(text, {cut}, plain, hold);
                ASSERT_EQ(r.Bytes, data) << "cut at " << cut << (hold ? ", output held" : "");
                ASSERT_EQ(r.Result.Status, whole.Result.Status) << "cut at " << cut;
                ASSERT_EQ(r.Header.Name, "chunk me");
                ASSERT_EQ(r.LoneEscapes, 1u);
            }
    // A cut before each character but the first hands the text over one character at a time.
    std::vector<size_t> each;
    for (size_t i = 1; i < text.size(); ++i)
        each.push_back(i);
    EXPECT_EQ(RunYenc(text, each).Bytes, data);
}

TEST(YencCodec, HeldOutputWaitsForAFullBlockOrFlush)
{
    // Held, the bytes of small pieces stay until a flush or a full block
    // of them: a 300 kB part comes in a few large calls, the same bytes.
    const std::string small = Random(1000, 3), big = Random(300000, 4);
    for (const std::string* data : {&small, &big}) {
        const std::string text = EncodeYenc(*data, "held", 128)[0];
        std::string got;
        std::size_t calls = 0;
        TYencDecoder d([&](const uint8_t* p, size_t n) {
            got.append(reinterpret_cast<const char*>(p), n);
            ++calls;
        });
        d.SetHoldOutput(true);
        // Pieces of 200 characters are far smaller than a block. substr shortens the last one by
        // itself.
        for (std::size_t at = 0; at < text.size(); at += 200)
            d.Feed(text.substr(at, 200));
        if (data == &small) {
            // The whole text has been fed by now, its =yend line included, and still nothing may
            // have been handed on. Only Flush releases the 1000 bytes.
            EXPECT_EQ(calls, 0u);
            d.Flush();
            EXPECT_EQ(got, *data);
            EXPECT_EQ(d.DecodedSize(), data->size());
        }
        EXPECT_TRUE(d.Finish().Good());
        EXPECT_EQ(got, *data);
        // For the large part this means calls of 100000 bytes on average, since 300000 bytes
        // arrive in three at most. The small part has been handed on by its Flush, and Finish must
        // not deliver those bytes again.
        EXPECT_LE(calls, 3u);
    }
}

TEST(YencCodec, ACrcComputedByTheCallerIsTheOneChecked)
{
    // From the middle of a part on the caller computes the CRC of the bytes
    // handed on: the decoder checks what it is given, right or wrong.
    const std::string data = Random(5000, 5);
    const std::string text = EncodeYenc(data, "crc", 128)[0];
    // The first position after an LF in the second half, so the change to the caller's CRC happens
    // at the start of a line.
    const std::size_t half = text.find('\n', text.size() / 2) + 1;
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right);
        uint32_t mine = 0;
        TYencDecoder d([&](const uint8_t* p, size_t n) {
            // zlib carries on from the value passed in, so the CRC grows with each call and does
            // not depend on how the bytes are divided. The starting value is 0.
            mine = static_cast<uint32_t>(crc32(mine, p, static_cast<uInt>(n)));
        });
        d.Feed(text.substr(0, half));
        const uint32_t before = d.Crc32();
        EXPECT_EQ(before, mine);
        d.SetCrcByCaller(true);
        // Stops short of the =yend line. The CRC that line is checked against has to be set first,
        // and mine is complete only when the last data bytes have reached the callback.
        d.Feed(text.substr(half, text.rfind("=yend") - half));
        // With SetCrcByCaller(true) the decoder's own CRC stands still, while the count of decoded
        // bytes goes on.
        EXPECT_EQ(d.Crc32(), before);
        EXPECT_EQ(d.DecodedSize(), data.size());
        d.SetCrc32(right ? mine : mine ^ 1);
        d.Feed(text.substr(text.rfind("=yend")));
        const TDecodeResult r = d.Finish();
        EXPECT_EQ(r.Good(), right) << r.Reason;
        // The reason must quote the value handed in by the caller, which shows that the decoder
        // did not go back to one of its own.
        if (!right) {
            char given[9];
            std::snprintf(given, sizeof given, "%08x", mine ^ 1);
            EXPECT_NE(r.Reason.find(std::string("CRC-32 of the file is ") + given), std::string::npos) << r.Reason;
        }
    }
}

TEST(YencCodec, KernelsAgreeOnArbitraryText)
{
    // Text rich in "=", CR and LF, decoded by both loops from every offset.
    std::mt19937 g(3);
    // "=" and LF appear twice to make them more frequent. The size less one leaves out the closing
    // NUL. About a third of the text is drawn from here and the rest is arbitrary bytes.
    const char alphabet[] = "==\r\n\nab.\tyz";
    std::string s(4096, 'a');
    for (auto& c : s)
        c = g() % 3 == 0 ? alphabet[g() % (sizeof alphabet - 1)] : static_cast<char>(g());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    std::vector<uint8_t> a(s.size() + 64), b(s.size() + 64);
    // 64 offsets move the start through two whole 32-byte vectors, so each special character meets
    // each place in one. With esc true the text begins in the middle of an escape, as it does when
    // a piece ends in "=".
    for (size_t off = 0; off < 64; ++off)
        for (bool esc : {false, true}) {
            size_t na = 0, nb = 0;
            // Each loop changes its flag and counts in place, so both need their own copies with
            // equal starting values.
            bool ea = esc, eb = esc;
            uint64_t la = 0, lb = 0;
            size_t ta = detail::YencDecodeScalar(p + off, s.size() - off, a.data(), na, ea, la);
            size_t tb = detail::YencDecodeAvx2(p + off, s.size() - off, b.data(), nb, eb, lb);
            ASSERT_EQ(la, lb);
            ASSERT_EQ(ta, tb);
            ASSERT_EQ(na, nb);
            ASSERT_EQ(ea, eb);
            // Only the first na bytes are compared; what a loop may have left in the buffer behind
            // them does not matter.
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), na));
        }
}

TEST(YencCodec, KernelsAgreeOnLinesEndedByLfAlone)
{
    // Data lines as the shown text hands them over (LF alone), of lengths
    // that put their LF at every place of a vector, some beginning with an
    // escape, a CR or a keyword, some ending in a lone "=".
    std::mt19937 g(5);
    // With the LF a line takes 121 to 137 characters. At 128 the LF falls on the same place of a
    // 32-byte vector in each full line, and at the other lengths it moves along from line to line.
    for (size_t len = 120; len <= 136; ++len) {
        std::string s;
        for (int line = 0; line < 40; ++line) {
            std::string l(len, 'a');
            for (auto& c : l) {
                c = static_cast<char>(g());
                // Takes the special characters out of the random text, so that they occur only
                // where the switch below puts them.
                if (c == '=' || c == '\r' || c == '\n')
                    c = 'x';
            }
            // Half of the draws leave the line plain. The keyword case replaces the whole line, so
            // that one is shorter than len and shifts the lines after it.
            switch (g() % 8) {
            case 0: l[0] = '='; break;
            case 1: l = "=yend size=1"; break;
            case 2: l.back() = '='; break;
            case 3: l[0] = '\r'; break;
            default: break;
            }
            s += l + '\n';
        }
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        std::vector<uint8_t> a(s.size() + 64), b(s.size() + 64);
        // The offsets stay below the shortest full length of 120, so when the first line is a full
        // one, decoding starts inside it and still has the other lines ahead.
        for (size_t off = 0; off < 40; ++off) {
            size_t na = 0, nb = 0;
            bool ea = false, eb = false;
            uint64_t la = 0, lb = 0;
            const size_t ta = detail::YencDecodeScalar(p + off, s.size() - off, a.data(), na, ea, la);
            const size_t tb = detail::YencDecodeAvx2(p + off, s.size() - off, b.data(), nb, eb, lb);
            ASSERT_EQ(ta, tb) << "lines of " << len << " from " << off;
            ASSERT_EQ(na, nb) << "lines of " << len << " from " << off;
            ASSERT_EQ(la, lb);
            ASSERT_EQ(ea, eb);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), na));
        }
    }
}

TEST(YencCodec, KeywordLinesParse)
{
    struct Case {
        const char* Line;
        bool Known;
        TYencHeader Want;
    };
    // Builds the expected header from a fresh one and sets only the fields named. The others keep
    // their defaults, so a field that the parser fills by mistake shows up as a difference.
    auto H = [](auto fill) {
        TYencHeader h;
        fill(h);
        return h;
    };
    const Case cases[] = {
        {"=ybegin line=128 size=123456 name=mybinary.dat", true, H([](TYencHeader& h) {
             h.HaveBegin = true, h.Line = 128, h.Size = 123456, h.Name = "mybinary.dat";
         })},
        {"=ybegin part=2 total=5 line=64 size=900 name=My File  (2).rar  \r", true, H([](TYencHeader& h) {
             // The two blanks inside the name are kept, while the blanks and the CR at the end of
             // the line are not.
             h.HaveBegin = true, h.Part = 2, h.Total = 5, h.Line = 64, h.Size = 900, h.Name = "My File  (2).rar";
         })},
        {"=ybegin size=5 name=a b=c line=9", true, H([](TYencHeader& h) {
             h.HaveBegin = true, h.Size = 5, h.Name = "a b=c line=9"; // name takes the rest
         })},
        {"=ybegin  total=3\tsize=12x part=1 name=", true, H([](TYencHeader& h) {
             h.HaveBegin = true, h.Total = 3, h.Part = 1; // size is not a number
         })},
        {"=ypart end=200 begin=101", true, H([](TYencHeader& h) { h.HavePart = true, h.Begin = 101, h.End = 200; })},
        {"=yend crc32=0xABCDEF01 pcrc32=00c0ffee part=2 size=100", true, H([](TYencHeader& h) {
             // The fields may come in any order, and the CRC may carry a "0x". The next case has
             // nine hex digits, which is more than 32 bits, and must leave Crc32 unset rather than
             // cut the value.
             h.HaveEnd = true, h.Crc32 = 0xABCDEF01u, h.PartCrc32 = 0x00C0FFEEu, h.EndPart = 2, h.EndSize = 100;
         })},
        {"=yend size=3 crc32=123456789", true, H([](TYencHeader& h) { h.HaveEnd = true, h.EndSize = 3; })},
        {"=yend", true, H([](TYencHeader& h) { h.HaveEnd = true; })},
        {"=ybeginning size=3", false, {}},
        {"=yfoo bar=1", false, {}},
        {"ybegin size=3", false, {}},
    };
    for (const Case& c : cases) {
        // A new header for each line, so nothing carries over from the case before.
        TYencHeader h;
        ASSERT_EQ(ParseYencKeywordLine(c.Line, h), c.Known) << c.Line;
        const TYencHeader& w = c.Want;
        EXPECT_EQ(h.HaveBegin, w.HaveBegin) << c.Line;
        EXPECT_EQ(h.HavePart, w.HavePart) << c.Line;
        EXPECT_EQ(h.HaveEnd, w.HaveEnd) << c.Line;
        EXPECT_EQ(h.Name, w.Name) << c.Line;
        EXPECT_EQ(h.Line, w.Line) << c.Line;
        EXPECT_EQ(h.Size, w.Size) << c.Line;
        EXPECT_EQ(h.Part, w.Part) << c.Line;
        EXPECT_EQ(h.Total, w.Total) << c.Line;
        EXPECT_EQ(h.Begin, w.Begin) << c.Line;
        EXPECT_EQ(h.End, w.End) << c.Line;
        EXPECT_EQ(h.EndSize, w.EndSize) << c.Line;
        EXPECT_EQ(h.EndPart, w.EndPart) << c.Line;
        EXPECT_EQ(h.PartCrc32, w.PartCrc32) << c.Line;
        EXPECT_EQ(h.Crc32, w.Crc32) << c.Line;
    }
}

TEST(YencCodec, LongKeywordLineKeepsItsStart)
{
    const std::string name(100000, 'n');
    TYencRun r = RunYenc("=ybegin line=128 size=1 name=" + name + "\r\nb\r\n=yend size=1\r\n");
    // "b" is 98 - 42 = 0x38. Exactly one byte means that the part of the keyword line that was not
    // kept has not been decoded as data.
    EXPECT_EQ(r.Bytes, "\x38");
    EXPECT_GT(r.Header.Name.size(), 900u);
    EXPECT_LT(r.Header.Name.size(), 1024u);
    // The sizes agree, but no CRC is given to confirm the bytes.
    EXPECT_EQ(r.Result.Status, TDecodeStatus::Unchecked);
}

// Each case departs from a sound text in one respect, and the reason has to name it. Size is
// checked against both keyword lines: "ab" agrees with its =yend but not with the 3 of =ybegin. In
// a multi-part text size is that of the whole file, so 9 is right for a part holding bytes 1 to 3.
// Without =yend the part is damaged, but without a CRC only unchecked.
TEST(YencCodec, DamageIsReportedWithItsReason)
{
    const std::string abc = "\x37\x38\x39"; // "abc" decoded
    const std::string crc = Hex8(ZCrc(abc));
    const std::string bad = Hex8(ZCrc(abc) ^ 1);
    struct Case {
        std::string Text;
        TDecodeStatus Status;
        const char* Reason;
    } cases[] = {
        {Part("abc\r\n", "=yend size=3 crc32=" + crc + "\r\n"), TDecodeStatus::Good, ""},
        {Part("abc\r\n", "=yend size=3 crc32=" + crc), TDecodeStatus::Good, ""}, // no final line end
        {Part("abc\r\n", "=yend size=3 crc32=" + bad + "\r\n"), TDecodeStatus::Damaged, "crc32 says"},
        {Part("abc\r\n", "=yend size=3 pcrc32=" + bad + "\r\n"), TDecodeStatus::Damaged, "pcrc32 says"},
        {Part("abd\r\n", "=yend size=3 crc32=" + crc + "\r\n"), TDecodeStatus::Damaged, "crc32 says"},
        {Part("abc\r\n", "=yend size=4 crc32=" + crc + "\r\n"), TDecodeStatus::Damaged, "=yend says 4"},
        {Part("ab\r\n", "=yend size=2\r\n"), TDecodeStatus::Damaged, "2 bytes decoded where =ybegin says 3"},
        {Part("abc\r\n", "=yend size=3\r\n"), TDecodeStatus::Unchecked, "no CRC"},
        {Part("abc\r\n", ""), TDecodeStatus::Damaged, "no =yend"},
        {Part("ab", ""), TDecodeStatus::Damaged, "no =yend"},
        {"abc\r\n=yend size=3 crc32=" + crc + "\r\n", TDecodeStatus::Damaged, "no =ybegin"},
        {"=ybegin line=128 name=n\r\nabc\r\n=yend size=3\r\n", TDecodeStatus::Damaged, "gives no size"},
        {"=ybegin part=1 line=128 size=3 name=n\r\nabc\r\n=yend size=3 part=1 pcrc32=" + crc + "\r\n",
         TDecodeStatus::Damaged, "no =ypart"},
        {"=ybegin part=1 line=128 size=3 name=n\r\n=ypart begin=1 end=3\r\nabc\r\n=yend size=3 part=2 pcrc32=" +
             crc + "\r\n",
         TDecodeStatus::Damaged, "=yend is of part 2"},
        {"=ybegin part=1 line=128 size=9 name=n\r\n=ypart begin=1 end=3\r\nabc\r\n=yend size=3 part=1 pcrc32=" +
             crc + "\r\n",
         TDecodeStatus::Good, ""},
        {"=ybegin part=1 line=128 size=9 name=n\r\n=ypart begin=4 end=2\r\nabc\r\n=yend size=3 pcrc32=" + crc +
             "\r\n",
         TDecodeStatus::Damaged, "=ypart"},
        {Part("abc\r\n=ybegin line=128 size=3 name=n\r\n", "=yend size=3 crc32=" + crc + "\r\n"),
         TDecodeStatus::Damaged, "second =ybegin"},
        {Part("abc\r\n", "=yend size=3 crc32=" + crc + "\r\nxyz\r\n=ybegin size=1 name=m\r\n"), TDecodeStatus::Good,
         ""}, // nothing after =yend counts
    };
    for (const Case& c : cases) {
        TYencRun r = RunYenc(c.Text);
        EXPECT_EQ(r.Result.Status, c.Status) << c.Text << ": " << r.Result.Reason;
        EXPECT_NE(r.Result.Reason.find(c.Reason), std::string::npos) << c.Text << ": " << r.Result.Reason;
        // An empty text is found in any reason, so Good needs this further check that there is
        // none.
        if (c.Status == TDecodeStatus::Good) {
            EXPECT_TRUE(r.Result.Reason.empty());
        }
    }
}

TEST(YencCodec, MultiPartFileIsCheckedAsAWhole)
{
    const std::string data = Random(10000, 11);
    // 10000 bytes in parts of 3000 make three full parts and one of 1000.
    const std::vector<std::string> parts = EncodeYenc(data, "big file.bin", 128, 3000);
    ASSERT_EQ(parts.size(), 4u);
    // The blank before "crc32=" matters: without it the search would also find "pcrc32=", which is
    // the CRC of a single part.
    EXPECT_NE(parts[3].find(" crc32=" + Hex8(ZCrc(data))), std::string::npos) << "the last part carries the file's CRC";
    EXPECT_EQ(parts[1].find(" crc32="), std::string::npos);
    EXPECT_NE(parts[1].find("=ypart begin=3001 end=6000\r\n"), std::string::npos);

    // Decodes the parts in the order given and returns the verdict on the whole file. An index may
    // be left out or repeated.
    auto check = [&](const std::vector<size_t>& order) {
        TYencFile file;
        std::string joined(data.size(), '\0');
        for (size_t i : order) {
            TYencRun r = RunYenc(parts[i]);
            EXPECT_TRUE(r.Result.Good()) << r.Result.Reason;
            // Begin counts from 1, so part 2 with begin=3001 goes to offset 3000. The string has
            // its full size from the start, which lets parts arrive in any order.
            joined.replace(*r.Header.Begin - 1, r.Bytes.size(), r.Bytes);
            file.Add(r.Header, r.Result, r.Bytes.size(), r.Crc);
        }
        if (order.size() == parts.size()) {
            EXPECT_EQ(joined, data);
        }
        return file.Check();
    };
    EXPECT_TRUE(check({0, 1, 2, 3}).Good());
    // The order of arrival must not matter, although a file's CRC depends on the order of its
    // bytes.
    EXPECT_TRUE(check({3, 1, 0, 2}).Good());
    TDecodeResult gap = check({0, 2, 3});
    EXPECT_EQ(gap.Status, TDecodeStatus::Damaged);
    EXPECT_NE(gap.Reason.find("bytes 3001 to 6000 are in no part"), std::string::npos) << gap.Reason;
    // Here the gap is at the end, and the part that states the file's CRC is the missing one.
    EXPECT_EQ(check({0, 1, 2}).Status, TDecodeStatus::Damaged);
    // All bytes are there, but a part that comes twice must not pass.
    EXPECT_EQ(check({0, 1, 1, 2, 3}).Status, TDecodeStatus::Damaged);

    // A part whose bytes were swapped keeps its size but not the file's CRC.
    TYencFile file;
    for (size_t i = 0; i < parts.size(); ++i) {
        TYencRun r = RunYenc(parts[i]);
        // Add receives no bytes, only their count and CRC, so the file's CRC has to be put
        // together from those of the parts. Each part's own result stays Good here, and the
        // changed bit can be noticed only in the combined value.
        file.Add(r.Header, r.Result, r.Bytes.size(), i == 2 ? r.Crc ^ 4 : r.Crc);
    }
    EXPECT_NE(file.Check().Reason.find("crc32 says"), std::string::npos);
}

TEST(YencCodec, EncoderRefusesMisuse)
{
    TYencEncoder e([](const char*, size_t) {});
    // A line end inside the name would break the =ybegin line in two. The refusal leaves the
    // encoder ready for the next BeginFile.
    EXPECT_THROW(e.BeginFile("a\r\nb", 1), Exception);
    e.BeginFile("a", 2);
    // Three bytes where two were announced. None of them may count, since "a" and "b" below must
    // fill the file exactly.
    EXPECT_THROW(e.Feed("abc", 3), ERangeError);
    e.Feed("a", 1);
    // One byte is still due. The refused Finish does not close the file, so the missing byte can
    // follow and the second Finish succeeds.
    EXPECT_THROW(e.Finish(), ERangeError);
    e.Feed("b", 1);
    e.Finish();
    EXPECT_THROW(e.BeginPart("a", 10, 1, 2, 8, 5), ERangeError);
}
