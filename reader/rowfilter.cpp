#include <qxnntp/reader/rowfilter.h>

#include <qxnntp/reader/casefold.h>

#include <algorithm>
#include <cstring>

namespace qx {

template <typename TRows> void TRowFilter::Fold(const TRows& Rows, unsigned Fields)
{
    size_t size = 0;
    for (size_t i = 0; i < Rows.size(); ++i) {
        const auto& row = Rows[i];
        size += ((Fields & ffSubject) ? row.Subject.size() + 1 : 0) + ((Fields & ffFrom) ? row.From.size() + 1 : 0);
    }
    // Folding may lengthen Latin-1 bytes to two; a little room spares most
    // reallocations.
    FText.reserve(size + size / 8);
    FStarts.reserve(Rows.size() + 1);
    for (size_t i = 0; i < Rows.size(); ++i) {
        const auto& row = Rows[i];
        FStarts.push_back(FText.size());
        if (Fields & ffSubject) {
            AppendFolded(row.Subject, FText);
            FText += '\0';
        }
        if (Fields & ffFrom) {
            AppendFolded(row.From, FText);
            FText += '\0';
        }
    }
    FStarts.push_back(FText.size());
}

TRowFilter::TRowFilter(const std::vector<TOverviewRow>& Rows, unsigned Fields)
{
    Fold(Rows, Fields);
}

TRowFilter::TRowFilter(const TOverviewTable& Rows, unsigned Fields)
{
    Fold(Rows, Fields);
}

// The fields are kept apart by NUL bytes; a needle with one in it could
// match across two fields, so its NULs are dropped.
std::string TRowFilter::FoldNeedle(std::string_view Needle)
{
    std::string folded = FoldCase(Needle);
    folded.erase(std::remove(folded.begin(), folded.end(), '\0'), folded.end());
    return folded;
}

bool TRowFilter::RowContains(size_t Row, std::string_view Folded) const
{
    const char* begin = FText.data() + FStarts[Row];
    const size_t size = FStarts[Row + 1] - FStarts[Row];
    return ::memmem(begin, size, Folded.data(), Folded.size()) != nullptr;
}

std::vector<size_t> TRowFilter::Match(std::string_view Needle) const
{
    const std::string folded = FoldNeedle(Needle);
    std::vector<size_t> rows;
    if (folded.empty()) {
        rows.resize(Size());
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = i;
        return rows;
    }
    // One search through all the text, not one per row: after a hit the
    // search goes on at the next row.
    const char* text = FText.data();
    size_t at = 0;
    while (at < FText.size()) {
        const void* hit = ::memmem(text + at, FText.size() - at, folded.data(), folded.size());
        if (!hit)
            break;
        const size_t offset = static_cast<size_t>(static_cast<const char*>(hit) - text);
        const auto next = std::upper_bound(FStarts.begin(), FStarts.end(), offset);
        const size_t row = static_cast<size_t>(next - FStarts.begin()) - 1;
        rows.push_back(row);
        at = *next;
    }
    return rows;
}

std::vector<size_t> TRowFilter::Refine(std::string_view Needle, const std::vector<size_t>& Within) const
{
    const std::string folded = FoldNeedle(Needle);
    std::vector<size_t> rows;
    for (size_t row : Within)
        if (row < Size() && (folded.empty() || RowContains(row, folded)))
            rows.push_back(row);
    return rows;
}

} // namespace qx
