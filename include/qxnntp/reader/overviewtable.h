#pragma once
/// @file
/// Many overview rows in little memory: the text of all rows in a few large
/// blocks, per row only where its text lies and its numbers.
#include <qxnntp/reader/overviewrow.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qx {

/// One row of a TOverviewTable, as views into the table's text: valid while
/// the table lives and is not cleared (appending keeps them valid). The
/// References of a row are had from the table (ReferenceIds()).
struct TOverviewRowView {
    int64_t Number = 0;          ///< the article number in its group
    std::string_view Subject;    ///< the Subject header, raw bytes
    std::string_view From;       ///< the From header, raw bytes
    std::string_view Date;       ///< the Date header as written
    std::string_view MessageId;  ///< the Message-ID with its angle brackets
    std::string_view InReplyTo;  ///< the In-Reply-To header, when the caller knew it
    int64_t Bytes = 0;           ///< the article's size in bytes
    int64_t Lines = 0;           ///< the body's line count
};

/// The rows of a group, in the order appended. A row costs its text and
/// 64 bytes, where a TOverviewRow costs 216 bytes and a heap block for each
/// longer field; of References only the identifiers are kept, each one
/// once for the whole table (a reply names all its ancestors again, so
/// that their text would outweigh the rest). A group of a million articles
/// fits in a few hundred megabytes this way.
class TOverviewTable {
public:
    /// An empty table.
    TOverviewTable();
    /// Takes Other's rows; views into them stay valid.
    TOverviewTable(TOverviewTable&& Other) noexcept;
    /// Takes Other's rows; views into this table's old rows become invalid.
    TOverviewTable& operator=(TOverviewTable&& Other) noexcept;
    ~TOverviewTable();
    /// A table of copies of Rows.
    explicit TOverviewTable(const std::vector<TOverviewRow>& Rows);

    /// The number of rows.
    size_t size() const { return FEntries.size(); }
    /// Whether the table has no row.
    bool empty() const { return FEntries.empty(); }
    /// Room for Rows rows without moving the per-row part.
    void reserve(size_t Rows) { FEntries.reserve(Rows); }
    /// Removes every row; views into them become invalid.
    void clear();
    /// Frees what only appending needs (the index that finds identifiers
    /// seen before), once the rows are in. Rows appended later are still
    /// fine; only their identifiers may then be kept twice.
    void DropIndex();

    /// Appends a copy of Row.
    void push_back(const TOverviewRow& Row);
    /// Appends a row of these fields (References: the identifiers oldest
    /// first, separated by white space).
    void Append(int64_t Number, std::string_view Subject, std::string_view From, std::string_view Date,
                std::string_view MessageId, std::string_view References, std::string_view InReplyTo, int64_t Bytes,
                int64_t Lines);

    /// Row number Row (from 0) as views into the table.
    TOverviewRowView operator[](size_t Row) const
    {
        const TEntry& e = FEntries[Row];
        TOverviewRowView v;
        v.Number = e.Number;
        const char* at = e.Text;
        v.Subject = std::string_view(at, e.Length[0]);
        v.From = std::string_view(at += e.Length[0], e.Length[1]);
        v.Date = std::string_view(at += e.Length[1], e.Length[2]);
        v.InReplyTo = std::string_view(at += e.Length[2], e.Length[3]);
        if (e.MessageId != kNoMessageId)
            v.MessageId = FIds[e.MessageId];
        v.Bytes = e.Bytes;
        v.Lines = e.Lines;
        return v;
    }
    /// The article number of a row, without making the views.
    int64_t NumberAt(size_t Row) const { return FEntries[Row].Number; }
    /// The identifiers of the row's References, as ParseMessageIds() finds
    /// them, into Ids (replaced); the views stay valid while the table
    /// lives.
    void ReferenceIds(size_t Row, std::vector<std::string_view>& Ids) const;
    /// Whether the row's References had anything but white space, even
    /// where no identifier could be made of it.
    bool HasReferences(size_t Row) const { return (FEntries[Row].RefCount & kAnyText) != 0; }
    /// The References as the table keeps them: the identifiers, separated
    /// by single spaces (which parse to the same identifiers).
    std::string ReferencesText(size_t Row) const;

    /// A copy of a row (References as ReferencesText()).
    TOverviewRow Row(size_t Row) const;
    /// Copies of every row.
    std::vector<TOverviewRow> ToRows() const;

private:
    static constexpr uint32_t kAnyText = 0x80000000u;
    static constexpr uint32_t kNoMessageId = UINT32_MAX;
    struct TEntry {
        int64_t Number;
        int64_t Bytes;
        int64_t Lines;
        // Where the row's fields lie, one after the other: Subject, From,
        // Date, InReplyTo.
        const char* Text;
        uint32_t Length[4];
        // The Message-ID, among the identifiers (kNoMessageId: empty).
        uint32_t MessageId;
        // How many identifiers its References has (kAnyText: that it was
        // not blank), from RefStart on in FRefs.
        uint32_t RefCount;
        uint64_t RefStart;
    };
    struct TIndex;
    // Room for Size bytes of text that stays where it is.
    char* Room(size_t Size);
    // The number of an identifier in FIds (Hash: HashOf() it), added where
    // it is new.
    uint32_t IdOf(std::string_view Id, uint64_t Hash);

    std::vector<TEntry> FEntries;
    // Blocks of text never move, so views stay valid as rows are added and
    // growing costs no copy of what is there.
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char* FFree = nullptr;
    size_t FLeft = 0;
    // Every identifier, once: those of References and the rows' own
    // (mostly the same: a reply names its parent); the rows' lists are
    // numbers into it.
    std::vector<std::string_view> FIds;
    std::vector<uint32_t> FRefs;
    std::unique_ptr<TIndex> FIndex;
};

} // namespace qx
