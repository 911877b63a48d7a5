/*
 * Keeps one server's read marks and cache at a time, and moves both when For is asked for another
 * host. Marks change in memory and reach the disk through SaveNewsrc; overview rows queue in
 * FPending and go to the cache slice by slice. Both file paths are built from FHost, so whatever
 * belongs to the old server must be written before FHost changes.
 */
#include "readerstate.h"

#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

using namespace qx;

TReaderState::~TReaderState()
{
    // The marks of the last server; a failure at exit has no one to tell.
    StorePendingRows();
    try {
        SaveNewsrc();
    } catch (...) {
    }
}

void TReaderState::StorePendingRows() noexcept
{
    try {
        while (StoreOverviewSlice()) {
        }
    } catch (...) {
        // Rows not kept are asked of the server again at the next open.
    }
}

void TReaderState::SetFolders(const std::string& NewsrcHome, const std::string& CacheFolder)
{
    FNewsrcHome = NewsrcHome;
    FCacheFolder = CacheFolder;
    FPending.clear();
    FCache.Close();
    FNewsrc = TNewsrc();
    FHost.clear();
    // Makes the next For load again, even for the host that was in use.
    FLoaded = false;
    FNewsrcDirty = false;
    FLoadFailure.clear();
}

TReaderState& TReaderState::For(const std::string& Host)
{
    if (FLoaded && Host == FHost)
        return *this;
    // A failing save leaves here before anything is switched: the old host and its marks stay in
    // use, and the next call tries again.
    if (FLoaded) {
        StorePendingRows(); // into the old server's cache
        SaveNewsrc();
    }
    FCache.Close();
    FHost = Host;
    FNewsrc = TNewsrc();
    FNewsrcDirty = false;
    FLoadFailure.clear();
    // Set before loading, so that a failed load raises once: the next call for this host returns
    // the empty state.
    FLoaded = true;
    try {
        TNewsrc::Load(NewsrcPath(), FNewsrc);
    } catch (const std::exception& e) {
        // An unreadable file is never replaced by the empty state of this
        // run: the marks of the run stay in memory, SaveNewsrc leaves the
        // file alone.
        FNewsrc = TNewsrc();
        FLoadFailure = e.what();
        throw;
    }
    return *this;
}

void TReaderState::SaveNewsrc()
{
    if (!FLoaded || !FNewsrcDirty || !FLoadFailure.empty())
        return;
    // The flag falls only after Save has returned, so a failed save is tried again.
    FNewsrc.Save(NewsrcPath());
    FNewsrcDirty = false;
}

THeaderCache& TReaderState::OpenedCache()
{
    if (!FCache.IsOpen())
        FCache.Open(CachePath());
    return FCache;
}

THeaderCache& TReaderState::Cache()
{
    while (StoreOverviewSlice()) {
    }
    return OpenedCache();
}

THeaderCache& TReaderState::ArticleCache() { return OpenedCache(); }

void TReaderState::StoreOverviewSoon(const std::string& Group, std::vector<TOverviewRow> Rows, int64_t FetchedTo)
{
    FPending.push_back({Group, std::move(Rows), FetchedTo, 0});
}

// 10000 rows go in as 4096, 4096 and 1808; the first two calls pass 0 and the third passes
// FetchedTo. A job without rows is its own last slice, so its FetchedTo still arrives.
bool TReaderState::StoreOverviewSlice()
{
    // About 5 ms of SQLite's work.
    constexpr size_t kSliceRows = 4096;
    if (FPending.empty())
        return false;
    TPendingRows& job = FPending.front();
    const size_t from = job.Stored;
    const size_t to = std::min(job.Rows.size(), from + kSliceRows);
    const bool last = to == job.Rows.size();
    try {
        // Moved out, the slice's text is freed with it.
        const std::vector<TOverviewRow> slice(std::make_move_iterator(job.Rows.begin() + static_cast<ptrdiff_t>(from)),
                                              std::make_move_iterator(job.Rows.begin() + static_cast<ptrdiff_t>(to)));
        OpenedCache().StoreOverview(job.Group, slice, last ? job.FetchedTo : 0);
    } catch (...) {
        // The failed slice's rows are already moved out and cannot be retried. Emptying the queue
        // drops the other groups' rows too.
        FPending.clear();
        throw;
    }
    job.Stored = to;
    if (last)
        FPending.pop_front();
    return true;
}

// Counts the whole span, then takes off its overlap with each read range. For 10 to 20 with 1-12
// and 18-25 read: 11 - 3 - 3 = 5. Ranges must not overlap, or an article is taken off twice.
int64_t TReaderState::UnreadCount(const std::string& Group, int64_t Lo, int64_t Hi) const
{
    if (Hi < Lo || Hi <= 0)
        return 0;
    Lo = std::max<int64_t>(Lo, 1);
    int64_t unread = Hi - Lo + 1;
    const TArticleSet read = FNewsrc.ReadArticles(Group);
    for (const TArticleSet::TRange& r : read.Ranges()) {
        const int64_t from = std::max(r.first, Lo);
        const int64_t to = std::min(r.second, Hi);
        if (from <= to)
            unread -= to - from + 1;
    }
    return unread;
}

std::string TReaderState::NewsrcPath() const
{
    std::string home = FNewsrcHome;
    if (home.empty()) {
        const char* env = std::getenv("HOME");
        home = env ? env : "";
    }
    const char* server = std::getenv("NNTPSERVER");
    return NewsrcFileName(home, FHost, server ? server : "");
}

std::string TReaderState::CachePath() const
{
    if (FCacheFolder.empty())
        return THeaderCache::DefaultPath(FHost);
    // A slash in the host would otherwise name a subfolder: "a/b" becomes "a_b.sqlite".
    std::string name = FHost;
    std::replace(name.begin(), name.end(), '/', '_');
    return FCacheFolder + "/" + name + ".sqlite";
}

TReaderState& AppReader()
{
    static TReaderState state;
    return state;
}
