/*
 * Checks TArticleSet, a set of article numbers shown as ordered ranges, in three ways: a table of
 * texts goes through Parse and back through ToString, a long run of Add and Remove is compared
 * with a std::set, and a last test works at the top of int64_t. The table also holds Parse to
 * replacing what the set had before, and to leaving it empty when the text is refused.
 */
#include <qxnntp/reader/articleset.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

using namespace qx;

namespace {

struct TParseCase {
    const char* Text;
    bool Ok;
    const char* Normalised;
};

class ArticleSetParse : public testing::TestWithParam<TParseCase> {};

TEST_P(ArticleSetParse, ReadsWhatReadersWrite)
{
    TArticleSet set;
    set.Add(500, 600); // must not survive
    ASSERT_EQ(TArticleSet::Parse(GetParam().Text, set), GetParam().Ok) << GetParam().Text;
    EXPECT_EQ(set.ToString(), GetParam().Normalised) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleSetParse, testing::Values(
    TParseCase{"", true, ""},
    TParseCase{"1-20,25,30-31", true, "1-20,25,30-31"},
    TParseCase{" 1-20, 25 ,30 - 31 ", true, "1-20,25,30-31"},
    TParseCase{"1-20,25,", true, "1-20,25"},
    TParseCase{",,1,,2,", true, "1-2"},
    TParseCase{"0", true, "0"},
    TParseCase{"0,1-5", true, "0-5"},
    TParseCase{"30-31,25,1-20", true, "1-20,25,30-31"},
    TParseCase{"20-1", true, "1-20"},
    TParseCase{"1-10,5-15,14,16", true, "1-16"},
    TParseCase{"1-10,11-20", true, "1-20"},
    TParseCase{"7,7,7", true, "7"},
    TParseCase{"9223372036854775807", true, "9223372036854775807"},
    TParseCase{"4294967296-4294967300", true, "4294967296-4294967300"},
    TParseCase{"9223372036854775808", false, ""},
    TParseCase{"1-", false, ""},
    TParseCase{"-5", false, ""},
    TParseCase{"1-2-3", false, ""},
    TParseCase{"1 2", false, ""},
    TParseCase{"1,x", false, ""},
    TParseCase{"+5", false, ""}));

// Add and Remove against a plain set of numbers, over a small window where
// every edge case (touching, overlapping, inside, around) occurs.
TEST(ArticleSet, AddAndRemoveAgreeWithAPlainSet)
{
    TArticleSet set;
    std::set<int64_t> model;
    // The fixed seed makes a failing step repeatable. It must not be zero, because the shifts and
    // xors below would then give zero for ever.
    uint64_t x = 12345;
    for (int step = 0; step < 3000; ++step) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // lo is 0 to 59 and hi is lo - 1 to lo + 6, so some draws are empty ranges such as 10 to
        // 9, which must change nothing. The highest number reached is 65, inside the window
        // checked below.
        int64_t lo = static_cast<int64_t>(x % 60), hi = lo + static_cast<int64_t>((x >> 8) % 8) - 1;
        const bool add = (x >> 20) % 3 != 0;
        if (add)
            set.Add(lo, hi);
        else
            set.Remove(lo, hi);
        for (int64_t n = lo; n <= hi; ++n)
            add ? (void)model.insert(n) : (void)model.erase(n);

        ASSERT_EQ(set.Count(), model.size());
        for (int64_t n = -1; n <= 70; ++n)
            ASSERT_EQ(set.Contains(n), model.count(n) == 1) << n << " after step " << step;
        // Neighbours need a gap of at least one number: 1-3 beside 4-6 fails, as 3 + 1 is not
        // below 4.
        const auto& r = set.Ranges();
        for (size_t i = 0; i + 1 < r.size(); ++i)
            ASSERT_LT(r[i].second + 1, r[i + 1].first) << "ranges not merged: " << set.ToString();
    }
}

TEST(ArticleSet, Limits)
{
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    TArticleSet set;
    set.Add(Max - 1, Max);
    // Ends right below the range already there, so the two must join into one.
    set.Add(1, Max - 2);
    EXPECT_EQ(set.ToString(), "1-9223372036854775807");
    set.Remove(5000000000, Max);
    EXPECT_EQ(set.ToString(), "1-4999999999");
    EXPECT_TRUE(set.Contains(4999999999));
    EXPECT_FALSE(set.Contains(5000000000));
    set.Add(10, 5); // high below low: nothing
    set.Remove(10, 5);
    EXPECT_EQ(set.Count(), 4999999999u);
}

} // namespace
