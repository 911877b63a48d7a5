// The newsgroup list (LIST) and group selection (GROUP).
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/socket/nthword.h>
#include <qxnntp/platform/shorttext.h>

namespace qx {

namespace {

// Removes the line end a piece carries: CR LF or a lone LF; a piece of a
// longer line may end in the CR of a line end whose LF comes next.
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
        std::string piece;
        try {
            while (Reader.Next(piece)) {
                bool continuation = !Reader.PieceStartsLine();
                StripLineEnd(piece);
                // The pieces of a long line are entries of their own; a last
                // piece that holds nothing but the line end adds nothing.
                if (!(continuation && piece.empty())) {
                    FNewsGroups.Add(std::move(piece));
                    // A failure of the handler ends the operation.
                    if (OnPacketRecvd)
                        OnPacketRecvd(this, 1);
                }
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
    std::string reply = SendAcceptedCommand(CommandLine("GROUP ", name));
    std::string group = NthWord(reply, ' ', 5);
    StripLineEnd(group);
    FCurrentGroup = group;
    FCurrentGroupLo = StrToIntDef(NthWord(reply, ' ', 3), 0);
    FCurrentGroupHi = StrToIntDef(NthWord(reply, ' ', 4), 0);
}

std::string TQXNNTP::GroupNameAt(int32_t index) const
{
    if (index >= FNewsGroups.Count())
        return std::string();
    // A negative index reaches the list, which raises its index failure.
    return NthWord(ShortText(FNewsGroups.Strings(index)), ' ', 1);
}

} // namespace qx
