/*
 * Keeps an ordered list of strings, reached by a checked zero-based index, and converts it to and
 * from text with line breaks. A bad index ends in EStringListError before the list is touched.
 * Text and SetText undo each other as long as no string holds a line break itself.
 */
#include <qxnntp/platform/stringlist.h>

#include <qxnntp/platform/exceptions.h>

namespace qx {

namespace {
[[noreturn]] void IndexError(int index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}
} // namespace

// The reference points into the list, so it lasts only until that item is changed or the list is
// rearranged.
const std::string& TStringList::Strings(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return FItems[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, std::string s)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    FItems[static_cast<size_t>(index)] = std::move(s);
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    FItems.erase(FItems.begin() + index);
}

void TStringList::Insert(int index, std::string s)
{
    // An index equal to Count() is allowed here and appends.
    if (index < 0 || index > Count())
        IndexError(index);
    FItems.insert(FItems.begin() + index, std::move(s));
}

int TStringList::IndexOf(std::string_view s) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == s)
            return static_cast<int>(i);
    return -1;
}

void TStringList::AddStrings(const TStringList& other)
{
    // Inserting a vector's own range into itself is undefined, since growth can move the items
    // being read; hence the copy.
    if (&other == this) {
        auto copy = FItems;
        FItems.insert(FItems.end(), copy.begin(), copy.end());
        return;
    }
    FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
}

std::string TStringList::Text() const
{
    size_t n = 0;
    for (const auto& s : FItems)
        n += s.size() + 2;
    std::string out;
    out.reserve(n);
    for (const auto& s : FItems) {
        out += s;
        out += "\r\n";
    }
    return out;
}

// CRLF, a lone CR and a lone LF each end a line, so "a\r\n\nb" gives "a", "" and "b". A break at
// the very end adds no empty item. The text must not point into this list's own strings, which are
// cleared first.
void TStringList::SetText(std::string_view text)
{
    FItems.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n')
            ++j;
        FItems.emplace_back(text.substr(i, j - i));
        if (j < text.size() && text[j] == '\r')
            ++j;
        if (j < text.size() && text[j] == '\n')
            ++j;
        i = j;
    }
}

} // namespace qx
