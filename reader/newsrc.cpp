/*
 * Holds a list of newsgroup lines in memory, answers which groups are subscribed and which
 * articles are read, and writes the list back. Parse keeps the raw text of each line and indexes
 * the group lines by name; changes go through Find or FindOrAdd and set Changed. Text rebuilds
 * only the changed lines and copies the others as they were, so lines that Parse could not read
 * survive a load and a save. Edits stay in memory until Save is called.
 */
#include <qxnntp/reader/newsrc.h>

#include <qxnntp/platform/exceptions.h>

#include "atomicfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A name that can be written as a group line and read back as the same.
bool IsGroupName(std::string_view Group)
{
    if (Group.empty())
        return false;
    for (char c : Group)
        if (IsSpace(c) || c == ':' || c == '!' || c == ',')
            return false;
    return true;
}

} // namespace

TNewsrc TNewsrc::Parse(std::string_view Text)
{
    TNewsrc newsrc;
    // Remembered so that Text can give unchanged input back exactly, with or without its last line
    // break.
    newsrc.FFinalLineEnd = Text.empty() || Text.back() == '\n';
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string_view::npos)
            end = Text.size();
        TLine& line = newsrc.FLines.emplace_back();
        line.Raw = std::string(Text.substr(start, end - start));
        // Steps over the line break. One at the very end adds no empty line: "a:\n" is one line,
        // "a:\n\n" is two.
        start = end + 1;

        // "name:" or "name!" and a list of numbers; anything else (option
        // lines, comments, a name with spaces, a broken list) is kept as
        // it stands and never looked into again.
        const size_t mark = line.Raw.find_first_of(":!");
        if (mark == 0 || mark == std::string::npos)
            continue;
        std::string_view name(line.Raw.data(), mark);
        bool plain = true;
        for (char c : name)
            plain = plain && !IsSpace(c);
        if (!plain || !TArticleSet::Parse(std::string_view(line.Raw).substr(mark + 1), line.Read))
            continue;
        // Set only once the whole line has parsed: an empty Group marks a line that is not a
        // group's.
        line.Group = std::string(name);
        line.Subscribed = line.Raw[mark] == ':';
        // A name listed twice keeps its first line in the index, as emplace leaves an existing
        // entry alone. The later line stays in FLines and is still written back, but lookups do
        // not reach it.
        newsrc.FIndex.emplace(line.Group, newsrc.FLines.size() - 1);
    }
    return newsrc;
}

// Returns false only where the file does not exist; other failures to open or read it throw.
// Newsrc is emptied first, so after false or an exception it holds no groups.
bool TNewsrc::Load(const std::string& Path, TNewsrc& Newsrc)
{
    Newsrc = TNewsrc();
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw EFOpenError("Cannot open file \"" + Path + "\". " + std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            throw EReadError("Cannot read file \"" + Path + "\". " + std::strerror(error));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    Newsrc = Parse(text);
    return true;
}

std::string TNewsrc::Text() const
{
    std::string text;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const TLine& line = FLines[i];
        if (i > 0)
            text += '\n';
        if (!line.Changed) {
            text += line.Raw;
            continue;
        }
        text += line.Group;
        text += line.Subscribed ? ':' : '!';
        if (!line.Read.Empty()) {
            text += ' ';
            text += line.Read.ToString();
        }
    }
    // A changed last line gets a line break even if the file had none: "a: 1" without one comes
    // back as it was, but ends in a break once the group is marked.
    if (!FLines.empty() && (FFinalLineEnd || FLines.back().Changed))
        text += '\n';
    return text;
}

void TNewsrc::Save(const std::string& Path) const
{
    ReplaceFileAtomically(Path, Text());
}

std::vector<std::string> TNewsrc::Groups() const
{
    std::vector<std::string> groups;
    // Skips lines that are no group's, and the later lines of a name listed twice, for which Find
    // gives the first line.
    for (const auto& line : FLines)
        if (!line.Group.empty() && Find(line.Group) == &line)
            groups.push_back(line.Group);
    return groups;
}

