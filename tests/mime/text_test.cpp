// Quoted-printable, HTML to text and format=flowed.
#include <qxnntp/mime/qpdecoder.h>
#include <qxnntp/mime/textconvert.h>

#include "qpkernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

using namespace qx::mime;

namespace {

// Feeds the text in pieces of the given size; substr shortens the last one. A chunk of 0 would
// loop forever. Finish brings out what the decoder still holds, such as a last line without a line
// end.
std::string DecodeQP(const std::string& in, std::size_t chunk)
{
    TQPDecoder d;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += chunk)
        d.Feed(std::string_view(in).substr(i, chunk), out);
    d.Finish(out);
    return out;
}

TEST(QuotedPrintable, DecodesAlikeInEveryChunking)
{
    // Blanks at a line's end go, but an encoded one (=20) stays. An "=" without two hex digits is
    // kept as text, unless it ends the line or the input: then it is a soft break and disappears,
    // while blanks before it stay.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf=C3=A9\r\n", "caf\xC3\xA9\r\n"},
        {"soft=\r\nbreak\r\n", "softbreak\r\n"},
        {"soft with blanks after =  \r\nx\n", "soft with blanks after x\n"},
        {"trailing blanks  \t\r\nkept=20\r\n", "trailing blanks\r\nkept \r\n"},
        {"lower =c3=a9 case\n", "lower \xC3\xA9 case\n"},
        {"bad =G1 and =\x01 and = end=\n", "bad =G1 and =\x01 and = end"},
        {"no line end =41", "no line end A"},
        {"equals at the very end =", "equals at the very end "},
    };
    // The sizes from one byte to the whole text move the cuts through escapes and line ends.
    // Pieces of 4 split the first case into "caf=", "C3=A" and "9\r\n", so the decoder has to
    // carry an open escape over.
    for (const Case& c : cases)
        for (std::size_t chunk = 1; chunk <= c.in.size(); ++chunk)
            EXPECT_EQ(DecodeQP(c.in, chunk), c.out) << c.in << " in chunks of " << chunk;
}

TEST(QuotedPrintable, AnEscapeAtEveryPlaceOfALongLine)
{
    // Lines are taken sixteen bytes at a time: an escape, a broken one or
    // one cut short by the line end, before, across and after each block
    // edge, and between two others.
    struct Form {
        std::string in, out;
    } forms[] = {{"=C3", "\xC3"}, {"=G1", "=G1"}, {"==41", "=A"}, {"=4", "=4"}};
    // With at = 15 the form "=C3" fills offsets 15 to 17, across the first block edge; going up to
    // 40 passes the edge at 32 as well.
    for (const Form& f : forms)
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string before(at, 'a'), after(40 - at, 'z');
            EXPECT_EQ(DecodeQP(before + f.in + after + "\r\n", 1 << 20), before + f.out + after + "\r\n")
                << f.in << " at " << at;
            // At the line's very end (the last form then stays as it is).
            EXPECT_EQ(DecodeQP(before + f.in + "\n", 1 << 20), before + f.out + "\n") << f.in << " ending at " << at;
            // A broken escape must not swallow the start of the next one: "=41=4=42" has to give
            // "A=4B".
            EXPECT_EQ(DecodeQP(before + "=41" + f.in + "=42" + after + "\n", 1 << 20),
                      before + "A" + f.out + "B" + after + "\n")
                << f.in << " between two at " << at;
        }
}

TEST(QuotedPrintable, TheVectorLoopDecodesAsThePlainOne)
{
    // The check has to come before the first call of QPDecodeAvx2, whose instructions a processor
    // without AVX2 cannot run.
    if (!qx::mime::detail::QPHaveAvx2())
        GTEST_SKIP() << "no AVX2 here";
    // Text dense with "=", hex digits of both cases and bytes next to them
    // in the code table, at every length around the loop's steps.
    const std::string alphabet = std::string("=0123456789abcdefABCDEF/:@G`gz \t\xff", 33) + '\0';
    // The fixed seed gives the same lines in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> plain(400), vector(400);
    for (int round = 0; round < 40; ++round)
        for (std::size_t n = 0; n <= 200; ++n) {
            std::string line(n, ' ');
            for (auto& c : line)
                c = alphabet[rng() % alphabet.size()];
            const auto* s = reinterpret_cast<const uint8_t*>(line.data());
            const std::size_t a = qx::mime::detail::QPDecodeScalar(s, n, plain.data());
            // Read from a copy, and in place with what follows the line
            // readable (text that must count for nothing).
            const std::size_t b = qx::mime::detail::QPDecodeAvx2(s, n, n, vector.data());
            ASSERT_EQ(std::string(vector.begin(), vector.begin() + b), std::string(plain.begin(), plain.begin() + a))
                << "line \"" << line << "\"";
            // A line ending in "=" is now followed by "41". If the loop looked past n for its
            // digits, it would produce an "A" that the plain decoder does not.
            const std::string more = line + "41=41=4" + std::string(40, 'A');
            const std::size_t c = qx::mime::detail::QPDecodeAvx2(reinterpret_cast<const uint8_t*>(more.data()), n,
                                                                 more.size(), vector.data());
            ASSERT_EQ(std::string(vector.begin(), vector.begin() + c), std::string(plain.begin(), plain.begin() + a))
                << "line \"" << line << "\" read in place";
        }
}

