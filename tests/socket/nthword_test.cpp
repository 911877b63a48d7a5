/*
 * Checks two ways of picking the Nth delimited field, counted from 1, with an empty result for a
 * number out of range and at most 255 bytes returned. NthWord looks only at the first 255 bytes of
 * its text. NthWordOfText reads a C string of any length and counts the terminating zero as part
 * of the last field.
 */
#include <qxnntp/socket/nthword.h>

#include <gtest/gtest.h>

#include <string>

using namespace qx;

using namespace std::string_literals;

struct WordCase {
    std::string Text;
    char Delimiter;
    int N;
    std::string Expected;
};

TEST(NthWord, SplitsAtEveryDelimiter)
{
    const std::string reply = "211 5 1 5 misc.test\r\n";
    const WordCase cases[] = {
        {reply, ' ', 1, "211"},
        {reply, ' ', 2, "5"},
        {reply, ' ', 5, "misc.test\r\n"}, // the last field keeps the line end
        {reply, ' ', 6, ""},
        {reply, ' ', 0, ""},
        {reply, ' ', -1, ""},
        {"a  b", ' ', 1, "a"},
        {"a  b", ' ', 2, ""}, // runs are not merged
        {"a  b", ' ', 3, "b"},
        {" x", ' ', 1, ""},
        {" x", ' ', 2, "x"},
        {"", ' ', 1, ""},
        {"abc", ' ', 1, "abc"},
        {"a\tb\t", '\t', 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NthWord(c.Text, c.Delimiter, c.N), c.Expected) << '"' << c.Text << "\" n=" << c.N;
}

TEST(NthWord, KeepsAtMost255Bytes)
{
    const std::string longField(300, 'x');
    EXPECT_EQ(NthWord(longField, ' ', 1), std::string(255, 'x'));
    // Only the first 255 bytes of the text take part.
    EXPECT_EQ(NthWord(std::string(254, 'a') + " bcd", ' ', 2), "");
    // 253 letters and the space make 254 bytes, so "b" is byte 255 and "cd" falls outside. With
    // 254 letters the space itself is byte 255 and nothing is left for field 2.
    EXPECT_EQ(NthWord(std::string(253, 'a') + " bcd", ' ', 2), "b");
}

TEST(NthWordOfText, TheTerminatorEndsTheLastField)
{
    // The s suffix keeps the trailing zero in the expected string; a plain literal would be cut at
    // it.
    const WordCase cases[] = {
        {"1\tx", '\t', 1, "1"},
        {"1\tx", '\t', 2, "x\0"s},
        {"1\tx", '\t', 3, ""},
        {"a\tb", '\t', 2, "b\0"s},
        {"", '\t', 1, "\0"s},
        {"", '\t', 2, ""},
        {"a\t", '\t', 2, "\0"s},
        {"a\t\tc", '\t', 2, ""},
        {"x\r\n", '\t', 1, "x\r\n\0"s},
        {"a\tb", '\t', 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NthWordOfText(c.Text.c_str(), c.Delimiter, c.N), c.Expected) << '"' << c.Text << "\" n=" << c.N;
}

TEST(NthWordOfText, ReadsTextsOfAnyLength)
{
    // An overview line is longer than a short text; its later fields count.
    const std::string line = std::string(1000, 'a') + "\tsecond\t" + std::string(300, 'z');
    EXPECT_EQ(NthWordOfText(line.c_str(), '\t', 2), "second");
    EXPECT_EQ(NthWordOfText(line.c_str(), '\t', 1), std::string(255, 'a'));
    // The field is 300 bytes plus the terminator, so the cut at 255 also drops the zero.
    EXPECT_EQ(NthWordOfText(line.c_str(), '\t', 3), std::string(255, 'z'));
}