const TNewsrc::TLine* TNewsrc::Find(std::string_view Group) const
{
    const auto found = FIndex.find(Group);
    return found == FIndex.end() ? nullptr : &FLines[found->second];
}

TNewsrc::TLine* TNewsrc::Find(std::string_view Group)
{
    return const_cast<TLine*>(static_cast<const TNewsrc*>(this)->Find(Group));
}

// Subscribed counts only for a line that is added; an existing line keeps its state. The name is
// checked after the lookup, so only a new name can throw. A new line has no raw text and must
// start as Changed, or Text would write it empty.
TNewsrc::TLine& TNewsrc::FindOrAdd(std::string_view Group, bool Subscribed)
{
    if (TLine* line = Find(Group))
        return *line;
    if (!IsGroupName(Group))
        throw Exception("Not a newsgroup name: \"" + std::string(Group) + "\"");
    TLine& line = FLines.emplace_back();
    line.Group = std::string(Group);
    line.Subscribed = Subscribed;
    line.Changed = true;
    FIndex.emplace(line.Group, FLines.size() - 1);
    return line;
}

bool TNewsrc::HasGroup(std::string_view Group) const { return Find(Group) != nullptr; }

bool TNewsrc::IsSubscribed(std::string_view Group) const
{
    const TLine* line = Find(Group);
    return line && line->Subscribed;
}

bool TNewsrc::IsRead(std::string_view Group, int64_t Number) const
{
    const TLine* line = Find(Group);
    return line && line->Read.Contains(Number);
}

TArticleSet TNewsrc::ReadArticles(std::string_view Group) const
{
    const TLine* line = Find(Group);
    return line ? line->Read : TArticleSet();
}

// A group not listed yet is added as unsubscribed, so that its read articles have a line to stand
// on.
void TNewsrc::MarkRead(std::string_view Group, int64_t Lo, int64_t Hi)
{
    TLine& line = FindOrAdd(Group, false);
    line.Read.Add(Lo, Hi);
    line.Changed = true;
}

// Unlike MarkRead this adds no line: in an unknown group nothing is read anyway.
void TNewsrc::MarkUnread(std::string_view Group, int64_t Lo, int64_t Hi)
{
    if (TLine* line = Find(Group)) {
        line->Read.Remove(Lo, Hi);
        line->Changed = true;
    }
}

void TNewsrc::Subscribe(std::string_view Group)
{
    TLine& line = FindOrAdd(Group, true);
    if (!line.Subscribed) {
        line.Subscribed = true;
        line.Changed = true;
    }
}

void TNewsrc::Unsubscribe(std::string_view Group)
{
    TLine& line = FindOrAdd(Group, false);
    if (line.Subscribed) {
        line.Subscribed = false;
        line.Changed = true;
    }
}

// Reports a bad or already listed name by returning false, where FindOrAdd would throw or return
// the existing line.
bool TNewsrc::AddGroup(std::string_view Group, bool Subscribed)
{
    if (!IsGroupName(Group) || Find(Group))
        return false;
    FindOrAdd(Group, Subscribed);
    return true;
}

// Trailing slashes of Home are reduced to one, and an empty Home gives a relative name. "/home/"
// and the server "a/b" give "/home/.newsrc-a_b", unless that server is the default one.
std::string NewsrcFileName(const std::string& Home, const std::string& Server, const std::string& DefaultServer)
{
    std::string folder = Home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!folder.empty() && folder != "/")
        folder += '/';
    // Equal lengths are required first, so the loop can index both names with the same i. Case is
    // ignored for ASCII letters only.
    bool isDefault = Server.empty() || Server.size() == DefaultServer.size();
    for (size_t i = 0; isDefault && !Server.empty() && i < Server.size(); ++i)
        isDefault = LowerAscii(Server[i]) == LowerAscii(DefaultServer[i]);
    if (isDefault)
        return folder + ".newsrc";
    std::string name = Server;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return folder + ".newsrc-" + name;
}

} // namespace qx
