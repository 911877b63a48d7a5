#pragma once
/// @file
/// Sets of article numbers as ranges.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

/// A set of article numbers kept as sorted, disjoint, non-adjacent
/// intervals [lo, hi], the shape of a .newsrc line: a group with a million
/// articles read costs one interval.
class TArticleSet {
public:
    /// One interval, both ends included.
    using TRange = std::pair<int64_t, int64_t>;

    /// Reads a list as .newsrc files write it: "1-20,25,30-31". Lenient
    /// with what other readers write: white space anywhere, empty entries
    /// (trailing or doubled commas), entries in any order, overlapping
    /// ones, and a range written high to low ("20-1", read as 1-20).
    ///
    /// @param Text the list.
    /// @param Set receives the numbers; left empty when the text fails.
    /// @return false for a text with anything else in it (letters, a
    ///         sign, a number beyond 64 bits, a lone "-").
    static bool Parse(std::string_view Text, TArticleSet& Set);

    /// The list in its shortest form: "1-20,25,30-31"; empty for an empty
    /// set.
    std::string ToString() const;

    /// Whether Number is in the set.
    bool Contains(int64_t Number) const;
    /// Adds every number from Lo to Hi (both included); nothing if Hi < Lo.
    void Add(int64_t Lo, int64_t Hi);
    /// Removes every number from Lo to Hi (both included); nothing if
    /// Hi < Lo.
    void Remove(int64_t Lo, int64_t Hi);
    /// Whether the set is empty.
    bool Empty() const { return FRanges.empty(); }
    /// How many numbers the set holds.
    uint64_t Count() const;
    /// The intervals, sorted, disjoint and never adjacent.
    const std::vector<TRange>& Ranges() const { return FRanges; }

    /// Equal sets have equal intervals.
    bool operator==(const TArticleSet& Other) const = default;

private:
    std::vector<TRange> FRanges;
};

} // namespace qx
