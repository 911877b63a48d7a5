/*
 * Stores overview rows compactly: the texts are packed into large blocks, and each distinct
 * identifier is kept once and named by a number. Append copies a row's texts through Room, turns
 * its identifiers into numbers through IdOf, and notes where its references lie in FRefs. The
 * index serves only to find identifiers while appending; reading goes by number through FIds, so
 * DropIndex can free it after loading. Blocks are never moved or resized, so views into them hold
 * until the table is cleared or destroyed.
 */
#include <qxnntp/reader/overviewtable.h>

#include "messageids.h"

#include <cstring>
#include <stdexcept>

namespace qx {

namespace {

// Large enough that the blocks cost nothing to keep track of, small enough
// that the unused end of the last one does not matter.
constexpr size_t BlockSize = size_t{1} << 20;

constexpr uint32_t NoId = UINT32_MAX;

// The limit is half the range, so the top bit of a result is always clear.
uint32_t Narrow(size_t Size)
{
    if (Size >= UINT32_MAX >> 1)
        throw std::length_error("overview row too long");
    return static_cast<uint32_t>(Size);
}

} // namespace

// Identifiers to their numbers: open addressing over eight-byte slots (part
// of the hash, and the number), the text compared through FIds.
struct TOverviewTable::TIndex {
    struct TSlot {
        uint32_t Tag = 0;
        uint32_t Id = NoId;
    };
    // The size must stay a power of two, since masks pick the slots.
    std::vector<TSlot> Slots = std::vector<TSlot>(1024);
    size_t Used = 0;

    void Grow(const std::vector<std::string_view>& Ids)
    {
        // After the swap, old holds the former slots and Slots the empty new ones. Places are
        // worked out from the text again, because Tag keeps only the upper half of the hash and
        // the lower bits choose the slot.
        std::vector<TSlot> old(Slots.size() * 2);
        old.swap(Slots);
        const size_t mask = Slots.size() - 1;
        for (const TSlot& s : old) {
            if (s.Id == NoId)
                continue;
            size_t i = HashOf(Ids[s.Id]) & mask;
            while (Slots[i].Id != NoId)
                i = (i + 1) & mask;
            Slots[i] = s;
        }
    }
};

// Defaulted here, where TIndex is complete, as deleting it through its owning pointer requires.
TOverviewTable::TOverviewTable() = default;
TOverviewTable::~TOverviewTable() = default;
TOverviewTable::TOverviewTable(TOverviewTable&&) noexcept = default;
TOverviewTable& TOverviewTable::operator=(TOverviewTable&&) noexcept = default;

// Rows stay readable. A later Append starts an empty index, so an identifier seen before is then
// stored again under a new number.
void TOverviewTable::DropIndex()
{
    FIndex.reset();
}

TOverviewTable::TOverviewTable(const std::vector<TOverviewRow>& Rows)
{
    reserve(Rows.size());
    for (const TOverviewRow& row : Rows)
        push_back(row);
}

void TOverviewTable::clear()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<TEntry>().swap(FEntries);
    std::vector<std::unique_ptr<char[]>>().swap(FBlocks);
    FFree = nullptr;
    FLeft = 0;
    std::vector<std::string_view>().swap(FIds);
    std::vector<uint32_t>().swap(FRefs);
    FIndex.reset();
}

// Returns Size uninitialised bytes for the caller to fill. A quarter of a block is 262144 bytes:
// with less than that left, a text of 300000 gets its own block, while one of 1000 that does not
// fit starts a new shared block and leaves the old end unused.
char* TOverviewTable::Room(size_t Size)
{
    if (Size > FLeft) {
        // A row longer than a quarter of a block gets one of its own; the
        // one being filled stays the one to fill.
        if (Size > BlockSize / 4) {
            FBlocks.push_back(std::make_unique_for_overwrite<char[]>(Size));
            return FBlocks.back().get();
        }
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        FFree = FBlocks.back().get();
        FLeft = BlockSize;
    }
    char* at = FFree;
    FFree += Size;
    FLeft -= Size;
    return at;
}

// Needs FIndex to exist. The probe ends at the identifier or at an empty slot, and there is always
// one, as the table is kept at most half full.
uint32_t TOverviewTable::IdOf(std::string_view Id, uint64_t hash)
{
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = FIndex->Slots.size() - 1;
    size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const TIndex::TSlot& s = FIndex->Slots[i];
        if (s.Id == NoId)
            break;
        if (s.Tag == tag && FIds[s.Id] == Id)
            return s.Id;
    }
    // Keeps NoId from being given out as a number, since it marks empty slots.
    if (FIds.size() >= NoId)
        throw std::length_error("too many message identifiers");
    char* text = Room(Id.size());
    std::memcpy(text, Id.data(), Id.size());
    const auto number = static_cast<uint32_t>(FIds.size());
    FIds.emplace_back(text, Id.size());
    FIndex->Slots[i] = TIndex::TSlot{tag, number};
    // Grows only after the slot is filled and the text is in FIds: growing moves the slots, which
    // would make i stale, and it reads each text again.
    if (++FIndex->Used * 2 > FIndex->Slots.size())
        FIndex->Grow(FIds);
    return number;
}

