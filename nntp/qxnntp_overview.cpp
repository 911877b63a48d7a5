// The header overview (XOVER): one command for the group's whole range, or
// for what is new since a number, each line spread over the eight Header*
// lists.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/platform/shorttext.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qx {

namespace {

// Overview fields kept: 1 number, 2 subject, 3 sender, 4 date, 5 message
// id, 6 references, 7 bytes, 8 line count (RFC 2980 2.8). Any after 8 are
// not.
constexpr int kFieldsUsed = 8;

// An overview line is a few header values: a line of a megabyte is a server
// gone wrong, and must not take all memory.
constexpr std::size_t kOverviewLineMax = std::size_t(1) << 20;

// Splits Line at TAB into its first eight fields; missing ones stay empty.
void SplitOverview(std::string_view Line, std::string_view (&Fields)[kFieldsUsed])
{
    for (auto& f : Fields)
        f = std::string_view();
    std::size_t start = 0;
    for (int n = 0; n < kFieldsUsed; ++n) {
        const void* tab = std::memchr(Line.data() + start, '\t', Line.size() - start);
        std::size_t end = tab ? static_cast<std::size_t>(static_cast<const char*>(tab) - Line.data()) : Line.size();
        Fields[n] = Line.substr(start, end - start);
        if (!tab)
            break;
        start = end + 1;
    }
}

} // namespace

void TQXNNTP::RetrieveHeaders()
{
    RetrieveOverview(std::to_string(FCurrentGroupLo) + "-" + std::to_string(FCurrentGroupHi), FCurrentGroupLo);
}

void TQXNNTP::RetrieveHeadersFrom(int64_t From)
{
    RetrieveOverview(std::to_string(From) + "-", From);
}

void TQXNNTP::RetrieveHeadersRange(int64_t From, int64_t To)
{
    RetrieveOverview(std::to_string(From) + "-" + std::to_string(To), From);
}

void TQXNNTP::RetrieveOverview(const std::string& Range, int64_t First)
{
    RunOperation(true, true, [this, &Range, First] {
        ClearHeaderLists();
        SendCommand("XOVER " + Range);
        // Refused or not supported (412 no group, 500 unknown command): the
        // lists stay empty and nothing is raised.
        if (ReplyNumber() < 399 && !ReadOverviewLines(First))
            return;
        if (OnOverviewEnd)
            OnOverviewEnd(this, ReplyNumber());
    });
}

void TQXNNTP::ClearHeaderLists()
{
    for (TStringList* l : {&FHeaderSubject, &FHeaderNumber, &FHeaderSender, &FHeaderDate, &FHeaderLines, &FHeaderId,
                           &FHeaderReferences, &FHeaderBytes})
        l->Clear();
}

bool TQXNNTP::ReadOverviewLines(int64_t First)
{
    // Lines handed to OnOverviewLine need no room in the lists.
    int room = OnOverviewLine ? INT32_MAX : ReserveHeaderLists(First);
    Reader.Begin();
    std::string_view line;
    try {
        // The pieces of a long or slow line are joined before it is split.
        while (Reader.NextLine(line, kOverviewLineMax)) {
            StoreOverviewLine(line);
            if (FHeaderNumber.Count() >= room)
                room = ReserveHeaderLists(First);
            try {
                if (OnPacketRecvd)
                    OnPacketRecvd(this, 2);
            } catch (...) {
                // A failing handler must not cost the rest of the overview.
            }
            if (Aborted)
                return false;
        }
    } catch (...) {
        // After an Abort the final step reconnects, with QUIT.
        if (!Aborted)
            CloseAfterFailure(*this);
        throw;
    }
    return true;
}

int TQXNNTP::ReserveHeaderLists(int64_t First)
{
    // The range tells how many lines to expect at most, but a bogus range
    // from the server must not make us reserve room for lines that never
    // come: the room grows with the lines that did come, doubling, and
    // stops at the range, so that a range met exactly costs no spare room.
    constexpr int64_t kFirstRoom = 1024;
    const int64_t stored = FHeaderNumber.Count();
    // Both ends are numbers of at most 2^63 - 1: the range is counted
    // without overflow, and a range beyond what the lists can hold is
    // capped below.
    const int64_t expected = FCurrentGroupHi < First ? 0
                             : FCurrentGroupHi - First == INT64_MAX ? INT64_MAX
                                                                    : FCurrentGroupHi - First + 1;
    if (expected <= stored)
        return INT32_MAX; // beyond the range, or none: the lists grow by themselves
    const int64_t n = std::min({expected, std::max(kFirstRoom, 2 * stored), int64_t{INT32_MAX}});
    for (TStringList* l : {&FHeaderSubject, &FHeaderNumber, &FHeaderSender, &FHeaderDate, &FHeaderLines, &FHeaderId,
                           &FHeaderReferences, &FHeaderBytes})
        l->Reserve(static_cast<int>(n));
    return static_cast<int>(n);
}

void TQXNNTP::StoreOverviewLine(std::string_view line)
{
    // Whatever field is last carries the line end; a line of fewer than
    // eight fields stores empty entries for the missing ones.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0'))
        line.remove_suffix(1);
    std::string_view f[kFieldsUsed];
    SplitOverview(line, f);
    if (OnOverviewLine) {
        const TOverviewFields fields{ShortView(f[0]), ShortView(f[1]), ShortView(f[2]), ShortView(f[3]),
                                     ShortView(f[4]), f[5],           ShortView(f[6]), ShortView(f[7])};
        try {
            OnOverviewLine(fields);
        } catch (...) {
            // As for OnPacketRecvd: a failing handler must not cost the rest.
        }
        return;
    }
    FHeaderSubject.Add(ShortText(f[1]));
    FHeaderSender.Add(ShortText(f[2]));
    FHeaderNumber.Add(ShortText(f[0]));
    FHeaderDate.Add(ShortText(f[3]));
    FHeaderId.Add(ShortText(f[4]));
    FHeaderLines.Add(ShortText(f[7]));
    // References may be long (a deep thread); the list keeps them whole.
    FHeaderReferences.Add(std::string(f[5]));
    FHeaderBytes.Add(ShortText(f[6]));
}

} // namespace qx
