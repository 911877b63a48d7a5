#pragma once
// An ordered list of byte strings. Appending is amortised O(1), so a list of
// 100,000 overview entries fills cheaply.
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : FItems(lines) {}

    int Add(std::string s)
    {
        FItems.push_back(std::move(s));
        return static_cast<int>(FItems.size()) - 1;
    }
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }

    // Indexed access raises EStringListError "List index out of bounds (N)".
    const std::string& Strings(int index) const;
    void SetStrings(int index, std::string s);
    const std::string& operator[](int index) const { return Strings(index); }
    void Delete(int index);
    void Insert(int index, std::string s);
    int IndexOf(std::string_view s) const;

    // Copies the lines of another list; the list object itself stays.
    void Assign(const TStringList& other)
    {
        if (&other != this)
            FItems = other.FItems;
    }
    void AddStrings(const TStringList& other);

    // The whole text: lines joined, each followed by CR LF.
    std::string Text() const;
    // Splits a text into lines at CR LF, LF or CR; a final line end does not
    // start another line.
    void SetText(std::string_view text);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    void Reserve(int n) { FItems.reserve(n); }

    bool operator==(const TStringList& other) const = default;

private:
    std::vector<std::string> FItems;
};

} // namespace qx
