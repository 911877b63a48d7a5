#pragma once
/// @file
/// The header and article cache of one server: an embedded database file.
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/reader/overviewrow.h>
#include <qxnntp/reader/overviewtable.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

/// A cache database that cannot be opened, read or written: not a
/// database, damaged, locked, or out of room. The message names the file
/// and carries the database engine's own text ("...: file is not a
/// database"). The caller decides what follows; THeaderCache::ResetFile()
/// starts the file afresh.
class ECacheError : public Exception {
public:
    /// Takes the message as Exception(std::string) does.
    using Exception::Exception;
};

/// What the cache knows of a group.
struct TCachedGroup {
    /// The group's name.
    std::string Name;
    /// The server's low mark when the group was last looked at.
    int64_t Low = 0;
    /// The server's high mark when the group was last looked at.
    int64_t High = 0;
    /// The highest article number whose overview was fetched (0: none).
    int64_t FetchedHigh = 0;
    /// How many overview rows are cached.
    int64_t Rows = 0;
};

/// The overview range to ask the server for, as THeaderCache::NextFetchRange()
/// works it out.
struct TFetchRange {
    /// The first article number to ask for.
    int64_t From = 0;
    /// The last article number to ask for; below From when nothing is new.
    int64_t To = -1;
    /// True when the cached rows were all dropped because the server's
    /// numbers went down (a renumbered group): the range is the whole group.
    bool Renumbered = false;
    /// How many cached rows were dropped: those below the server's low mark
    /// (expired), or all of them for a renumbered group.
    int64_t Dropped = 0;

    /// Whether there is nothing to fetch.
    bool Empty() const { return To < From; }
};

/// The header and article cache of one server, in one database file.
///
/// The classic flow of opening a group is cheap with it: LoadOverview()
/// gives the rows cached before, NextFetchRange() the XOVER range of what
/// is new (after dropping what the server expired), StoreOverview() adds
/// the fetched rows. Articles that were read are kept by group and number
/// and by Message-ID, and their bodies can be searched (SearchBodies()).
///
/// The file is written in write-ahead-log mode with synchronous NORMAL: a
/// crash of the machine may lose the last transactions but never damages
/// the file. The log is copied into the file on a thread of the object's
/// own, so that no call waits for that copy's fsync. Every failure of the
/// database raises ECacheError. One object is used from one thread at a
/// time.
class THeaderCache {
public:
    /// A cache with no file open.
    THeaderCache();
    /// Closes the file.
    ~THeaderCache();
    THeaderCache(const THeaderCache&) = delete;
    THeaderCache& operator=(const THeaderCache&) = delete;

    /// Where the cache of Host lives by default: $XDG_CACHE_HOME (when set
    /// to an absolute path) or $HOME/.cache, then "/qxnews/HOST.sqlite".
    /// A "/" or "\" in Host becomes "_".
    static std::string DefaultPath(const std::string& Host);

    /// Removes the database file at Path with its log files, so that the
    /// next Open() starts an empty cache. A file that is not there is fine.
    /// @throws ECacheError when a file exists but cannot be removed.
    static void ResetFile(const std::string& Path);

    /// Opens (or creates) the database at Path, making the folders above it
    /// as needed, and closes any file open before.
    /// @throws ECacheError for a file that is no database, is damaged,
    ///         cannot be read or created, or was made by a later version.
    void Open(const std::string& Path);
    /// Closes the file; nothing happens when none is open.
    void Close();
    /// Whether a file is open.
    bool IsOpen() const;
    /// The path given to Open(), empty when none is open.
    const std::string& Path() const { return FPath; }

    /// Adds rows to a group's cached overview in one transaction; a row
    /// whose number is cached already replaces it. The group's fetched
    /// high mark becomes the highest of its old value, FetchedTo and the
    /// rows' numbers: pass the end of the range that was asked for, so that
    /// a range without articles (all cancelled) is not asked for again.
    void StoreOverview(const std::string& Group, const std::vector<TOverviewRow>& Rows, int64_t FetchedTo = 0);

    /// The cached rows of a group, by article number; none for a group not
    /// cached.
    std::vector<TOverviewRow> LoadOverview(const std::string& Group);
    /// The same rows in a table: a large group takes a fraction of the
    /// memory.
    TOverviewTable LoadOverviewTable(const std::string& Group);

    /// What is cached of a group, or nothing for a group never stored.
    std::optional<TCachedGroup> Group(const std::string& Group);

    /// The overview range to fetch for a group whose server marks (from
    /// GROUP) are ServerLow and ServerHigh, with the cache brought in line
    /// with them first, in one transaction:
    ///
    /// - rows (and articles) below ServerLow are dropped: they expired;
    /// - when ServerHigh is below the fetched high mark, the server's
    ///   numbers went down: every row and article of the group is dropped
    ///   and the whole group is asked for (Renumbered);
    /// - otherwise the range is from the fetched high mark + 1 (at least
    ///   ServerLow) to ServerHigh, empty when nothing is new.
    ///
    /// The group's low and high marks become the server's.
    TFetchRange NextFetchRange(const std::string& Group, int64_t ServerLow, int64_t ServerHigh);

    /// Keeps an article that was read: its raw bytes (head, empty line,
    /// body, as the server sent them, dot-stuffing undone), under its group
    /// and number and under MessageId. An article already kept under that
    /// group and number is replaced. The body (what follows the first empty
    /// line) is added to the full-text index.
    void StoreArticle(const std::string& Group, int64_t Number, const std::string& MessageId,
                      std::string_view Article);
    /// The raw bytes of a kept article, or nothing.
    std::optional<std::string> LoadArticle(const std::string& Group, int64_t Number);
    /// The raw bytes of a kept article found by its Message-ID (with the
    /// angle brackets), from whichever group it was read in; or nothing.
    std::optional<std::string> LoadArticleById(const std::string& MessageId);

    /// The numbers of the kept articles of Group whose bodies contain every
    /// word of Query, best match first. Words are matched whole, letters in
    /// any case and without their accents; a word ending in "*" matches as
    /// a prefix. Query is taken as plain words: quotes and operators have
    /// no meaning. An empty query finds nothing.
    std::vector<int64_t> SearchBodies(const std::string& Group, const std::string& Query);

    /// Drops everything: groups, rows and articles.
    void Clear();
    /// Drops one group: its marks, rows and articles.
    void ClearGroup(const std::string& Group);

private:
    struct TImpl;
    // The open file, or ECacheError when none is.
    TImpl& Opened();
    // Reads a group's rows in order: Reserve first with about how many
    // there are (not at all when that is not known), then Each with every
    // row and its References, the views valid during the call.
    void ReadOverview(const std::string& Group, const std::function<void(size_t)>& Reserve,
                      const std::function<void(const TOverviewRowView&, std::string_view)>& Each);

    std::unique_ptr<TImpl> FImpl;
    std::string FPath;
};

} // namespace qx
