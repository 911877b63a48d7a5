#pragma once
/// @file
/// An ordered list of byte strings. Appending is amortised O(1), so a list of
/// 100,000 overview entries fills cheaply.
#include <string>
#include <string_view>
#include <vector>

namespace qx {

/// An ordered list of byte strings, indexed from 0.
///
/// The components hand out group lists, overview fields and message lines
/// in string lists, and take the lines of a message to post in one. The
/// strings are bytes: no character set is assumed.
class TStringList {
public:
    /// An empty list.
    TStringList() = default;
    /// A list of the given lines, in order.
    TStringList(std::initializer_list<std::string> lines) : FItems(lines) {}

    /// Appends s and returns its index.
    int Add(std::string s)
    {
        FItems.push_back(std::move(s));
        return static_cast<int>(FItems.size()) - 1;
    }
    /// Removes every entry.
    void Clear() { FItems.clear(); }
    /// The number of entries.
    int Count() const { return static_cast<int>(FItems.size()); }

    /// The entry at index, from 0 to Count() - 1: Strings reads it and
    /// SetStrings replaces it. Indexed access raises EStringListError
    /// "List index out of bounds (N)" for any other index.
    ///@{
    const std::string& Strings(int index) const;
    void SetStrings(int index, std::string s);
    ///@}
    /// The same as Strings(index), EStringListError included.
    const std::string& operator[](int index) const { return Strings(index); }
    /// Removes the entry at index, moving the later ones up;
    /// EStringListError when there is no such entry.
    void Delete(int index);
    /// Inserts s before the entry at index; index Count() appends.
    /// EStringListError for any other index.
    void Insert(int index, std::string s);
    /// The index of the first entry equal to s (bytes compared exactly), or
    /// -1 when there is none.
    int IndexOf(std::string_view s) const;

    /// Copies the lines of another list; the list object itself stays.
    void Assign(const TStringList& other)
    {
        if (&other != this)
            FItems = other.FItems;
    }
    /// Appends the lines of other, in order; a list may append itself.
    void AddStrings(const TStringList& other);

    /// The whole text: lines joined, each followed by CR LF.
    /// An empty list gives the empty text.
    std::string Text() const;
    /// Splits a text into lines at CR LF, LF or CR; a final line end does not
    /// start another line.
    /// The lines replace the list's entries; the empty text leaves it empty.
    void SetText(std::string_view text);

    /// Iteration over the entries in order, for range-for; the iterators
    /// are invalidated by any change of the list.
    ///@{
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    ///@}
    /// Makes room for n entries in all, so that filling the list up to n
    /// does not reallocate.
    void Reserve(int n) { FItems.reserve(n); }

    /// Whether both lists hold the same entries in the same order.
    bool operator==(const TStringList& other) const = default;

private:
    std::vector<std::string> FItems;
};

} // namespace qx