TEST(QuotedPrintable, ManyLinesTogetherDecodeAsEachAlone)
{
    // Text of many lines, dense with escapes, soft breaks, blanks, CR and
    // LF at every place: fed whole (its lines go through the decoder
    // together) it must give what the rules give line by line.
    auto byRules = [](const std::string& in) {
        std::string out;
        std::size_t at = 0;
        while (at < in.size()) {
            // The text has to end in LF. Without one, find returns npos, at wraps round to 0 and
            // the loop starts over without end.
            const std::size_t lf = in.find('\n', at);
            std::string line = in.substr(at, lf - at), end = "\n";
            at = lf + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                end = "\r\n";
            }
            // The order matters: CR first, then blanks, then the test for "=". So "x=  \r\n" is a
            // soft break, while in "a =\r\n" the blank before the "=" is kept.
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            const bool soft = !line.empty() && line.back() == '=';
            if (soft)
                line.pop_back();
            // The spare bytes also give an empty line a real buffer to pass.
            std::vector<uint8_t> d(line.size() + 16);
            const std::size_t n =
                qx::mime::detail::QPDecodeScalar(reinterpret_cast<const uint8_t*>(line.data()), line.size(), d.data());
            out.append(reinterpret_cast<const char*>(d.data()), n);
            if (!soft)
                out += end;
        }
        return out;
    };
    // Repeated characters weight the draw: "=" comes up 5 times in 39. CR and LF are in it too, so
    // one generated line may fall into several.
    const std::string alphabet = std::string("=====0123456789abcdefABCDEFGz   \t\r\r\n\n\xff", 38) + '\0';
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string in;
        while (in.size() < 2000) {
            std::string line(rng() % 120, ' ');
            for (auto& c : line)
                c = alphabet[rng() % alphabet.size()];
            in += line + (rng() % 2 ? "\r\n" : "\n");
        }
        const std::string want = byRules(in);
        ASSERT_EQ(DecodeQP(in, in.size()), want) << "text \"" << in << "\"";
        // With at least 2000 bytes, pieces of 777 make three or more, and their edges fall inside
        // lines, which the decoder must complete from the next piece.
        ASSERT_EQ(DecodeQP(in, 777), want) << "text \"" << in << "\" in pieces";
    }
}

TEST(QuotedPrintable, AHugeLineIsDecodedWithoutBeingHeldWhole)
{
    std::string in, out;
    for (int i = 0; i < 100000; ++i)
        in += "=41b";
    for (int i = 0; i < 100000; ++i)
        out += "Ab";
    // 4093 and 70001 both leave a remainder of 1 when divided by 4, so the cut moves on by one
    // byte within "=41b" from piece to piece and reaches each place in it.
    EXPECT_EQ(DecodeQP(in + "\n", 4093), out + "\n");
    EXPECT_EQ(DecodeQP(in + "\n", 70001), out + "\n");
}

TEST(HtmlToText, RemovesMarkupAndDecodesEntities)
{
    // Title, comment and script vanish with their contents, and the "<p>" inside the script string
    // opens nothing. Two paragraphs are parted by an empty line, a div or br just by a new line.
    // An unknown entity stays as written.
    EXPECT_EQ(HtmlToText("<html><head><title>x</title></head><body><p>One &amp; <b>two</b>\n  three</p>"
                         "<!-- <p>hidden</p> --><script>var a = '<p>';</script><p>&lt;&#233;&#xE9;&eacute;&nbsp;"
                         "&unknown; &copy;</p><div>a<br/>b</div></body></html>"),
              (std::vector<std::string>{"One & two three", "", "<\xC3\xA9\xC3\xA9\xC3\xA9 &unknown; \xC2\xA9", "a",
                                        "b"}));
    EXPECT_EQ(HtmlToText("plain <unclosed"), std::vector<std::string>{"plain"});
    // Zero and 0x110000, one past the last Unicode code point, both turn into U+FFFD.
    EXPECT_EQ(HtmlToText("&#0; &#x110000;"), std::vector<std::string>{"\xEF\xBF\xBD \xEF\xBF\xBD"});
}

TEST(JoinFlowed, JoinsSoftBreaksPerQuoteDepth)
{
    const std::vector<std::string> in{"This is ", "one paragraph.", ">> quoted ", ">> too", "> depth ",
                                      "back at zero", " stuffed", "-- ", "sig"};
    // A trailing blank joins a line to the next one of the same quote depth, so "> depth " stays
    // open before an unquoted line. A leading stuffing blank is removed. The signature line "-- "
    // ends in a blank too but is not joined.
    EXPECT_EQ(JoinFlowed(in, false),
              (std::vector<std::string>{"This is one paragraph.", ">> quoted too", "> depth ", "back at zero",
                                        "stuffed", "-- ", "sig"}));
    // With true the blank that marks the soft break is deleted in joining; with false it stays as
    // the space between words.
    EXPECT_EQ(JoinFlowed({"con ", "tinued"}, true), std::vector<std::string>{"continued"});
    EXPECT_EQ(JoinFlowed({"open at the end "}, false), std::vector<std::string>{"open at the end "});
}

} // namespace
