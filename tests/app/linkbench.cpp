// Measures the main window over a slow link (bench/nntp/run-app-link puts
// bench/netlink/qxlink between it and the news server):
//
//     app_linkbench HOST LINK_PORT GROUP [RUNS]
//
// First the link itself, on a connection of its own: its round trip (the
// median of DATE exchanges) and its time per byte (a large overview read
// raw, less one round trip, over its bytes). Then, in the window:
//   - "Connect to NewsGroup" with the header cache empty and the
//     connection open: the time from the click to the first screen (the
//     newest rows the list shows and the newest article shown), against
//     three round trips plus the time of the bytes that screen needs (the
//     visible rows' overview lines and the newest article, counted on the
//     raw connection); and the time to the whole group listed;
//   - "Next Unread" to an article the prefetch has fetched already: the
//     time from the action to the article shown and painted, against the
//     link's round trip.
// The cache and the .newsrc live in a temporary folder of the run.
#include "benchwindow.h"
#include "dialogs.h"
#include "form1.h"
#include "handler.h"
#include "qtpump.h"
#include "readerstate.h"
#include "startup.h"
#include <qxnntp/nntp/qxnntp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

using namespace qx;

namespace {

class TAnswers : public TQtDialogs {
public:
    void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    void ShowError(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Settle()
{
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    Form1->StringGrid1->viewport()->repaint();
    Form1->Memo2->viewport()->repaint();
}

// The bytes of a multi-line reply after its status line, read to its end.
size_t ReadBlock(TQXNNTP& nntp)
{
    size_t bytes = 0;
    bool lineStart = true;
    for (;;) {
        const std::string_view piece = nntp.ReadLnView();
        if (piece.empty())
            break;
        bytes += piece.size();
        if (lineStart && piece == ".\r\n")
            break;
        lineStart = piece.back() == '\n';
    }
    return bytes;
}

struct TLink {
    double RoundTrip = 0; // seconds
    double ByteTime = 0; // seconds per byte
    double RawScreen = 0; // GROUP, XOVER and ARTICLE of the first screen on a bare connection
};

// The link's round trip and byte time, and the bytes of the first screen
// of group: the overview lines of its newest `rows` articles and its newest
// article, each with its status line.
TLink MeasureLink(const char* host, int port, const std::string& group, int rows, size_t& screenBytes)
{
    TQXNNTP nntp(nullptr);
    nntp.SetHost(host);
    nntp.SetPort(port);
    nntp.SetTimeOut(60000);
    nntp.Connect();
    std::vector<double> trips;
    for (int i = 0; i < 9; ++i) {
        const auto start = Clock::now();
        nntp.Transaction("DATE");
        trips.push_back(Seconds(start));
    }
    TLink link;
    link.RoundTrip = Median(trips);
    nntp.SelectGroup(group);
    const int64_t hi = nntp.CurrentGroupHi(), lo = nntp.CurrentGroupLo();
    // About 4 MB: long enough that the rate, not the round trip, decides.
    const int64_t from = std::max<int64_t>(lo, hi - 20000);
    std::vector<double> perByte;
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        const size_t bytes = nntp.Transaction("XOVER " + std::to_string(from) + "-" + std::to_string(hi)).size() +
                             ReadBlock(nntp);
        perByte.push_back((Seconds(start) - link.RoundTrip) / static_cast<double>(bytes));
    }
    link.ByteTime = Median(perByte);
    screenBytes = nntp.Transaction("XOVER " + std::to_string(std::max<int64_t>(lo, hi - rows + 1)) + "-" +
                                   std::to_string(hi)).size() +
                  ReadBlock(nntp);
    screenBytes += nntp.Transaction("ARTICLE " + std::to_string(hi)).size() + ReadBlock(nntp);
    // The three exchanges of the first screen one after the other, as the
    // window makes them (its first XOVER asks for the newest 100 rows).
    std::vector<double> raw;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        nntp.Transaction("GROUP " + group);
        nntp.Transaction("XOVER " + std::to_string(std::max<int64_t>(lo, hi - 99)) + "-");
        ReadBlock(nntp);
        nntp.Transaction("ARTICLE " + std::to_string(hi));
        ReadBlock(nntp);
        raw.push_back(Seconds(start));
    }
    link.RawScreen = Median(raw);
    nntp.Disconnect();
    return link;
}

// How many rows of the list show at once.
// The reading state of each run; kept to the end, where the window saves
// its marks into the last.
std::vector<std::unique_ptr<QTemporaryDir>> caches;

int VisibleRows()
{
    TArticleView* grid = Form1->StringGrid1;
    const int row = std::max(1, grid->sizeHintForRow(0));
    return grid->viewport()->height() / row + 1;
}

int Run(const char* host, int port, const std::string& group, int runs)
{
    TQXNNTP& nntp = *Form1->QXNNTP1;
    nntp.SetHost(host);
    nntp.SetPort(port);
    nntp.SetTimeOut(60000);
    Form1->Edit1->setText(QString::fromStdString(group));
    Form1->Prefetch1->setChecked(false);
    const TArticleModel& model = Form1->StringGrid1->Model();

    // A first open fills the list, so that the rows it shows can be counted.
    RunHandler([] { Form1->BitBtn1Click(); });
    Settle();
    const int visible = VisibleRows();
    size_t screenBytes = 0;
    const TLink link = MeasureLink(host, port, group, visible, screenBytes);
    const double budget = 3 * link.RoundTrip + static_cast<double>(screenBytes) * link.ByteTime;
    std::printf("link: round trip %.1f ms, %.2f Mbit/s (%.3f us a byte); first screen %d rows + newest article = "
                "%zu bytes; budget 3 round trips + those bytes = %.1f ms\n",
                link.RoundTrip * 1000, 8 / link.ByteTime / 1e6, link.ByteTime * 1e6, visible, screenBytes,
                budget * 1000);
    std::printf("the same GROUP, XOVER and ARTICLE on a bare connection: %.1f ms (%.2f round trips)\n",
                link.RawScreen * 1000, link.RawScreen / link.RoundTrip);

    // The first screen: the newest article in the text box while the list
    // holds the newest `visible` rows.
    int64_t newest = 0;
    double firstAt = -1;
    Clock::time_point start;
    QObject::connect(Form1->Memo2, &QPlainTextEdit::textChanged, [&] {
        if (firstAt >= 0 || newest <= 0 || Form1->Memo2->toPlainText().isEmpty())
            return;
        for (int64_t n = newest; n > newest - visible; --n)
            if (model.LineOfNumber(n) < 0)
                return;
        firstAt = Seconds(start);
    });
    std::vector<double> first, whole;
    for (int run = 0; run < runs; ++run) {
        // A cache of its own: the group was never opened (emptying the
        // filled one instead leaves the database work for the next open).
        caches.push_back(std::make_unique<QTemporaryDir>());
        AppReader().SetFolders(caches.back()->path().toStdString(), (caches.back()->path() + "/cache").toStdString());
        RunHandler([] { Form1->ConnectionStep(); });
        // What the last open left for the view done, as a reader's pause
        // between two groups would.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        newest = nntp.CurrentGroupHi();
        firstAt = -1;
        start = Clock::now();
        RunHandler([] { Form1->BitBtn1Click(); });
        Settle();
        const double all = Seconds(start);
        first.push_back(firstAt);
        whole.push_back(all);
        std::printf("run %d: first screen %.1f ms (%.2f round trips), whole group (%d rows) %.3f s\n", run + 1,
                    firstAt * 1000, firstAt / link.RoundTrip, Form1->StringGrid1->RowCount(), all);
    }
    const double f = Median(first);
    std::printf("open %s, cache empty, connected: first screen median %.1f ms = %.2f x the budget of %.1f ms "
                "(target <= 1), %.2f x the bare connection; whole group %.3f s\n",
                group.c_str(), f * 1000, f / budget, budget * 1000, f / link.RawScreen, Median(whole));

    // Next Unread to articles the prefetch fetched on its connection.
    constexpr int kArticles = 20;
    Form1->Prefetch1->setChecked(true);
    Form1->StringGrid1->SetRow(0);
    THeaderCache& cache = AppReader().For(host).Cache();
    std::vector<double> times;
    for (int i = 0; i < kArticles; ++i) {
        const int next = model.NextUnreadLine(Form1->StringGrid1->Row());
        if (next < 0)
            break;
        const int64_t number = model.RowAt(next)->Number;
        QElapsedTimer waited;
        waited.start();
        while (!cache.LoadArticle(group, number) && waited.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!cache.LoadArticle(group, number)) {
            std::fprintf(stderr, "article %lld was not prefetched\n", static_cast<long long>(number));
            return 1;
        }
        Settle();
        const auto at = Clock::now();
        Form1->NextUnread1->trigger();
        Settle();
        times.push_back(Seconds(at) * 1000);
    }
    std::printf("Next Unread, prefetched: median %.2f ms, worst %.2f ms over %zu articles = %.3f round trips "
                "(target <= 5 ms)\n",
                Median(times), times.empty() ? 0 : *std::max_element(times.begin(), times.end()), times.size(),
                Median(times) / 1000 / link.RoundTrip);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST LINK_PORT GROUP [RUNS]\n", argv[0]);
        return 2;
    }
    TAnswers answers;
    TBenchWindow window(argc, argv, QStringLiteral("qxnews-bench"), answers);
    int result = 1;
    RunHandler([&] { result = Run(argv[1], std::atoi(argv[2]), argv[3], argc > 4 ? std::atoi(argv[4]) : 3); });
    return result;
}