void TOverviewTable::push_back(const TOverviewRow& Row)
{
    Append(Row.Number, Row.Subject, Row.From, Row.Date, Row.MessageId, Row.References, Row.InReplyTo, Row.Bytes,
           Row.Lines);
}

void TOverviewTable::Append(int64_t Number, std::string_view Subject, std::string_view From, std::string_view Date,
                            std::string_view MessageId, std::string_view References, std::string_view InReplyTo,
                            int64_t Bytes, int64_t Lines)
{
    const std::string_view fields[4] = {Subject, From, Date, InReplyTo};
    // The reference list starts at the present end of FRefs; this row's numbers are pushed there
    // below.
    TEntry entry{Number, Bytes, Lines, nullptr, {}, kNoMessageId, 0, FRefs.size()};
    size_t total = 0;
    for (size_t k = 0; k < 4; ++k) {
        entry.Length[k] = Narrow(fields[k].size());
        total += fields[k].size();
    }
    char* at = total > 0 ? Room(total) : nullptr;
    entry.Text = at;
    for (const std::string_view field : fields) {
        // An empty view may have a null pointer, which memcpy must not be given.
        if (!field.empty())
            std::memcpy(at, field.data(), field.size());
        at += field.size();
    }
    // Lists for parsing, reused: a load appends a million rows.
    thread_local std::vector<std::string_view> ids;
    // One per thread, so tables filled on different threads do not share them.
    thread_local std::vector<uint64_t> hashes;
    ParseMessageIds(References, ids);
    if (!FIndex && (!ids.empty() || !MessageId.empty()))
        FIndex = std::make_unique<TIndex>();
    if (!MessageId.empty())
        entry.MessageId = IdOf(MessageId, HashOf(MessageId));
    if (!ids.empty()) {
        // The slots of all the row's identifiers are asked for at once:
        // the lookups wait on memory, and so they wait together.
        hashes.resize(ids.size());
        // Taken after the row's own identifier went in, since that may have grown the table.
        // Growth during the lookups below only wastes the prefetches, as IdOf works out the slot
        // itself.
        const size_t mask = FIndex->Slots.size() - 1;
        for (size_t k = 0; k < ids.size(); ++k) {
            hashes[k] = HashOf(ids[k]);
            __builtin_prefetch(&FIndex->Slots[hashes[k] & mask]);
        }
        for (size_t k = 0; k < ids.size(); ++k)
            FRefs.push_back(IdOf(ids[k], hashes[k]));
    }
    entry.RefCount = Narrow(ids.size());
    // Set even where no identifier was parsed: "<abc" without its ">" gives a count of 0 but is
    // still text.
    if (References.find_first_not_of(" \t\r\n") != std::string_view::npos)
        entry.RefCount |= kAnyText;
    FEntries.push_back(entry);
}

void TOverviewTable::ReferenceIds(size_t Row, std::vector<std::string_view>& Ids) const
{
    const TEntry& e = FEntries[Row];
    const uint32_t count = e.RefCount & ~kAnyText;
    Ids.resize(count);
    const uint32_t* refs = FRefs.data() + e.RefStart;
    for (uint32_t k = 0; k < count; ++k)
        Ids[k] = FIds[refs[k]];
}

// Joins the identifiers with single spaces. The header's own spacing and any text dropped in
// parsing are not restored.
std::string TOverviewTable::ReferencesText(size_t Row) const
{
    std::vector<std::string_view> ids;
    ReferenceIds(Row, ids);
    std::string text;
    for (const std::string_view id : ids) {
        if (!text.empty())
            text += ' ';
        text += id;
    }
    return text;
}

TOverviewRow TOverviewTable::Row(size_t Row) const
{
    const TOverviewRowView v = (*this)[Row];
    TOverviewRow row;
    row.Number = v.Number;
    row.Subject = v.Subject;
    row.From = v.From;
    row.Date = v.Date;
    row.MessageId = v.MessageId;
    row.References = ReferencesText(Row);
    row.InReplyTo = v.InReplyTo;
    row.Bytes = v.Bytes;
    row.Lines = v.Lines;
    return row;
}

std::vector<TOverviewRow> TOverviewTable::ToRows() const
{
    std::vector<TOverviewRow> rows;
    rows.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        rows.push_back(Row(i));
    return rows;
}

} // namespace qx
