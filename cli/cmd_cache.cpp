// search NAME TEXT and cache-clear [NAME]: the header cache of the server.
// Both work on the cache whether --cache is given or not; --cache-file
// names another file. Neither connects.
#include "commands.h"
#include "readerstate.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/reader/rowfilter.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace {

// The cache is a local file: neither command needs the server.
bool Always(const TInvocation&)
{
    return true;
}

void CheckSearchArgs(const TInvocation& Call)
{
    if (Call.Args.size() != 2 || Call.Args[1].empty())
        throw EUsageError("search takes a group name and a text");
}

void CheckClearArgs(const TInvocation& Call)
{
    if (Call.Args.size() > 1)
        throw EUsageError("cache-clear takes at most a group name");
}

std::string Shown(const std::string& Value)
{
    if (mime::IsPlainHeaderText(Value))
        return Value;
    return mime::DecodeHeaderText(Value);
}

// The value of a header in the head of a kept article, for a body match
// whose overview row is not cached.
std::string HeadValue(const std::string& Article, const std::string& Name)
{
    std::size_t at = 0;
    while (at < Article.size()) {
        std::size_t end = Article.find('\n', at);
        if (end == std::string::npos)
            end = Article.size();
        std::string line = Article.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.size() > Name.size() && line[Name.size()] == ':'
            && std::equal(Name.begin(), Name.end(), line.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a))
                                                      == std::tolower(static_cast<unsigned char>(b)); })) {
            const std::size_t start = line.find_first_not_of(" \t", Name.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
        at = end + 1;
    }
    return {};
}

// Every cached article whose subject or sender contains TEXT (letters in
// any case), and every kept article whose body has all of TEXT's words,
// by number: number TAB subject TAB sender.
void RunSearch(TCommandContext& Ctx, const TInvocation& Call)
{
    const std::string& group = Call.Args[0];
    THeaderCache cache;
    OpenCache(cache);
    const std::vector<TOverviewRow> rows = cache.LoadOverview(group);
    std::map<int64_t, std::pair<std::string, std::string>> found;
    for (size_t i : TRowFilter(rows).Match(Call.Args[1]))
        found[rows[i].Number] = {rows[i].Subject, rows[i].From};
    for (int64_t number : cache.SearchBodies(group, Call.Args[1])) {
        if (found.count(number))
            continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const TOverviewRow& r) { return r.Number == number; });
        if (row != rows.end())
            found[number] = {row->Subject, row->From};
        else {
            const std::string article = cache.LoadArticle(group, number).value_or(std::string());
            found[number] = {HeadValue(article, "Subject"), HeadValue(article, "From")};
        }
    }
    for (const auto& [number, fields] : found)
        WriteLine(Ctx.Out, std::to_string(number) + "\t" + Shown(fields.first) + "\t" + Shown(fields.second));
}

void RunCacheClear(TCommandContext&, const TInvocation& Call)
{
    THeaderCache cache;
    OpenCache(cache);
    if (Call.Args.empty())
        cache.Clear();
    else
        cache.ClearGroup(Call.Args[0]);
}

const TCommandRegistration kSearch({.Name = "search",
                                    .Synopsis = "search NAME TEXT",
                                    .Summary = "cached articles whose subject or sender contains TEXT, or whose "
                                               "kept body has its words: number, subject, sender",
                                    .Order = 37,
                                    .Options = {},
                                    .CheckArgs = CheckSearchArgs,
                                    .Run = RunSearch,
                                    .Offline = Always});
const TCommandRegistration kCacheClear({.Name = "cache-clear",
                                        .Synopsis = "cache-clear [NAME]",
                                        .Summary = "empties the header cache, or only its group NAME",
                                        .Order = 38,
                                        .Options = {},
                                        .CheckArgs = CheckClearArgs,
                                        .Run = RunCacheClear,
                                        .Offline = Always});

} // namespace
