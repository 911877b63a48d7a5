/*
 * Keeps a set of 64-bit numbers as a list of closed intervals. FRanges stays sorted, and its
 * intervals neither overlap nor touch; Contains, Add and Remove depend on that, as they
 * binary-search the upper ends. Parse builds the list in one go by sorting and merging, Add and
 * Remove splice changes into it, and ToString writes it in the notation that Parse reads.
 */
#include <qxnntp/reader/articleset.h>

#include <algorithm>
#include <limits>

namespace qx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a decimal number at Text[i...]; false where there is none or it
// does not fit 63 bits.
bool ReadNumber(std::string_view Text, size_t& i, int64_t& Value)
{
    const size_t start = i;
    Value = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') {
        const int digit = Text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. The value
        // 922337203685477580 still accepts a digit 7 but refuses an 8.
        if (Value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        Value = Value * 10 + digit;
        ++i;
    }
    return i > start;
}

void SkipSpace(std::string_view Text, size_t& i)
{
    while (i < Text.size() && IsSpace(Text[i]))
        ++i;
}

} // namespace

bool TArticleSet::Parse(std::string_view Text, TArticleSet& Set)
{
    // Cleared first, so a text that is refused leaves the set empty; new intervals reach it only
    // after the whole text has been read.
    Set.FRanges.clear();
    std::vector<TRange> ranges;
    size_t i = 0;
    for (;;) {
        SkipSpace(Text, i);
        if (i == Text.size())
            break;
        // Empty items are passed over, so "1,,3" and a trailing comma are accepted.
        if (Text[i] == ',') {
            ++i;
            continue;
        }
        int64_t lo = 0, hi = 0;
        if (!ReadNumber(Text, i, lo))
            return false;
        hi = lo;
        SkipSpace(Text, i);
        if (i < Text.size() && Text[i] == '-') {
            ++i;
            SkipSpace(Text, i);
            if (!ReadNumber(Text, i, hi))
                return false;
            SkipSpace(Text, i);
        }
        if (i < Text.size() && Text[i] != ',')
            return false;
        ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
    }
    // Sorted once, then merged where intervals overlap or touch.
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
        // The subtraction cannot overflow, as the numbers read here are never negative. "1-3,4"
        // becomes 1-4, while "1-3,5" stays two intervals.
        if (!Set.FRanges.empty() && r.first - 1 <= Set.FRanges.back().second)
            Set.FRanges.back().second = std::max(Set.FRanges.back().second, r.second);
        else
            Set.FRanges.push_back(r);
    }
    return true;
}

std::string TArticleSet::ToString() const
{
    std::string text;
    for (const auto& [lo, hi] : FRanges) {
        if (!text.empty())
            text += ',';
        text += std::to_string(lo);
        if (hi != lo) {
            text += '-';
            text += std::to_string(hi);
        }
    }
    return text;
}

bool TArticleSet::Contains(int64_t Number) const
{
    // The first interval that ends at or after Number.
    auto it = std::lower_bound(FRanges.begin(), FRanges.end(), Number,
        [](const TRange& r, int64_t n) { return r.second < n; });
    return it != FRanges.end() && it->first <= Number;
}

void TArticleSet::Add(int64_t Lo, int64_t Hi)
{
    if (Hi < Lo)
        return;
    // Every interval that overlaps [Lo, Hi] or touches it is merged in.
    const int64_t touchLo = Lo == std::numeric_limits<int64_t>::min() ? Lo : Lo - 1;
    const int64_t touchHi = Hi == std::numeric_limits<int64_t>::max() ? Hi : Hi + 1;
    // With 1-3 and 8-9 in the set, adding 4-7 gives touchLo 3 and touchHi 8, so both are taken and
    // 1-9 replaces them.
    auto first = std::lower_bound(FRanges.begin(), FRanges.end(), touchLo,
        [](const TRange& r, int64_t n) { return r.second < n; });
    auto last = first;
    while (last != FRanges.end() && last->first <= touchHi)
        ++last;
    if (first != last) {
        Lo = std::min(Lo, first->first);
        Hi = std::max(Hi, (last - 1)->second);
    }
    // Where nothing was touched, erase removes nothing and returns the place that keeps the order.
    auto at = FRanges.erase(first, last);
    FRanges.insert(at, TRange(Lo, Hi));
}

void TArticleSet::Remove(int64_t Lo, int64_t Hi)
{
    if (Hi < Lo)
        return;
    std::vector<TRange> kept;
    auto first = std::lower_bound(FRanges.begin(), FRanges.end(), Lo,
        [](const TRange& r, int64_t n) { return r.second < n; });
    auto last = first;
    while (last != FRanges.end() && last->first <= Hi)
        ++last;
    if (first == last)
        return;
    // At most two pieces survive: the part of the first interval before Lo
    // and the part of the last one after Hi.
    if (first->first < Lo)
        kept.emplace_back(first->first, Lo - 1);
    // Taking 4-6 out of 1-10 leaves 1-3 and 7-10, both cut from one interval. Hi + 1 cannot
    // overflow, since the interval ends beyond Hi.
    if ((last - 1)->second > Hi)
        kept.emplace_back(Hi + 1, (last - 1)->second);
    auto at = FRanges.erase(first, last);
    FRanges.insert(at, kept.begin(), kept.end());
}

uint64_t TArticleSet::Count() const
{
    uint64_t count = 0;
    // Subtracted as unsigned, because hi - lo may not fit int64_t when the ends lie far apart
    // around zero.
    for (const auto& [lo, hi] : FRanges)
        count += static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    return count;
}

} // namespace qx
