#include <qxnntp/reader/casefold.h>

#include <gtest/gtest.h>

#include <string>

using namespace qx;

namespace {

struct TFoldCase {
    const char* Text;
    const char* Folded;
};

class Folding : public testing::TestWithParam<TFoldCase> {};

TEST_P(Folding, FoldsToSmallLetters)
{
    EXPECT_EQ(FoldCase(GetParam().Text), GetParam().Folded) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(Table, Folding, testing::Values(
    TFoldCase{"Hello, World 123 [@`{]", "hello, world 123 [@`{]"},
    TFoldCase{"ÀÉÎÕÜ Ý Þ × ß ÿ", "àéîõü ý þ × ß ÿ"},
    TFoldCase{"ĀĂĄĆČĎĘĞĲĹŁŃŇŊŒŠŸŹŽ", "āăąćčďęğĳĺłńňŋœšÿźž"},
    TFoldCase{"ǅǄǈǋ ǍǞȘȚ", "ǆǆǉǌ ǎǟșț"},
    TFoldCase{"İıſµẞ", "iısμß"},
    TFoldCase{"ΑΒΓΔ ΣΊΣΥΦΟΣ ΆΈΉΊΌΎΏ Ϊ", "αβγδ σίσυφοσ άέήίόύώ ϊ"},
    TFoldCase{"ὈΔΥΣΣΕΎΣ ς", "Ὀδυσσεύσ σ"},
    TFoldCase{"ПРИВЕТ Ёж ЄЇЎ Ґ Ӂ Ӑ Ӏ", "привет ёж єїў ґ ӂ ӑ ӏ"},
    TFoldCase{"ԱՐԵՎ", "արեվ"},
    TFoldCase{"ḂẞỲ ＡＢＣ", "ḃßỳ ａｂｃ"},
    TFoldCase{"日本語 😀", "日本語 😀"}));

// Bytes that are no UTF-8 are read as Latin-1, so old 8-bit articles fold
// like their UTF-8 spelling.
INSTANTIATE_TEST_SUITE_P(NotUtf8, Folding, testing::Values(
    TFoldCase{"M\xDC""LLER", "müller"},
    TFoldCase{"\xC4\xD6\xDC", "äöü"},
    TFoldCase{"\xC3", "ã"},                   // cut short
    TFoldCase{"\xC0\x80", "à\xC2\x80"},       // overlong NUL
    TFoldCase{"\xED\xA0\x80", "í\xC2\xA0\xC2\x80"}, // a surrogate
    TFoldCase{"\x80", "\xC2\x80"}));

TEST(FoldCodePoint, LeavesUncoveredScriptsAlone)
{
    EXPECT_EQ(FoldCodePoint(U'Ⴀ'), U'Ⴀ');    // Georgian capital
    EXPECT_EQ(FoldCodePoint(U'Ꭰ'), U'Ꭰ');    // Cherokee
    EXPECT_EQ(FoldCodePoint(0x10FFFF), 0x10FFFFu);
    EXPECT_EQ(FoldCodePoint(0x3A2), 0x3A2u); // the unassigned gap among the Greek capitals
}

} // namespace
