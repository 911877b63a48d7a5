#pragma once
/// @file
/// The .newsrc file that Unix newsreaders share.
#include <qxnntp/reader/articleset.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {

/// A .newsrc file: one line per group, "group: 1-20,25" for a subscribed
/// group and "group! 1-20,25" for an unsubscribed one, the numbers being
/// the articles read. The file is shared with other readers, so whatever
/// this class does not understand survives: the order of the lines, option
/// lines ("options -n ..."), comments, blank and malformed lines, and every
/// line that was not changed, byte for byte. A changed group line is
/// written anew in the shortest form ("group: 1-20,25").
///
/// Where a group appears on more than one line, the first one counts and
/// the others are kept as they are.
///
/// The calls that add a group raise Exception for a name that cannot
/// stand in a .newsrc line (empty, or with white space, ":", "!" or ",").
/// File failures raise the platform's file exceptions (EFOpenError,
/// EReadError, EFCreateError, EWriteError) with the file's name and the
/// system's reason.
class TNewsrc {
public:
    /// Reads the text of a .newsrc file. Lines end with LF; a CR before it
    /// stays part of the line's bytes.
    static TNewsrc Parse(std::string_view Text);

    /// Reads the file at Path into Newsrc.
    /// @return false, with Newsrc empty, when there is no such file (a
    ///         first start); other failures raise EFOpenError or
    ///         EReadError.
    static bool Load(const std::string& Path, TNewsrc& Newsrc);

    /// The file's text: untouched lines as they were read, changed and
    /// added group lines in the shortest form. A text read without a final
    /// line end is given back without one as long as its last line is
    /// unchanged.
    std::string Text() const;

    /// Writes Text() to Path so that another reader never sees half a
    /// file: into Path + ".tmp" in the same folder, flushed to the disk,
    /// then renamed over Path. The file that was there before is kept as
    /// Path + ".bak". A symbolic link at Path is followed, so that the
    /// file it points to is the one replaced. On failure the file at Path
    /// is unchanged and the temporary file removed.
    void Save(const std::string& Path) const;

    /// The groups, in the order of the file.
    std::vector<std::string> Groups() const;
    /// Whether the file has a line for Group.
    bool HasGroup(std::string_view Group) const;
    /// Whether Group is subscribed (false for a group not in the file).
    bool IsSubscribed(std::string_view Group) const;
    /// Whether article Number of Group is marked read.
    bool IsRead(std::string_view Group, int64_t Number) const;
    /// The articles of Group marked read; an empty set for a group not in
    /// the file.
    TArticleSet ReadArticles(std::string_view Group) const;

    /// Marks the articles Lo to Hi of Group read. A group not in the file
    /// is added at the end, unsubscribed, so that the marks are kept
    /// without subscribing to it.
    void MarkRead(std::string_view Group, int64_t Lo, int64_t Hi);
    /// Marks the articles Lo to Hi of Group unread; nothing for a group
    /// not in the file.
    void MarkUnread(std::string_view Group, int64_t Lo, int64_t Hi);
    /// Subscribes to Group; a group not in the file is added at the end.
    void Subscribe(std::string_view Group);
    /// Unsubscribes from Group; the marks are kept. A group not in the
    /// file is added at the end, unsubscribed.
    void Unsubscribe(std::string_view Group);
    /// Adds Group at the end with no article read.
    /// @return false, changing nothing, when the group is already there or
    ///         the name cannot stand in a .newsrc line (empty, or with
    ///         white space, ":", "!" or ",").
    bool AddGroup(std::string_view Group, bool Subscribed = true);

private:
    struct TLine {
        std::string Raw;     // The bytes as read, without the LF.
        std::string Group;   // Empty for a line that is no group line.
        bool Subscribed = false;
        bool Changed = false;
        TArticleSet Read;
    };

    const TLine* Find(std::string_view Group) const;
    TLine* Find(std::string_view Group);
    TLine& FindOrAdd(std::string_view Group, bool Subscribed);

    // Looked up by a view of the name, without a copy of it.
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view Name) const { return std::hash<std::string_view>{}(Name); }
    };

    std::vector<TLine> FLines;
    // The line of each group (the first one that names it): a .newsrc
    // lists every group of the server, and a list window asks about each.
    std::unordered_map<std::string, std::size_t, TNameHash, std::equal_to<>> FIndex;
    bool FFinalLineEnd = true;
};

/// The .newsrc file for a server, in the home folder Home:
/// Home + "/.newsrc" for the default server (Server empty, or the same
/// name as DefaultServer, letters in any case), else
/// Home + "/.newsrc-" + Server. A "/" in the server's name becomes "_",
/// so that the file stays in the home folder.
std::string NewsrcFileName(const std::string& Home, const std::string& Server,
                           const std::string& DefaultServer = std::string());

} // namespace qx
