// Measures "Connect to NewsGroup" in the main window against a running news
// server: the time from the click to the grid filled and the newest article
// shown, and how live the window stays meanwhile (the longest gap between
// two ticks of a 5 ms Qt timer, and how many paints the grid got).
//
//     app_openbench HOST PORT GROUP [RUNS [ABORT_AFTER_MS]]
//
// Each run opens a fresh connection, as the first click after start does,
// with an empty header cache (app_listbench times the cached open).
// With ABORT_AFTER_MS, "Abort" is clicked that long after the start. GROUP
// "--list" times "Update NewsGroupList" instead.
#include "benchwindow.h"
#include "dialogs.h"
#include "form1.h"
#include "form3.h"
#include "handler.h"
#include "qtpump.h"
#include "readerstate.h"
#include <qxnntp/nntp/qxnntp.h>
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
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

// Counts the grid's paints.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT GROUP [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    const int abortAfterMs = argc > 5 ? std::atoi(argv[5]) : -1;
    TAnswers answers;
    TBenchWindow window(argc, argv, QStringLiteral("qxnews"), answers);
    TPaintCounter paints;
    Form1->StringGrid1->viewport()->installEventFilter(&paints);

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        TQXNNTP& nntp = *Form1->QXNNTP1;
        if (nntp.Connected())
            RunHandler([&] { nntp.Disconnect(); });
        nntp.SetHost(argv[1]);
        AppReader().For(argv[1]).Cache().Clear();
        nntp.SetPort(std::atoi(argv[2]));
        Form1->Edit1->setText(QString::fromLocal8Bit(argv[3]));
        paints.Paints = 0;

        QElapsedTimer gap;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, gap.elapsed());
            gap.restart();
        });
        double abortedAt = -1;
        const auto start = std::chrono::steady_clock::now();
        if (abortAfterMs >= 0)
            QTimer::singleShot(abortAfterMs, [&] {
                abortedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                Form1->BitBtn5->click();
            });
        gap.start();
        ticker.start(5);
        const bool list = std::string(argv[3]) == "--list";
        if (list)
            RunHandler([] { Form1->BitBtn6Click(); });
        else
            RunHandler([] { Form1->BitBtn1Click(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // What the window still does once the list is there (the rows go
        // into the cache while it is idle) must not stop it either.
        const qint64 gapDuringOpen = longestGap;
        longestGap = 0;
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        const qint64 gapAfterOpen = longestGap;
        longestGap = gapDuringOpen;
        ticker.stop();
        times.push_back(seconds);
        if (list)
            std::printf("run %d: %.3f s, %d groups listed, longest gap between Qt ticks %lld ms\n", run + 1, seconds,
                        Form3->ListBox1->count(), static_cast<long long>(longestGap));
        else
            std::printf("run %d: %.3f s, %d rows, newest article %lld shown, longest gap between Qt ticks %lld ms "
                        "(%lld ms in the 0.5 s after), %d grid paints\n",
                        run + 1, seconds, Form1->StringGrid1->RowCount(), static_cast<long long>(nntp.CurrentArticle()),
                        static_cast<long long>(longestGap), static_cast<long long>(gapAfterOpen), paints.Paints);
        if (abortedAt >= 0)
            std::printf("  Abort clicked at %.3f s\n", abortedAt);
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.3f s\n", times[times.size() / 2]);
    return 0;
}
