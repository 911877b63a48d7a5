#pragma once
/// @file
/// Filtering rows by a typed substring of their subject or sender.
#include <qxnntp/reader/overviewrow.h>
#include <qxnntp/reader/overviewtable.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

/// The fields a TRowFilter looks at; combine them with |.
enum TFilterField : unsigned {
    /// The Subject.
    ffSubject = 1,
    /// The From.
    ffFrom = 2,
};

/// Finds the rows whose subject or sender contains a text, letters in any
/// case (FoldCase(): Latin, Greek, Cyrillic and a few more, for UTF-8 and
/// for Latin-1 bytes; see FoldCodePoint() for the limits).
///
/// The folded fields are made once, when the filter is built, so that
/// each typed letter costs one search through them. The fields are matched
/// as bytes: encoded words (RFC 2047) are not decoded here.
class TRowFilter {
public:
    /// Folds the Fields of every row. The filter keeps no reference to
    /// Rows.
    explicit TRowFilter(const std::vector<TOverviewRow>& Rows, unsigned Fields = ffSubject | ffFrom);
    /// The same for the rows of a table.
    explicit TRowFilter(const TOverviewTable& Rows, unsigned Fields = ffSubject | ffFrom);

    /// The indexes of the rows that contain Needle in one of the fields,
    /// in row order; every row for an empty Needle. A match never spans
    /// two fields.
    std::vector<size_t> Match(std::string_view Needle) const;

    /// Match() restricted to the rows in Within (indexes in row order), for
    /// a needle that grows as it is typed: the rows that matched a shorter
    /// needle are the only ones that can match a longer one.
    std::vector<size_t> Refine(std::string_view Needle, const std::vector<size_t>& Within) const;

    /// How many rows the filter was built from.
    size_t Size() const { return FStarts.size() - 1; }

private:
    template <typename TRows> void Fold(const TRows& Rows, unsigned Fields);
    static std::string FoldNeedle(std::string_view Needle);
    bool RowContains(size_t Row, std::string_view Folded) const;

    // The folded fields, each ending with a NUL byte, row after row.
    std::string FText;
    // Where each row begins in FText; one more entry for the end.
    std::vector<size_t> FStarts;
};

} // namespace qx
