#pragma once
// What the reader commands (threads, mark-read, search, cache-clear, and
// headers with --unread or --cache) share: the global options --newsrc,
// --cache and --cache-file, the .newsrc and cache paths worked out from
// them, and the overview fetch of a sub-range.
#include "commands.h"

#include <qxnntp/reader/headercache.h>
#include <qxnntp/reader/newsrc.h>
#include <qxnntp/reader/overviewrow.h>

#include <cstdint>
#include <string>
#include <vector>

struct TReaderOptions {
    std::string NewsrcFile;    // --newsrc; empty: the default file
    bool Cache = false;        // --cache (or --cache-file)
    std::string CacheFile;     // --cache-file; empty: THeaderCache::DefaultPath
    std::string Host;          // the server's host name, for the default paths
    std::string DefaultHost;   // the host of $NNTPSERVER, else localhost
};

// The one set of these options of the run, filled while the command line
// is parsed.
TReaderOptions& ReaderOptions();

// The .newsrc to use: --newsrc, else NewsrcFileName($HOME, host, default
// host). Raises Exception when neither --newsrc nor $HOME is there.
std::string NewsrcPath();

// Opens the cache at --cache-file or the host's default path.
void OpenCache(THeaderCache& Cache);

// The overview rows of articles From to To of the selected group, asked
// for with one XOVER of that range (TQXNNTP::RetrieveHeaders always asks
// for the whole group). Raises Exception when the server refuses it.
std::vector<TOverviewRow> FetchOverview(TQXNNTP& Nntp, int64_t From, int64_t To);

// With --cache, the overview of the selected group: the cache brought in
// line with the group's marks (NextFetchRange), the new range asked for
// with FetchOverview and stored, then every cached row, by number.
std::vector<TOverviewRow> CachedOverview(TCommandContext& Ctx);

// The rows that RetrieveHeaders left in the component's header lists.
std::vector<TOverviewRow> RowsOfHeaderLists(TQXNNTP& Nntp);

// After a command ran: with --cache, the article that `article` or `read`
// showed is kept in the cache for `search`.
void AfterCommand(TCommandContext& Ctx, const std::string& Command);
