#include "readerstate.h"

#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cstdlib>

using namespace qx;

TReaderState::~TReaderState()
{
    // The marks of the last server; a failure at exit has no one to tell.
    try {
        SaveNewsrc();
    } catch (...) {
    }
}

void TReaderState::SetFolders(const std::string& NewsrcHome, const std::string& CacheFolder)
{
    FNewsrcHome = NewsrcHome;
    FCacheFolder = CacheFolder;
    FCache.Close();
    FNewsrc = TNewsrc();
    FHost.clear();
    FLoaded = false;
    FNewsrcDirty = false;
    FLoadFailure.clear();
}

TReaderState& TReaderState::For(const std::string& Host)
{
    if (FLoaded && Host == FHost)
        return *this;
    if (FLoaded)
        SaveNewsrc();
    FCache.Close();
    FHost = Host;
    FNewsrc = TNewsrc();
    FNewsrcDirty = false;
    FLoadFailure.clear();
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
    FNewsrc.Save(NewsrcPath());
    FNewsrcDirty = false;
}

THeaderCache& TReaderState::Cache()
{
    if (!FCache.IsOpen())
        FCache.Open(CachePath());
    return FCache;
}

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
    std::string name = FHost;
    std::replace(name.begin(), name.end(), '/', '_');
    return FCacheFolder + "/" + name + ".sqlite";
}

TReaderState& AppReader()
{
    static TReaderState state;
    return state;
}
