// The main window's reading: the group's rows from the cache and the
// server, the read marks, the header box, the cached articles, Next Unread
// and the prefetch.
#include "form1.h"

#include "dialogs.h"
#include "handler.h"
#include "readerstate.h"
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>
#include <qxnntp/nntp/qxnntp.h>
#include "textconv.h"


#include <QTimer>

using namespace qx;

namespace {

// The head lines the header box shows unless all are asked for.
const char* const kShortHead[] = {"From", "Subject", "Date", "Newsgroups", "Message-ID"};

} // namespace

// An article as the cache keeps it: the head, an empty line, the body as
// shown (the transfer encoding undone, notes of the files written).
std::string CachedArticleText(const std::vector<std::string>& head, const TStringList& body)
{
    std::string article;
    for (const std::string& line : head)
        if (!line.empty())
            article += line + "\r\n";
    article += "\r\n";
    for (int i = 0; i < body.Count(); ++i)
        article += body[i] + "\r\n";
    return article;
}

TReaderState& TForm1::Reader()
{
    try {
        return AppReader().For(QXNNTP1->Host());
    } catch (...) {
        // A .newsrc that cannot be read: said once, and the marks are kept
        // in memory for the run (see TReaderState::For).
        HandleException(std::current_exception());
        return AppReader();
    }
}

TOverviewRange TForm1::PlanGroupRows(THeaderCache*& cache, int64_t& fetchedTo)
{
    const std::string group = QXNNTP1->CurrentGroup();
    TReaderState& reader = Reader();
    TArticleModel& model = StringGrid1->Model();
    cache = nullptr;
    bool cached = false;
    TFetchRange range;
    FCacheFailure = nullptr;
    FOlderFrom = 0;
    FOlderTo = -1;
    try {
        cache = &reader.Cache();
        const std::optional<TCachedGroup> known = cache->Group(group);
        range = cache->NextFetchRange(group, QXNNTP1->CurrentGroupLo(), QXNNTP1->CurrentGroupHi());
        cached = known && known->FetchedHigh > 0 && !range.Renumbered;
        model.SetRows(cached ? cache->LoadOverviewTable(group) : TOverviewTable(), reader.Newsrc().ReadArticles(group));
    } catch (const ECacheError&) {
        // The group is read from the server as if nothing were cached; the
        // user is told once the open has ended.
        FCacheFailure = std::current_exception();
        cache = nullptr;
        cached = false;
        model.SetRows(TOverviewTable(), reader.Newsrc().ReadArticles(group));
    }
    FShownGroup = group;
    ++FGroupGeneration;
    FFetched.clear();
    FNewestRows.clear();
    // Over a slow link the whole overview of a large group takes long:
    // the newest screenful comes first, the older rows after the newest
    // article is shown (LoadOlderRows).
    constexpr int64_t kFirstRows = 100;
    const int64_t from = cached ? range.From : QXNNTP1->CurrentGroupLo();
    const int64_t high = QXNNTP1->CurrentGroupHi();
    const bool split = (cached ? !range.Empty() : high >= from) && high - from >= kFirstRows;
    if (split) {
        FOlderFrom = from;
        FOlderTo = high - kFirstRows;
    }
    fetchedTo = split ? 0 : std::max<int64_t>(range.To, 0);
    FOlderFetchedTo = split ? std::max<int64_t>(range.To, 0) : 0;
    TOverviewRange asked;
    if (split)
        asked.From = high - kFirstRows + 1; // and whatever came after GROUP
    else if (!cached)
        asked = {QXNNTP1->CurrentGroupLo(), high};
    else if (!range.Empty())
        asked.From = range.From;
    return asked;
}

