// Threading and filtering of a large group's headers, against copying and
// sorting the same rows by number (what any header list costs at least).
//
//   thread_bench [rows (100000)]
//
// The rows are synthetic but of the shapes real groups have (see
// syntheticrows.h). Each figure is the best of five runs.
#include <qxnntp/reader/rowfilter.h>
#include <qxnntp/reader/overviewtable.h>
#include <qxnntp/reader/threader.h>

#include "syntheticrows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qx;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F> double Best(F&& f)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t n = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 100000;
    const std::vector<TOverviewRow> rows = synthetic::MakeRows(n);

    size_t sink = 0;
    const double copySort = Best([&] {
        std::vector<TOverviewRow> copy = rows;
        std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
        sink += copy.front().Subject.size();
    });

    size_t placeholders = 0, roots = 0, deepest = 0;
    const double thread = Best([&] {
        const TThreadTree tree = ThreadRows(rows);
        const auto lines = tree.Lines();
        placeholders = tree.Nodes().size() - rows.size();
        roots = tree.Roots().size();
        deepest = 0;
        for (const auto& l : lines)
            deepest = std::max(deepest, l.Depth);
    });

    // The same rows as the list holds them: a table, References as numbered
    // identifiers. Making it is what a cached open adds before threading.
    const double makeTable = Best([&] {
        const TOverviewTable table(rows);
        sink += table.size();
    });
    const TOverviewTable table(rows);
    const double threadTable = Best([&] {
        const TThreadTree tree = ThreadRows(table);
        sink += tree.Lines().size();
    });

    const double build = Best([&] {
        TRowFilter filter(rows);
        sink += filter.Size();
    });
    const TRowFilter filter(rows);
    // A user typing a word letter by letter; the figure is the slowest
    // keystroke, each a fresh Match over all rows.
    const std::string typed = "münchen";
    double slowest = 0;
    size_t matched = 0;
    for (size_t len = 1; len <= typed.size(); ++len) {
        if ((static_cast<unsigned char>(typed[len - 1]) & 0xC0) == 0xC0)
            continue; // not in the middle of a character
        const std::string needle = typed.substr(0, len);
        slowest = std::max(slowest, Best([&] { matched = filter.Match(needle).size(); }));
    }
    const double greek = Best([&] { sink += filter.Match("συνάντηση").size() + filter.Match("ΜΟΣΚΒΑ").size(); }) / 2;

    std::printf("rows                          %zu (%zu threads, %zu placeholders, deepest reply at level %zu)\n", n,
                roots, placeholders, deepest);
    std::printf("reference: copy + sort by number %8.1f ms\n", copySort);
    std::printf("ThreadRows + Lines            %8.1f ms   ratio %.2f   (target <= 150 ms: %s)\n", thread,
                thread / copySort, thread <= 150 ? "met" : "MISSED");
    std::printf("table of the rows             %8.1f ms   ratio %.2f\n", makeTable, makeTable / copySort);
    std::printf("ThreadRows over the table     %8.1f ms   ratio %.2f   (beside the rows: %.2f)\n", threadTable,
                threadTable / copySort, threadTable / thread);
    std::printf("TRowFilter build (fold all)   %8.1f ms   ratio %.2f\n", build, build / copySort);
    std::printf("Match, slowest keystroke      %8.1f ms   ratio %.2f   (target <= 30 ms: %s; \"münchen\": %zu rows)\n",
                slowest, slowest / copySort, slowest <= 30 ? "met" : "MISSED", matched);
    std::printf("Match, Greek / Cyrillic needle %7.1f ms\n", greek);
    std::printf("build + first keystroke       %8.1f ms   (target <= 30 ms: %s)\n", build + slowest,
                build + slowest <= 30 ? "met" : "MISSED");
    return sink == 0 ? 1 : 0;
}
