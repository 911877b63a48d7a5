/*
 * Checks string lists, the conversion of text to integers, and the ownership of components. Lists
 * are compared by content after splitting, copying and appending; conversions are tried at the
 * edges of their ranges; and a small component that logs its own destruction shows the order in
 * which an owner frees its children.
 */
#include <qxnntp/platform/component.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/stringlist.h>

#include <gtest/gtest.h>

using namespace qx;

// CR, LF and CRLF each end one line, and an end at the very end of the text adds no empty line:
// "\n\n" gives two empty strings, not three.
TEST(StringList, SetTextSplitsAtEveryLineEnd)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
        {"\n\n", {"", ""}},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.SetText(c.text);
        std::vector<std::string> got(l.begin(), l.end());
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

TEST(StringList, AssignCopiesAndIndexErrorsNameTheIndex)
{
    TStringList a{"x", "y"}, b;
    b.Assign(a);
    a.Add("z");
    EXPECT_EQ(b.Count(), 2);
    // Appending a list to itself must add only the two strings present at the start, giving x, y,
    // x, y.
    b.AddStrings(b);
    EXPECT_EQ(b.Text(), "x\r\ny\r\nx\r\ny\r\n");
    try {
        (void)b.Strings(4);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (4)");
    }
    EXPECT_THROW((void)b.Strings(-1), EStringListError);
}

TEST(Convert, StrToIntAcceptsOnlyWhole32BitNumbers)
{
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt("-7"), -7);
    // 2147483648 is one more than the largest 32-bit integer, so the default comes back instead of
    // a wrapped value.
    EXPECT_EQ(StrToIntDef("2147483648", 0), 0);
    EXPECT_EQ(StrToIntDef("12a", -1), -1);
    EXPECT_EQ(StrToIntDef("", 5), 5);
    try {
        StrToInt("ID");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'ID' is not a valid integer value");
    }
}

TEST(Convert, StrToInt64TakesArticleNumbersBeyond32Bits)
{
    EXPECT_EQ(StrToInt64("3000000000"), 3000000000LL);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    // The preset 1 shows that a failed conversion leaves the output untouched.
    int64_t v = 1;
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", v));
    EXPECT_FALSE(TryStrToInt64("30 0", v));
    EXPECT_EQ(v, 1);
    EXPECT_THROW(StrToInt64(""), EConvertError);
}

namespace {
struct Probe : TComponent {
    Probe(TComponent* owner, std::vector<int>& log, int id) : TComponent(owner), Log(log), Id(id) {}
    ~Probe() override { Log.push_back(Id); }
    // A reference, so the vector must outlive each Probe; the test declares it outside the owner's
    // block.
    std::vector<int>& Log;
    int Id;
};
} // namespace

TEST(Component, OwnerFreesChildrenInReverseOrderAndForgetsFreedOnes)
{
    std::vector<int> log;
    {
        TComponent owner(nullptr);
        new Probe(&owner, log, 1);
        auto* two = new Probe(&owner, log, 2);
        new Probe(&owner, log, 3);
        // Logs 2 and must take the child off the owner's list, or the owner would delete it again.
        // The owner then frees 3 before 1.
        delete two;
        EXPECT_EQ(owner.ComponentCount(), 2);
    }
    EXPECT_EQ(log, (std::vector<int>{2, 3, 1}));
}
