// The newsgroup list (LIST) and group selection (GROUP).
#include <qxnntp/nntp/qxnntp.h>

#include "articlenumber.h"

#include <qxnntp/socket/nthword.h>
#include <qxnntp/platform/shorttext.h>

namespace qx {

namespace {

// A list line is a group name and three short fields: a line of a megabyte
// is a server gone wrong, and must not take all memory.
constexpr std::size_t kListLineMax = std::size_t(1) << 20;

// Removes the line end a line carries: CR LF or a lone LF; a text cut at
// 255 bytes may end in a CR whose LF was cut off.
void StripLineEnd(std::string& s)
{
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
}

} // namespace

void TQXNNTP::UpdateGroupList()
{
    RunOperation(true, true, [this] {
        SendAcceptedCommand("LIST");
        FNewsGroups.Clear();
        Reader.Begin();
        std::string_view line;
        try {
            // Each line is one entry, however it came in pieces.
            while (Reader.NextLine(line, kListLineMax)) {
                std::string entry(line);
                StripLineEnd(entry);
                FNewsGroups.Add(std::move(entry));
                // A failure of the handler ends the operation.
                if (OnPacketRecvd)
                    OnPacketRecvd(this, 1);
                if (Aborted)
                    break;
            }
        } catch (...) {
            // After an Abort the final step reconnects, with QUIT.
            if (!Aborted)
                CloseAfterFailure(*this);
            throw;
        }
    });
}

void TQXNNTP::SelectGroup(const std::string& name)
{
    RunOperation(true, true, [this, &name] { GroupExchange(name); });
}

void TQXNNTP::GroupExchange(const std::string& name)
{
    // 211 count first last name [more text]; fields end at every blank.
    // The three numbers must be numbers: read as 0 they would send XOVER
    // and ARTICLE to the wrong articles.
    std::string reply = SendAcceptedCommand(CommandLine("GROUP ", name));
    int64_t count = 0, lo = 0, hi = 0;
    if (!ParseArticleNumber(NthWord(reply, ' ', 2), count) || !ParseArticleNumber(NthWord(reply, ' ', 3), lo)
        || !ParseArticleNumber(NthWord(reply, ' ', 4), hi))
        RaiseInvalidReply(*this, reply);
    std::string group = NthWord(reply, ' ', 5);
    StripLineEnd(group);
    FCurrentGroup = group;
    FCurrentGroupLo = lo;
    FCurrentGroupHi = hi;
}

std::string TQXNNTP::GroupNameAt(int32_t index) const
{
    if (index >= FNewsGroups.Count())
        return std::string();
    // A negative index reaches the list, which raises its index failure.
    return NthWord(ShortText(FNewsGroups.Strings(index)), ' ', 1);
}

} // namespace qx
