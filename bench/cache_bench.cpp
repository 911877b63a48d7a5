// Opening a group of 100,000 articles from the header cache, against
// fetching its overview from the news server, in the same run.
//
//   cache_bench [rows (100000)]
//
// Opening from the cache is: open the file, LoadOverview, ThreadRows and
// the display lines, i.e. a filled, threaded list. The target is at most
// 0.3 x the time of fetching the same overview from the server. The fetch
// is measured against local.bench.xover of scripts/news-server (seeded with
// NEWS_BENCH=1 scripts/news-server seed-bench; NEWS_HOST and NEWS_PORT as
// scripts/news-server env prints them), twice: TQXNNTP::RetrieveHeaders,
// what the application does today, and a raw XOVER parsed into rows. Without
// the server only the cache figures are printed.
//
// The cache figures are given for two sets of rows: the server's (when it
// is there), and synthetic rows of the shapes real groups have
// (syntheticrows.h), whose References make threading cost what it costs
// in a real group. Each figure is the best of five runs (three for the
// server).
#include <qxnntp/nntp/multilinereader.h>
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/reader/headercache.h>
#include <qxnntp/reader/overviewline.h>
#include <qxnntp/reader/threader.h>

#include "syntheticrows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

namespace fs = std::filesystem;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F> double Best(int Runs, F&& f)
{
    double best = 1e9;
    for (int i = 0; i < Runs; ++i) {
        const double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best * 1000;
}

const char* const BenchGroup = "local.bench.xover";

struct TFetch {
    bool Available = false;
    std::string Why;             // why not, when not
    double RetrieveHeaders = 0;  // ms
    double RawXover = 0;         // ms
    std::vector<TOverviewRow> Rows;
};

std::vector<TOverviewRow> RawXover(TQXNNTP& Nntp, int64_t From, int64_t To)
{
    std::vector<TOverviewRow> rows;
    rows.reserve(static_cast<size_t>(To - From + 1));
    const std::string reply = Nntp.Transaction("XOVER " + std::to_string(From) + "-" + std::to_string(To));
    if (reply.rfind("224", 0) != 0)
        throw Exception("XOVER: " + reply);
    TMultiLineReader reader(Nntp);
    reader.Begin();
    std::string_view line;
    TOverviewRow row;
    while (reader.NextLine(line, 1 << 20))
        if (ParseOverviewLine(line, row))
            rows.push_back(row);
    return rows;
}

TFetch FetchFromServer(size_t Count)
{
    TFetch fetch;
    const char* host = std::getenv("NEWS_HOST");
    const char* port = std::getenv("NEWS_PORT");
    if (!port || !*port) {
        fetch.Why = "NEWS_PORT is not set";
        return fetch;
    }
    try {
        TQXNNTP nntp(nullptr);
        nntp.SetHost(host && *host ? host : "127.0.0.1");
        nntp.SetPort(std::atoi(port));
        nntp.SetTimeOut(60000);
        nntp.Connect();
        nntp.SelectGroup(BenchGroup);
        const int64_t lo = nntp.CurrentGroupLo(), hi = nntp.CurrentGroupHi();
        if (nntp.CurrentGroup() != BenchGroup || hi - lo + 1 < static_cast<int64_t>(Count)) {
            fetch.Why = std::string(BenchGroup) + " has fewer than " + std::to_string(Count)
                      + " articles (NEWS_BENCH=1 scripts/news-server seed-bench)";
            return fetch;
        }
        // RetrieveHeaders asks for the whole group; the rows are compared
        // for the same count.
        const bool whole = hi - lo + 1 == static_cast<int64_t>(Count);
        if (whole)
            fetch.RetrieveHeaders = Best(3, [&] {
                nntp.RetrieveHeaders();
                if (nntp.HeaderNumber().Count() != static_cast<int>(Count))
                    throw Exception("RetrieveHeaders gave " + std::to_string(nntp.HeaderNumber().Count()) + " lines");
            });
        nntp.HeaderNumber().Clear();
        nntp.HeaderSubject().Clear();
        nntp.HeaderSender().Clear();
        nntp.HeaderDate().Clear();
        nntp.HeaderLines().Clear();
        nntp.HeaderId().Clear();
        fetch.RawXover = Best(3, [&] { fetch.Rows = RawXover(nntp, lo, lo + static_cast<int64_t>(Count) - 1); });
        nntp.Disconnect();
        fetch.Available = fetch.Rows.size() == Count;
        if (!fetch.Available)
            fetch.Why = "XOVER gave " + std::to_string(fetch.Rows.size()) + " rows";
    } catch (const std::exception& e) {
        fetch.Why = e.what();
    }
    return fetch;
}

struct TCacheFigures {
    double Store = 0;     // StoreOverview of all rows, fresh file
    double Close = 0;     // the Close after it (checkpoint of the log)
    double Open = 0;      // Open of the file
    double Load = 0;      // LoadOverview
    double Thread = 0;    // ThreadRows + Lines
    double OpenList = 0;  // all of it, in one go
    double Range = 0;     // NextFetchRange with nothing new
    uintmax_t FileBytes = 0;
};

TCacheFigures MeasureCache(const std::string& Path, const std::vector<TOverviewRow>& Rows)
{
    TCacheFigures f;
    const std::string group = "bench.group";
    // The store alone, then the close that moves the log into the file.
    f.Store = 1e9;
    f.Close = 1e9;
    for (int i = 0; i < 5; ++i) {
        THeaderCache::ResetFile(Path);
        THeaderCache cache;
        cache.Open(Path);
        const double t0 = Now();
        cache.StoreOverview(group, Rows, static_cast<int64_t>(Rows.size()));
        const double t1 = Now();
        cache.Close();
        const double t2 = Now();
        f.Store = std::min(f.Store, (t1 - t0) * 1000);
        f.Close = std::min(f.Close, (t2 - t1) * 1000);
    }
    {
        THeaderCache cache;
        cache.Open(Path);
        cache.NextFetchRange(group, 1, static_cast<int64_t>(Rows.size()));
    }
    f.FileBytes = fs::file_size(Path);
    size_t sink = 0;
    f.Open = Best(5, [&] {
        THeaderCache cache;
        cache.Open(Path);
        sink += cache.IsOpen();
    });
    THeaderCache cache;
    cache.Open(Path);
    std::vector<TOverviewRow> loaded;
    f.Load = Best(5, [&] { loaded = cache.LoadOverview(group); });
    if (loaded.size() != Rows.size())
        throw Exception("LoadOverview gave " + std::to_string(loaded.size()) + " rows");
    f.Thread = Best(5, [&] { sink += ThreadRows(loaded).Lines().size(); });
    f.Range = Best(5, [&] { sink += cache.NextFetchRange(group, 1, static_cast<int64_t>(Rows.size())).Empty(); });
    cache.Close();
    f.OpenList = Best(5, [&] {
        THeaderCache c;
        c.Open(Path);
        const auto rows = c.LoadOverview(group);
        const TThreadTree tree = ThreadRows(rows);
        sink += tree.Lines().size();
    });
    if (sink == 0)
        std::printf("(nothing measured)\n");
    return f;
}

void Print(const char* Title, const TCacheFigures& f, double Reference)
{
    std::printf("%s\n", Title);
    std::printf("  StoreOverview, all rows, fresh file   %8.1f ms   (target <= 500 ms: %s)\n", f.Store,
                f.Store <= 500 ? "met" : "MISSED");
    std::printf("  Close after it (log into the file)    %8.1f ms   (file %.1f MB)\n", f.Close,
                static_cast<double>(f.FileBytes) / 1e6);
    std::printf("  Open                                  %8.1f ms\n", f.Open);
    std::printf("  LoadOverview                          %8.1f ms\n", f.Load);
    std::printf("  ThreadRows + Lines                    %8.1f ms\n", f.Thread);
    std::printf("  NextFetchRange, nothing new           %8.3f ms\n", f.Range);
    if (Reference > 0)
        std::printf("  open to a threaded list               %8.1f ms   ratio to the fetch %.2f   (target <= 0.30: %s)\n",
                    f.OpenList, f.OpenList / Reference, f.OpenList <= 0.3 * Reference ? "met" : "MISSED");
    else
        std::printf("  open to a threaded list               %8.1f ms\n", f.OpenList);
}

} // namespace

int main(int argc, char** argv)
{
    const size_t n = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 100000;
    char pattern[] = "/tmp/cache_bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string path = dir + "/bench.sqlite";
    int status = 0;
    try {
        const TFetch fetch = FetchFromServer(n);
        double reference = 0;
        std::printf("rows                                    %zu\n", n);
        if (fetch.Available) {
            if (fetch.RetrieveHeaders > 0)
                std::printf("fetch: TQXNNTP::RetrieveHeaders         %8.1f ms   (the reference)\n", fetch.RetrieveHeaders);
            std::printf("fetch: XOVER parsed into rows           %8.1f ms\n", fetch.RawXover);
            reference = fetch.RetrieveHeaders > 0 ? fetch.RetrieveHeaders : fetch.RawXover;
            Print("cache, the server's rows:", MeasureCache(path, fetch.Rows), reference);
        } else {
            std::printf("fetch: not measured (%s)\n", fetch.Why.c_str());
        }
        Print("cache, synthetic rows with real thread shapes:", MeasureCache(path, synthetic::MakeRows(n)), reference);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cache_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
