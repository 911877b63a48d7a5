// Header fields, parameters, encoded words and charsets of the MIME layer.
#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>

#include <gtest/gtest.h>

using namespace qx::mime;

namespace {

TEST(HeaderBlock, UnfoldsContinuationLinesAndFindsNamesInAnyCase)
{
    THeaderBlock h;
    // A line that starts with a blank or tab continues the field before it. The break goes and the
    // blanks stay, so "two " and "  words" join with three blanks between them, while the blanks
    // after the colon are dropped. The line without a colon must not end up in the subject.
    for (const char* line : {"Content-Type: multipart/mixed;", "\tboundary=\"=_qx\"", "SUBJECT:  two ", "  words",
                             "no colon here", "Content-Type: text/plain"})
        h.AddLine(line);
    ASSERT_NE(h.Find("content-type"), nullptr);
    // The later Content-Type line neither replaces the first value nor adds to it.
    EXPECT_EQ(*h.Find("CONTENT-TYPE"), "multipart/mixed;\tboundary=\"=_qx\""); // the first one
    EXPECT_EQ(*h.Find("subject"), "two   words");
    EXPECT_EQ(h.Find("From"), nullptr);
    // This form takes the lines of a whole article. The continuation is joined, and the blank line
    // and the Subject line after it leave the result unchanged.
    EXPECT_EQ(FieldValue({"Subject: a", " b", "", "Subject: body"}, "subject"), "a b");
}

// The lead is the value before the first semicolon, expected in lower case. The parameters are
// pairs of a lower-case name and a decoded UTF-8 value.
struct ParamCase {
    const char* name;
    std::string value;
    std::string lead;
    std::vector<std::pair<std::string, std::string>> params;
};

// Keeps a failure message down to the name of the case; without it GoogleTest would dump the raw
// bytes of the struct.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ParamTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParamTest, Parses)
{
    const TFieldValue v = ParseFieldValue(GetParam().value);
    EXPECT_EQ(v.Value, GetParam().lead);
    // The pairs are compared as a list, so the order in which the parser returns them is checked
    // too.
    EXPECT_EQ(v.Params, GetParam().params);
}

// In a quoted value a backslash before a quote is undone but one before another letter stays,
// which keeps Windows paths whole. Numbered pieces are joined by number, not by place:
// filename*1="b.txt" before filename*0="a" gives "ab.txt" and beats the plain filename. In a mixed
// value only the starred piece is percent-decoded, so Gr%FC in iso-8859-1 joins "sse (final).txt"
// as it stands. A name without "=" and a "=" without a name are dropped, while "charset=" is kept
// with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Values, ParamTest,
    ::testing::Values(
        ParamCase{"QuotedAndBare", "text/plain; charset=\"utf-8\"; format=flowed", "text/plain",
                  {{"charset", "utf-8"}, {"format", "flowed"}}},
        ParamCase{"UpperCaseNamesAndType", "MULTIPART/MIXED; BOUNDARY=\"XyZ\"", "multipart/mixed", {{"boundary", "XyZ"}}},
        ParamCase{"Comments", "text/plain (plain text); (a comment) charset=us-ascii (ascii)", "text/plain",
                  {{"charset", "us-ascii"}}},
        ParamCase{"SemicolonInsideQuotes", "attachment; filename=\"a;b.txt\"; size=3", "attachment",
                  {{"filename", "a;b.txt"}, {"size", "3"}}},
        ParamCase{"EscapedQuoteAndWindowsPath", "attachment; filename=\"say \\\"hi\\\" c:\\dir\\x.txt\"", "attachment",
                  {{"filename", "say \"hi\" c:\\dir\\x.txt"}}},
        ParamCase{"UnclosedQuote", "attachment; filename=\"open.txt", "attachment", {{"filename", "open.txt"}}},
        ParamCase{"Rfc2231Extended", "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "attachment",
                  {{"filename", "\xE2\x82\xAC rates.txt"}}},
        ParamCase{"Rfc2231ContinuationsMixed",
                  "attachment; filename*0*=iso-8859-1'de'Gr%FC; filename*1=\"sse (final).txt\"", "attachment",
                  {{"filename", "Gr\xC3\xBCsse (final).txt"}}},
        ParamCase{"Rfc2231OutOfOrderAndExtendedWins",
                  "attachment; filename=\"fallback.txt\"; filename*1=\"b.txt\"; filename*0=\"a\"", "attachment",
                  {{"filename", "ab.txt"}}},
        ParamCase{"EmptyAndNoValue", ";; name; =x; charset=", "", {{"charset", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The input is a raw header value and the output its UTF-8 text. Values that cannot be decoded are
// listed with the output equal to the input.
struct WordCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class EncodedWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(EncodedWordTest, DecodesToUtf8) { EXPECT_EQ(DecodeHeaderText(GetParam().in), GetParam().out); }

// Blanks between two encoded words vanish, but plain text between them keeps its blanks. The bytes
// of neighbouring words are joined before the charset is applied: w4== gives C3 and pA== gives A4,
// and only together are they one character. In Q encoding an underscore is a blank, so =80_5 in
// windows-1252 is a euro sign, a blank and 5. Words with an unknown encoding letter or bad base64
// stay as written, with the blanks around them. Raw 8-bit bytes that are not UTF-8 are read as
// Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Words, EncodedWordTest,
    ::testing::Values(
        WordCase{"Plain", "Hello there", "Hello there"},
        WordCase{"QLatin1", "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <j@x>", "J\xC3\xB6rg M\xC3\xBCller <j@x>"},
        WordCase{"BLowerCaseLetter", "=?utf-8?b?w5xiZXI=?=", "\xC3\x9C" "ber"},
        WordCase{"AdjacentWordsJoinAcrossBlanks", "=?UTF-8?Q?a?= \r\n =?UTF-8?Q?b?=", "ab"},
        WordCase{"CharacterSplitAcrossWords", "=?UTF-8?B?w4==?= =?UTF-8?B?pA==?=", "\xC3\xA4"},
        WordCase{"TextBetweenWordsStays", "=?UTF-8?Q?a?= and =?UTF-8?Q?b?=", "a and b"},
        WordCase{"InQuotedDisplayName", "\"=?UTF-8?Q?Ren=C3=A9?=\" <r@x>", "\"Ren\xC3\xA9\" <r@x>"},
        WordCase{"Windows1252Word", "=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
        WordCase{"Koi8rWord", "=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        WordCase{"LanguageSuffix", "=?UTF-8*de?Q?gr=C3=BC=C3=9F?=", "gr\xC3\xBC\xC3\x9F"},
        WordCase{"MalformedStays", "=?UTF-8?X?abc?= =?UTF-8?B?###?= =?broken", "=?UTF-8?X?abc?= =?UTF-8?B?###?= =?broken"},
        WordCase{"RawLatin1", "Caf\xE9", "Caf\xC3\xA9"},
        WordCase{"UnknownCharset", "=?x-unknown?Q?caf=C3=A9?=", "caf\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeHeaderText, AsciiStaysAndOtherTextRoundTripsInShortWords)
{
    EXPECT_EQ(EncodeHeaderText("Plain subject"), "Plain subject");
    const std::string subject = "Re: \xC3\x9C" "ber das Wetter in M\xC3\xBCnchen";
    const std::string encoded = EncodeHeaderText(subject);
    // The ASCII start must stay outside the encoded words, so that the reply prefix can still be
    // read without decoding.
    EXPECT_EQ(encoded.compare(0, 4, "Re: "), 0) << encoded;
    EXPECT_EQ(DecodeHeaderText(encoded), subject);
    // A long value: every word at most 75 characters, whole characters in
    // each, and it reads back the same.
    std::string longValue;
    // Forty pairs of a three-byte and a two-byte character make 200 bytes. Base64 alone would need
    // 268 characters for them, so one word of 75 cannot hold the value and it has to be split.
    for (int i = 0; i < 40; ++i)
        longValue += "\xE2\x82\xAC\xC3\xA4";
    const std::string e = EncodeHeaderText(longValue);
    std::size_t start = 0;
    while (start < e.size()) {
        // The words are separated by a folded line break of CR, LF and blank. Those three
        // characters are the 3 added below to reach the next word.
        std::size_t end = e.find("\r\n ", start);
        const std::string word = e.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_TRUE(IsAscii(word));
        start = end == std::string::npos ? e.size() : end + 3;
    }
    // Decoding must drop the folds between the words again, or blanks would appear inside the
    // value.
    EXPECT_EQ(DecodeHeaderText(e), longValue);
    // Something that only looks like an encoded word is encoded as well.
    EXPECT_EQ(DecodeHeaderText(EncodeHeaderText("=?UTF-8?Q?x?=")), "=?UTF-8?Q?x?=");
}

// The input holds raw bytes in the labelled charset. The label may be empty or unknown, and a
// conversion still has to give some UTF-8 text.
struct CharsetCase {
    const char* name;
    std::string charset;
    std::string in;
    std::string out;
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTest, ConvertsToUtf8) { EXPECT_EQ(ToUtf8(GetParam().in, GetParam().charset), GetParam().out); }

// A label is not taken at its word. Bytes 0x80 to 0x9F under a Latin-1 or ASCII label are read as
// windows-1252, so 0x93 becomes a left double quote, but bytes under an ASCII label that form
// valid UTF-8 are kept. Bytes labelled UTF-8 that are not valid fall back to single bytes as well.
// The overlong pair C0 AF must not pass as a slash and comes out as two characters. An invalid
// byte in an iconv charset becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Labels, CharsetTest,
    ::testing::Values(
        CharsetCase{"Latin1", "ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        CharsetCase{"Latin1UsingC1IsWindows1252", "iso-8859-1", "\x93hi\x94 \x80", "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC"},
        CharsetCase{"AsciiLabelWith8BitIsWindows1252", "US-ASCII", "\x96 dash", "\xE2\x80\x93 dash"},
        CharsetCase{"AsciiLabelThatIsUtf8", "us-ascii", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        CharsetCase{"Windows1252Undefined", "windows-1252", "\x81", "\xC2\x81"},
        CharsetCase{"Utf8Valid", "UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        CharsetCase{"Utf8InvalidBytesAsWindows1252", "utf-8", "a\xE9z", "a\xC3\xA9z"},
        CharsetCase{"NoLabelValidUtf8", "", "\xC3\xA9", "\xC3\xA9"},
        CharsetCase{"NoLabelNotUtf8", "", "\xE9", "\xC3\xA9"},
        CharsetCase{"OverlongIsNotUtf8", "", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        CharsetCase{"Latin15ThroughIconv", "ISO-8859-15", "\xA4", "\xE2\x82\xAC"},
        CharsetCase{"ShiftJisThroughIconv", "Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},
        CharsetCase{"IconvInvalidByteIsReplaced", "ISO-2022-JP", "\x1B$B\xFF", "\xEF\xBF\xBD"},
        CharsetCase{"UnknownLabel", "x-no-such", "\xE9", "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 7-bit test reads eight bytes at a time: an 8-bit byte or an "=?" is
// found at every position of every length, whatever the alignment, and a
// value called plain decodes to itself.
TEST(PlainHeaderText, FindsEightBitBytesAndEncodedWordStartsAtEveryPosition)
{
    // The text is 42 bytes long and holds neither an 8-bit byte nor "=?", so each failure below
    // comes from the one change made to it.
    const std::string text = "Re: a subject of some forty bytes or so ok";
    // Eight offsets put the start of the view at each alignment within an eight-byte word,
    // wherever the string itself lies in memory.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        // Length 0 is included, so an empty value has to count as plain. Lengths that are not a
        // multiple of eight exercise the bytes left over after the last full word.
        for (std::size_t length = 0; length + offset <= text.size(); ++length) {
            const std::string_view plain = std::string_view(text).substr(offset, length);
            EXPECT_TRUE(IsAscii(plain)) << offset << "+" << length;
            EXPECT_TRUE(IsPlainHeaderText(plain)) << offset << "+" << length;
            EXPECT_EQ(DecodeHeaderText(plain), plain);
            for (std::size_t at = 0; at < length; ++at) {
                // Changed in place, so that the view starts as unaligned as before.
                std::string eight = text;
                // The index is absolute, so the changed byte is at position "at" of the view. 0xE9
                // has its top bit set, which is what the 7-bit test looks for.
                eight[offset + at] = '\xE9';
                const std::string_view e = std::string_view(eight).substr(offset, length);
                EXPECT_FALSE(IsAscii(e)) << offset << "+" << length << " at " << at;
                EXPECT_FALSE(IsPlainHeaderText(e)) << offset << "+" << length << " at " << at;
                // The pair needs two bytes, so the last position is left out. With "at" equal to 7
                // the "=" ends one group of eight bytes and the "?" starts the next, a case that a
                // search within single groups would miss.
                if (at + 1 < length) {
                    std::string word = text;
                    word[offset + at] = '=';
                    word[offset + at + 1] = '?';
                    const std::string_view w = std::string_view(word).substr(offset, length);
                    // The pair is still 7-bit, which shows that the two checks differ: ASCII alone
                    // does not make a value plain.
                    EXPECT_TRUE(IsAscii(w));
                    EXPECT_FALSE(IsPlainHeaderText(w)) << w;
                }
            }
        }
    }
    // A lone "=" or "?" is plain text, and a 0x7F byte is still 7-bit.
    EXPECT_TRUE(IsPlainHeaderText("a = b? c =\x7F?"));
    // The pair alone decides, even at the very end of the value with no encoded word after it.
    EXPECT_FALSE(IsPlainHeaderText("price=?"));
}

} // namespace
