// Measures the main window's article list.
//
//     app_listbench HOST PORT GROUP [RUNS]
//         "Connect to NewsGroup" to a filled threaded list, each run twice in
//         one process: with an empty header cache (the whole overview
//         fetched from the server, the reference) and with the cache that
//         run filled (only what is new asked for). Prints both medians and
//         their ratio. Then "Next Unread" over articles whose text is
//         cached: the time from the action to the article shown and
//         painted, median and worst.
//     app_listbench --memory N
//         N synthetic overview rows in the cache of one group (written by a
//         child process, so that making them does not count), then shown
//         in the window as an open shows a cached group. Prints the peak
//         resident memory of the process and the time to the filled list.
//
// The cache and the .newsrc live in a temporary folder of the run.
#include "benchwindow.h"
#include "dialogs.h"
#include "form1.h"
#include "handler.h"
#include "qtpump.h"
#include "readerstate.h"
#include "startup.h"
#include <qxnntp/nntp/qxnntp.h>

#include "../../bench/syntheticrows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

class TAnswers : public TQtDialogs {
public:
    void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    void ShowError(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Everything pending painted, so that a time includes the screen.
void Settle()
{
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    Form1->StringGrid1->viewport()->repaint();
    Form1->Memo2->viewport()->repaint();
}

int OpenBench(const char* host, int port, const char* group, int runs)
{
    TQXNNTP& nntp = *Form1->QXNNTP1;
    nntp.SetHost(host);
    nntp.SetPort(port);
    Form1->Edit1->setText(QString::fromLocal8Bit(group));
    std::vector<double> fetched, cached;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        AppReader().For(host).Cache().Clear();
        for (int pass = 0; pass < 2; ++pass) {
            if (nntp.Connected())
                RunHandler([&] { nntp.Disconnect(); });
            const auto start = std::chrono::steady_clock::now();
            RunHandler([] { Form1->BitBtn1Click(); });
            Settle();
            const double s = Seconds(start);
            (pass == 0 ? fetched : cached).push_back(s);
            // The fetched rows go into the cache while the window is idle,
            // as they would before a user opens the group again.
            while (AppReader().OverviewPending())
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            rows = Form1->StringGrid1->RowCount();
            std::printf("run %d, %s: %.3f s, %d lines\n", run + 1, pass == 0 ? "from the server" : "cached", s, rows);
        }
    }
    const double f = Median(fetched), c = Median(cached);
    std::printf("open %s (%d lines): from the server %.3f s, cached %.3f s, ratio %.2f (target <= 0.30)\n", group,
                rows, f, c, f > 0 ? c / f : 0);

    // Next Unread over articles cached: the first pass reads them from the
    // server (and keeps them), the second, after they were marked unread
    // again, from the cache.
    constexpr int kArticles = 40;
    const TArticleModel& model = Form1->StringGrid1->Model();
    Form1->StringGrid1->SelectLine(0);
    std::vector<int64_t> numbers;
    for (int i = 0; i < kArticles; ++i) {
        RunHandler([] { Form1->NextUnread1Click(); });
        numbers.push_back(model.RowAt(Form1->StringGrid1->Row())->Number);
    }
    TReaderState& reader = AppReader().For(host);
    for (int64_t n : numbers) {
        reader.Newsrc().MarkUnread(nntp.CurrentGroup(), n, n);
        Form1->StringGrid1->Model().SetRead(n, false);
    }
    Form1->StringGrid1->SelectLine(0);
    Settle();
    std::vector<double> times;
    for (int i = 0; i < kArticles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Form1->NextUnread1->trigger();
        Settle();
        times.push_back(Seconds(start) * 1000);
    }
    std::printf("Next Unread, text cached: median %.2f ms, worst %.2f ms over %d articles (target <= 5 ms)\n",
                Median(times), *std::max_element(times.begin(), times.end()), kArticles);
    return 0;
}

int MemoryBench(size_t n, const std::string& folder)
{
    const std::string group = "bench.memory";
    const std::string host = "memory.bench";
    // The child writes the cache and exits: its memory is not this
    // process's.
    const pid_t child = fork();
    if (child == 0) {
        TReaderState state;
        state.SetFolders(folder, folder + "/cache");
        const std::vector<TOverviewRow> rows = synthetic::MakeRows(n);
        state.For(host).Cache().NextFetchRange(group, 1, static_cast<int64_t>(n));
        state.Cache().StoreOverview(group, rows, static_cast<int64_t>(n));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "writing the cache failed\n");
        return 1;
    }
    Settle();
    const long before = PeakKiB();
    const auto start = std::chrono::steady_clock::now();
    TReaderState& reader = AppReader().For(host);
    Form1->StringGrid1->Model().SetRows(reader.Cache().LoadOverviewTable(group), reader.Newsrc().ReadArticles(group));
    Settle();
    const double s = Seconds(start);
    // Scrolled through once, as a reader paging down would.
    Form1->StringGrid1->scrollToBottom();
    Settle();
    std::printf("%zu cached rows shown threaded in %.2f s; peak RSS %.0f MB (window alone %.0f MB; target <= 400 MB)\n",
                n, s, PeakKiB() / 1024.0, before / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool memory = argc == 3 && std::string(argv[1]) == "--memory";
    if (!memory && argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT GROUP [RUNS] | %s --memory N\n", argv[0], argv[0]);
        return 2;
    }
    TAnswers answers;
    TBenchWindow window(argc, argv, QStringLiteral("qxnews-bench"), answers);
    return memory ? MemoryBench(static_cast<size_t>(std::atoll(argv[2])), window.StateFolder())
                  : OpenBench(argv[1], std::atoi(argv[2]), argv[3], argc > 4 ? std::atoi(argv[4]) : 3);
}
