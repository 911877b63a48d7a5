#pragma once
// The reading state of the server in use, shared by the windows: its
// .newsrc (subscriptions and read marks, the file other readers share) and
// its header and article cache. Both belong to one server; asking for
// another server's state saves the old .newsrc and switches.
#include <qxnntp/reader/headercache.h>
#include <qxnntp/reader/newsrc.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class TReaderState {
public:
    TReaderState() = default;
    TReaderState(const TReaderState&) = delete;
    TReaderState& operator=(const TReaderState&) = delete;
    ~TReaderState();

    // Where the .newsrc files (NewsrcFileName's home folder) and the cache
    // files live. Defaults: $HOME, and the cache's own default folder. Set
    // before first use (the GUI tests point both into a folder of their
    // own). The state of a server in use is dropped unsaved, so that the
    // next For reads from the new folders.
    void SetFolders(const std::string& NewsrcHome, const std::string& CacheFolder);
    const std::string& NewsrcHome() const { return FNewsrcHome; }
    const std::string& CacheFolder() const { return FCacheFolder; }

    // The state of Host, switched to when it is another server than the
    // one in use (the old .newsrc saved first).
    TReaderState& For(const std::string& Host);
    const std::string& Host() const { return FHost; }

    // The .newsrc of the server, read when the server was switched to (an
    // empty one when there is no file yet, or it could not be read).
    qx::TNewsrc& Newsrc() { return FNewsrc; }
    // Writes the .newsrc when it was changed since read or saved; call
    // after changing marks or subscriptions. Raises the file exceptions of
    // TNewsrc::Save. A file that could not be read is never written: the
    // run's marks stay in memory only.
    void SaveNewsrc();
    // Why the server's .newsrc could not be read; empty when it was read
    // (or there was none).
    const std::string& LoadFailure() const { return FLoadFailure; }
    // Marks the .newsrc as changed (SaveNewsrc writes it).
    void NewsrcChanged() { FNewsrcDirty = true; }

    // The cache of the server, opened on first use, with every overview row
    // handed to StoreOverviewSoon stored. Raises Exception when the cache
    // file cannot be opened.
    qx::THeaderCache& Cache();
    // The same for the articles' texts alone: the rows still to be stored
    // do not wait.
    qx::THeaderCache& ArticleCache();

    // Overview rows of Group for the cache, stored a slice at a time by
    // StoreOverviewSlice while the window is idle: a large group's rows in
    // one go would stop the window for a tenth of a second and more. The
    // rows come in the order of their numbers, so that a slice stored
    // leaves the cache holding the group up to its last row; FetchedTo
    // counts once the last slice is in.
    void StoreOverviewSoon(const std::string& Group, std::vector<qx::TOverviewRow> Rows, int64_t FetchedTo);
    // Stores the next slice; false when no row is left. A failure raises
    // ECacheError and drops the rows still waiting.
    bool StoreOverviewSlice();
    // Whether rows still wait to be stored.
    bool OverviewPending() const { return !FPending.empty(); }

    // Articles of Group between Lo and Hi (the group's marks as the server
    // gave them) not marked read.
    int64_t UnreadCount(const std::string& Group, int64_t Lo, int64_t Hi) const;

    std::string NewsrcPath() const;
    std::string CachePath() const;

private:
    struct TPendingRows {
        std::string Group;
        std::vector<qx::TOverviewRow> Rows;
        int64_t FetchedTo = 0;
        size_t Stored = 0;
    };
    qx::THeaderCache& OpenedCache();
    // Stores every row waiting, at a switch of server or the end.
    void StorePendingRows() noexcept;

    std::string FNewsrcHome;
    std::string FCacheFolder;
    std::string FHost;
    bool FLoaded = false;
    bool FNewsrcDirty = false;
    std::string FLoadFailure;
    qx::TNewsrc FNewsrc;
    qx::THeaderCache FCache;
    std::deque<TPendingRows> FPending;
};

// The one reading state of the program.
TReaderState& AppReader();
