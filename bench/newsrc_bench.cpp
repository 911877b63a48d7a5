// Reading a large .newsrc and asking it about every group, as the list
// window does for each line of a server's group list, against the same
// questions put to a plain hash map of the same marks (what such a lookup
// costs at least).
//
//   newsrc_bench [groups (100000)]
//
// Each figure is the best of three runs.
#include <qxnntp/reader/newsrc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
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
    for (int i = 0; i < 3; ++i) {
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
    // A .newsrc that lists every group of a big server, as readers write
    // it: a few subscribed, most not, many with marks.
    std::vector<std::string> names;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        names.push_back("alt.group" + std::to_string(i % 97) + ".topic" + std::to_string(i));
        text += names.back() + (i % 50 == 0 ? ": " : "! ") + "1-" + std::to_string(i % 1000 + 1) + "\n";
    }

    TNewsrc newsrc;
    const double parse = Best([&] { newsrc = TNewsrc::Parse(text); });

    int64_t sink = 0;
    const double lookups = Best([&] {
        for (const std::string& name : names)
            sink += newsrc.IsSubscribed(name) + static_cast<int64_t>(newsrc.ReadArticles(name).Ranges().size());
    });

    std::unordered_map<std::string, std::pair<bool, TArticleSet>> map;
    for (size_t i = 0; i < n; ++i) {
        TArticleSet set;
        set.Add(1, static_cast<int64_t>(i % 1000 + 1));
        map.emplace(names[i], std::make_pair(i % 50 == 0, set));
    }
    const double reference = Best([&] {
        for (const std::string& name : names) {
            const auto& entry = map.find(name)->second;
            sink += entry.first + static_cast<int64_t>(entry.second.Ranges().size());
        }
    });

    std::printf("groups %zu (check %lld)\n", n, static_cast<long long>(sink));
    std::printf("parse          %10.2f ms\n", parse);
    std::printf("lookups        %10.2f ms\n", lookups);
    std::printf("hash map       %10.2f ms   (reference)\n", reference);
    std::printf("lookups / reference: %.1f\n", lookups / reference);
}
