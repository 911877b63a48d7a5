/*
 * Holds the options the reader commands share and moves overviews and shown articles from the news
 * server into the cache. CachedOverview asks the cache which article range to fetch, gets it with
 * FetchOverview, stores it and answers from the cache. AfterCommand stores the article a command
 * has left in the component. Both open a cache for the one call through OpenCache, which, like
 * NewsrcPath, reads ReaderOptions, so the options must be filled first.
 */
#include "readerstate.h"

#include <qxnntp/nntp/multilinereader.h>
#include <qxnntp/reader/overviewline.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

TReaderOptions& ReaderOptions()
{
    static TReaderOptions options;
    return options;
}

std::string NewsrcPath()
{
    const TReaderOptions& o = ReaderOptions();
    if (!o.NewsrcFile.empty())
        return o.NewsrcFile;
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (!home || !*home)
        throw Exception("No .newsrc: HOME is not set; give --newsrc FILE");
    return NewsrcFileName(home, o.Host, o.DefaultHost);
}

void OpenCache(THeaderCache& Cache)
{
    const TReaderOptions& o = ReaderOptions();
    Cache.Open(o.CacheFile.empty() ? THeaderCache::DefaultPath(o.Host) : o.CacheFile);
}

std::vector<TOverviewRow> FetchOverview(TQXNNTP& Nntp, int64_t From, int64_t To)
{
    // Both ends are included: From 100 and To 250 give "XOVER 100-250".
    const std::string command = "XOVER " + std::to_string(From) + "-" + std::to_string(To);
    const std::string reply = Nntp.Transaction(command);
    std::vector<TOverviewRow> rows;
    // 423/420: no article in the range (all cancelled), an empty overview.
    if (reply.rfind("423", 0) == 0 || reply.rfind("420", 0) == 0)
        return rows;
    if (reply.rfind("224", 0) != 0) {
        // Trailing CR and LF are cut so that the server's text ends the message without a line
        // break.
        std::string text = reply;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        throw Exception(command + ": " + text);
    }
    TMultiLineReader reader(Nntp);
    reader.Begin();
    std::string_view line;
    while (reader.NextLine(line, 1 << 20)) {
        TOverviewRow row;
        // A line that does not parse is dropped, so there may be fewer rows than articles asked
        // for.
        if (ParseOverviewLine(line, row))
            rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<TOverviewRow> CachedOverview(TCommandContext& Ctx)
{
    TQXNNTP& n = Ctx.Nntp;
    const std::string& group = n.CurrentGroup();
    THeaderCache cache;
    OpenCache(cache);
    const TFetchRange range = cache.NextFetchRange(group, n.CurrentGroupLo(), n.CurrentGroupHi());
    if (!range.Empty()) {
        Ctx.Progress.Begin(-1);
        std::vector<TOverviewRow> fetched = FetchOverview(n, range.From, range.To);
        Ctx.Progress.End();
        // Stands before StoreOverview so that, if it throws, the fetched range is not recorded.
        Ctx.CheckInterrupted();
        // range.To is passed apart from the rows, since they may be empty or end below it.
        cache.StoreOverview(group, fetched, range.To);
    }
    return cache.LoadOverview(group);
}

namespace {

// Reads leading digits: "12x" gives 12. Empty text, a leading space or a number too large for
// int64_t gives 0, since from_chars then leaves v alone.
int64_t NumberOf(const std::string& Text)
{
    int64_t v = 0;
    std::from_chars(Text.data(), Text.data() + Text.size(), v);
    return v;
}

// The value of header Name in the head lines, the name matched in any case.
std::string HeaderValue(const TStringList& Head, const std::string& Name)
{
    for (const auto& line : Head) {
        // The colon must directly follow the name, at index 10 for "Message-ID"; the size test
        // keeps that index in range.
        if (line.size() <= Name.size() || line[Name.size()] != ':')
            continue;
        bool same = true;
        for (std::size_t i = 0; i < Name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(Name[i]));
        if (!same)
            continue;
        std::size_t start = line.find_first_not_of(" \t", Name.size() + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

} // namespace

std::vector<TOverviewRow> RowsOfHeaderLists(TQXNNTP& Nntp)
{
    // HeaderNumber sets the row count; the other lists are read at the same index, so they must be
    // at least as long.
    std::vector<TOverviewRow> rows(static_cast<std::size_t>(Nntp.HeaderNumber().Count()));
    for (int i = 0; i < Nntp.HeaderNumber().Count(); ++i) {
        TOverviewRow& r = rows[static_cast<std::size_t>(i)];
        r.Number = NumberOf(Nntp.HeaderNumber()[i]);
        r.Subject = Nntp.HeaderSubject()[i];
        r.From = Nntp.HeaderSender()[i];
        r.Date = Nntp.HeaderDate()[i];
        r.MessageId = Nntp.HeaderId()[i];
        r.References = Nntp.HeaderReferences()[i];
        r.Lines = NumberOf(Nntp.HeaderLines()[i]);
        r.Bytes = NumberOf(Nntp.HeaderBytes()[i]);
    }
    return rows;
}

void AfterCommand(TCommandContext& Ctx, const std::string& Command)
{
    if (!ReaderOptions().Cache || (Command != "article" && Command != "read"))
        return;
    TQXNNTP& n = Ctx.Nntp;
    if (n.Head().Count() == 0 || n.CurrentGroup().empty())
        return;
    // The head as received and the body as the reader shows it (transfer
    // encoding undone, text in UTF-8), so that a search finds the words a
    // person read rather than their quoted-printable or base64 form.
    std::string article;
    // Empty head lines are left out, since the first blank line marks where the body starts.
    for (const auto& line : n.Head())
        if (!line.empty())
            article += line + "\r\n";
    article += "\r\n";
    for (const auto& line : n.BodyText())
        article += line + "\r\n";
    THeaderCache cache;
    OpenCache(cache);
    cache.StoreArticle(n.CurrentGroup(), n.CurrentArticle(), HeaderValue(n.Head(), "Message-ID"), article);
}