void TForm1::OpenGroupRows(const std::string& name, bool& rowsLoaded)
{
    // GROUP, then the rows and the newest article asked for together: the
    // first screen costs two round trips.
    THeaderCache* cache = nullptr;
    int64_t fetchedTo = 0;
    bool planned = false, overviewAsked = false, overviewEnded = false;
    int32_t overviewReply = 0;
    QXNNTP1->OnOverviewEnd = [&](TComponent*, int32_t reply) {
        overviewEnded = true;
        overviewReply = reply;
    };
    std::exception_ptr failure;
    try {
        QXNNTP1->OpenGroup(name, [&](TQXNNTP&) {
            planned = true;
            const TOverviewRange asked = PlanGroupRows(cache, fetchedTo);
            overviewAsked = asked.From >= 0;
            return asked;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    QXNNTP1->OnOverviewEnd = nullptr;
    if (planned) {
        // A failure of the article leaves the rows loaded.
        rowsLoaded = !overviewAsked || overviewEnded;
        const bool whole = overviewEnded && (overviewReply == 224 || overviewReply == 420 || overviewReply == 423);
        // A large group's newest rows wait for the older ones (FNewestRows);
        // cut off, they are not kept at all.
        const bool split = FOlderTo >= FOlderFrom;
        if (split && !whole)
            FFetched.clear();
        StoreFetchedRows(cache, whole, fetchedTo, failure != nullptr, split);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::LoadOlderRows()
{
    const int64_t from = FOlderFrom, to = FOlderTo;
    std::vector<TOverviewRow> newest = std::move(FNewestRows);
    FNewestRows.clear();
    FOlderFrom = 0;
    FOlderTo = -1;
    if (to < from || FShownGroup.empty() || QXNNTP1->CurrentGroup() != FShownGroup)
        return;
    THeaderCache* cache = nullptr;
    try {
        cache = &Reader().Cache();
    } catch (const ECacheError&) {
        cache = nullptr;
    }
    FetchRows(cache, [&] { QXNNTP1->RetrieveHeadersRange(from, to); }, FOlderFetchedTo, std::move(newest));
}

void TForm1::FetchRows(THeaderCache* cache, const std::function<void()>& fetch, int64_t fetchedTo,
                       std::vector<TOverviewRow> newest)
{
    FFetched.clear();
    std::exception_ptr failure;
    try {
        fetch();
    } catch (...) {
        failure = std::current_exception();
    }
    // The range counts as fetched only when the overview ended (or the
    // server had none of it).
    const int reply = QXNNTP1->ReplyNumber();
    const bool whole = !failure && (reply == 224 || reply == 420 || reply == 423);
    // Cut off, the rows that came still count: the overview comes in the
    // order of the numbers, so the cache holds the group up to the last
    // of them, and the next open goes on from there. The newest rows
    // above the gap are asked for again then.
    if (whole)
        FFetched.insert(FFetched.end(), std::make_move_iterator(newest.begin()), std::make_move_iterator(newest.end()));
    StoreFetchedRows(cache, whole, fetchedTo, failure != nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::StoreFetchedRows(THeaderCache* cache, bool whole, int64_t fetchedTo, bool failed, bool hold)
{
    if (hold) {
        FNewestRows = std::move(FFetched);
    } else if (cache && !FCacheFailure) {
        // What came is kept, a slice at a time once the window is idle.
        AppReader().StoreOverviewSoon(FShownGroup, std::move(FFetched), whole ? fetchedTo : 0);
        FRowStorer.start();
    }
    FFetched.clear();
    FFetched.shrink_to_fit();
    // The rows are the list's now. The component's copy of them would only
    // be freed by the next overview, before its command goes: for a large
    // group that is tens of milliseconds on the next open's first screen.
    for (TStringList* list : {&QXNNTP1->HeaderNumber(), &QXNNTP1->HeaderSubject(), &QXNNTP1->HeaderSender(),
                              &QXNNTP1->HeaderDate(), &QXNNTP1->HeaderId(), &QXNNTP1->HeaderReferences(),
                              &QXNNTP1->HeaderBytes(), &QXNNTP1->HeaderLines()})
        list->Clear();
    StringGrid1->Model().Rethread();
    if (failed)
        return; // the failure of the fetch is the one reported
    if (FCacheFailure) {
        const std::exception_ptr cacheFailure = FCacheFailure;
        FCacheFailure = nullptr;
        HandleException(cacheFailure);
    }
}

void TForm1::ShowHead()
{
    if (AllHeaders1->isChecked()) {
        QStringList lines;
        for (const std::string& line : FHead)
            lines.append(BytesToText(line));
        Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        return;
    }
    QStringList lines;
    for (const char* name : kShortHead) {
        const std::string value = mime::FieldValue(FHead, name);
        if (!value.empty())
            lines.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                         QString::fromStdString(mime::DecodeHeaderText(value)));
    }
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::ArticleShown(int64_t number, bool)
{
    FShownArticle = number;
    TReaderState& reader = Reader();
    if (!reader.Newsrc().IsRead(FShownGroup, number)) {
        reader.Newsrc().MarkRead(FShownGroup, number, number);
        reader.NewsrcChanged();
        SaveMarksSoon();
    }
    StringGrid1->Model().SetRead(number, true);
    if (Prefetch1->isChecked())
        FPrefetchTimer.start();
}

bool TForm1::ShowCachedArticle(int64_t number)
{
    std::optional<std::string> raw;
    try {
        raw = Reader().ArticleCache().LoadArticle(FShownGroup, number);
    } catch (const ECacheError&) {
        return false;
    }
    if (!raw)
        return false;
    // The head, an empty line, the body, as ShowArticle kept them.
    std::vector<std::string> head;
    std::size_t at = 0;
    while (at < raw->size()) {
        std::size_t end = raw->find('\n', at);
        if (end == std::string::npos)
            end = raw->size();
        std::string line = raw->substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        head.push_back(std::move(line));
    }
    std::string body = at < raw->size() ? raw->substr(at) : std::string();
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0)
        body.resize(body.size() - 2);
    TStringList bodyLines;
    std::size_t from = 0;
    while (from <= body.size() && !body.empty()) {
        std::size_t end = body.find("\r\n", from);
        if (end == std::string::npos)
            end = body.size();
        bodyLines.Add(body.substr(from, end - from));
        from = end + 2;
    }
    FHead = std::move(head);
    ShowHead();
    Memo2->setPlainText(LinesToText(bodyLines));
    // The files this run wrote for it, when it had any.
    const auto known = FWritten.find(mime::FieldValue(FHead, "Message-ID"));
    if (known != FWritten.end())
        ListAttachments(known->second.Folder, known->second.Names);
    else
        ListAttachments(QString(), {});
    ArticleShown(number, true);
    BitBtn3->setEnabled(number != QXNNTP1->CurrentGroupLo());
    BitBtn2->setEnabled(number != QXNNTP1->CurrentGroupHi());
    return true;
}

int64_t TForm1::ShownArticle() const
{
    return !FShownGroup.empty() && QXNNTP1->CurrentGroup() == FShownGroup ? FShownArticle : 0;
}

void TForm1::SaveMarksSoon()
{
    if (!FMarksSaver.isActive())
        FMarksSaver.start();
}

void TForm1::StoreRowsSlice()
{
    if (AppReader().StoreOverviewSlice())
        FRowStorer.start();
}

void TForm1::SaveMarks()
{
    AppReader().SaveNewsrc();
}

void TForm1::Threads1Click()
{
    StringGrid1->Model().SetThreaded(Threads1->isChecked());
}

void TForm1::AllHeaders1Click()
{
    ShowHead();
}

void TForm1::NextUnread1Click()
{
    TArticleModel& model = StringGrid1->Model();
    if (FShownGroup.empty())
        return;
    const int line = model.NextUnreadLine(StringGrid1->Row());
    if (line < 0) {
        Panel10->SetCaption(QStringLiteral("No unread articles in %1").arg(BytesToText(FShownGroup)));
        return;
    }
    const int64_t number = model.RowAt(line)->Number;
    StringGrid1->SelectLine(line);
    if (ShowCachedArticle(number))
        return;
    // Another operation waits below: its connection is busy.
    if (QXNNTP1->TransInProgress())
        return;
    SetBusyCursor(true);
    try {
        ConnectionStep();
        QXNNTP1->RetrieveArticle(number);
        ShowArticle();
    } catch (...) {
        EndScratch();
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
}

void TForm1::ToggleRead1Click()
{
    const std::optional<TOverviewRowView> row = StringGrid1->Model().RowAt(StringGrid1->Row());
    if (!row || FShownGroup.empty())
        return;
    const int64_t number = row->Number;
    TReaderState& reader = Reader();
    const bool read = !StringGrid1->Model().IsRead(number);
    if (read)
        reader.Newsrc().MarkRead(FShownGroup, number, number);
    else
        reader.Newsrc().MarkUnread(FShownGroup, number, number);
    reader.NewsrcChanged();
    StringGrid1->Model().SetRead(number, read);
    SaveMarksSoon();
}

void TForm1::MarkGroupRead1Click()
{
    if (FShownGroup.empty())
        return;
    TReaderState& reader = Reader();
    const int64_t high = std::max(StringGrid1->Model().HighestNumber(), QXNNTP1->CurrentGroupHi());
    if (high >= 1)
        reader.Newsrc().MarkRead(FShownGroup, 1, high);
    reader.NewsrcChanged();
    StringGrid1->Model().SetAllRead();
    SaveMarksSoon();
}

void TForm1::ClearCache1Click()
{
    TReaderState& reader = Reader();
    const QString host = QString::fromStdString(reader.Host());
    if (!Dialogs().AskYesNo(QStringLiteral("Clear Cache"),
                            QStringLiteral("Remove the headers and articles kept for %1? Read marks and "
                                           "subscriptions stay.")
                                .arg(host)))
        return;
    reader.Cache().Clear();
    // The list stays as it is; the next open of a group asks the server
    // for all of it.
    Panel10->SetCaption(QStringLiteral("Cache cleared"));
}

void TForm1::Prefetch()
{
    constexpr int kAhead = 3;
    if (FPrefetching || FClosing || FClosePending || FShownGroup.empty() || !Prefetch1->isChecked())
        return;
    const std::string group = FShownGroup;
    const uint64_t generation = FGroupGeneration;
    THeaderCache* cache = nullptr;
    try {
        cache = &Reader().ArticleCache();
    } catch (const ECacheError&) {
        return;
    }
    // The reading order from the article shown: the next unread articles
    // the cache does not have yet.
    const TArticleModel& model = StringGrid1->Model();
    std::vector<int64_t> wanted;
    int line = StringGrid1->Row();
    for (int looked = 0; looked < 4 * kAhead && static_cast<int>(wanted.size()) < kAhead; ++looked) {
        const int next = model.NextUnreadLine(line);
        if (next < 0 || next <= line)
            break; // none, or back at the top
        line = next;
        const int64_t number = model.RowAt(line)->Number;
        try {
            if (!cache->LoadArticle(group, number))
                wanted.push_back(number);
        } catch (const ECacheError&) {
            return;
        }
    }
    if (wanted.empty())
        return;
    if (!FPrefetch) {
        FPrefetch = new TQXNNTP(FComponents);
        FPrefetch->SetName("Prefetch1");
        FPrefetch->SetAutoReconnect(true);
    }
    FPrefetching = true;
    try {
        // The server of the main connection, with what it was trusted with.
        const bool sameServer = FPrefetch->Host() == QXNNTP1->Host() && FPrefetch->Port() == QXNNTP1->Port() &&
                                FPrefetch->UserID() == QXNNTP1->UserID();
        if (!sameServer && FPrefetch->Connected())
            FPrefetch->Disconnect();
        FPrefetch->SetHost(QXNNTP1->Host());
        FPrefetch->SetPort(QXNNTP1->Port());
        FPrefetch->SetSecurity(QXNNTP1->Security());
        FPrefetch->SetCompress(QXNNTP1->Compress());
        FPrefetch->SetUserID(QXNNTP1->UserID());
        FPrefetch->SetPassword(FPasswordKnown ? TextToBytes(FPassword) : std::string());
        FPrefetch->SetTLSCAFile(QXNNTP1->TLSCAFile());
        FPrefetch->SetTLSVerify(QXNNTP1->TLSVerify());
        FPrefetch->SetTLSPinnedSHA256(QXNNTP1->TLSPinnedSHA256());
        FPrefetch->SetTimeOut(QXNNTP1->TimeOut());
        // Files of attachments go to a scratch folder: such an article is
        // not kept, and is read as usual when the user gets to it.
        if (!FPrefetchScratch)
            FPrefetchScratch = std::make_unique<QTemporaryDir>();
        FPrefetch->SetAttachmentFolder(FolderBytes(FPrefetchScratch->path()));
        if (!FPrefetch->Connected())
            FPrefetch->Connect();
        if (FPrefetch->CurrentGroup() != group)
            FPrefetch->SelectGroup(group);
        for (int64_t number : wanted) {
            if (generation != FGroupGeneration || FCloseAfterPrefetch || !FPrefetch->Connected())
                break;
            FPrefetch->RetrieveArticle(number);
            // A group or server opened meanwhile: the cache may be another
            // server's by now.
            if (generation != FGroupGeneration || AppReader().Host() != FPrefetch->Host())
                break;
            if (!FPrefetch->Attachments().Count()) {
                const std::vector<std::string> head(FPrefetch->Head().begin(), FPrefetch->Head().end());
                cache->StoreArticle(group, number, mime::FieldValue(head, "Message-ID"),
                                    CachedArticleText(head, FPrefetch->Body()));
            }
        }
    } catch (...) {
        // A prefetch that fails costs nothing: the article is fetched when
        // it is read.
    }
    FPrefetching = false;
    if (FCloseAfterPrefetch) {
        FCloseAfterPrefetch = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}
