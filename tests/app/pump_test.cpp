// The Qt backend of the pump: component waits pump Qt's events without
// spinning, and Qt's own loops deliver the core's posts, timers and watches.
#include "apptest.h"

#include <qxnntp/platform/pump.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <thread>
#include <unistd.h>

using namespace qx;

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs Qt's own loop (as the main loop or a modal dialog does) until done or
// the time limit.
bool RunQtLoopUntil(const bool& done, int limitMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done;
}

TEST(QtPump, QtsLoopDeliversPostsTimersAndWatches)
{
    bool posted = false, timed = false, watched = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EventCore().Post([&] { posted = true; });
    });
    EXPECT_TRUE(RunQtLoopUntil(posted, 2000));
    poster.join();

    const auto start = Clock::now();
    EventCore().AddTimer(50, [&] { timed = true; });
    EXPECT_TRUE(RunQtLoopUntil(timed, 2000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uint64_t watch = 0;
    watch = EventCore().AddWatch(fds[0], POLLIN, [&](short) {
        watched = true;
        EventCore().RemoveWatch(watch);
    });
    QTimer::singleShot(30, [&] { EXPECT_EQ(write(fds[1], "x", 1), 1); });
    EXPECT_TRUE(RunQtLoopUntil(watched, 2000));
    close(fds[0]);
    close(fds[1]);
}

TEST(QtPump, AWaitingPassEndsWhenItsDescriptorIsReadable)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    // Passes with a long limit, as a read wait makes them: the pass that
    // ends with the data comes at once, and the ones before it did not spin.
    const auto start = Clock::now();
    int passes = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 0 && Clock::now() - start < std::chrono::seconds(3)) {
        ProcessMessages(fds[0], 2000);
        ++passes;
    }
    const auto took = Clock::now() - start;
    writer.join();
    EXPECT_GE(took, std::chrono::milliseconds(30));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_LT(passes, 20);
    close(fds[0]);
    close(fds[1]);
}

TEST(QtPump, WaitingPassesHandleQtEventsWithoutSpinning)
{
    // 200 ms of idle passes, as a wait on a silent server makes them.
    int qtEvents = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++qtEvents; });
    ticker.start(10);
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(200))
        ProcessMessages();
    const double cpu = CpuSeconds() - cpu0;
    EXPECT_GE(qtEvents, 10); // Qt's timer ran inside the passes
    EXPECT_LT(cpu, 0.05) << "idle passes used " << cpu << " s of CPU in 0.2 s";
}

TEST(QtPump, PassesThatDoNotWaitHandQtAShareAtMostEverySlice)
{
    // Many passes that may not wait (a line read from a full buffer): Qt's
    // events still come through, within a few slices.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    const auto start = Clock::now();
    while (!fired && Clock::now() - start < std::chrono::milliseconds(500))
        ProcessMessages(-1, 0);
    EXPECT_TRUE(fired);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(QtPump, AFailureOfADeliveryLeavesThePassOrIsReported)
{
    EventCore().AddTimer(0, [] { throw Exception("from a timer"); });
    try {
        for (int i = 0; i < 100; ++i)
            ProcessMessages(-1, 5);
        ADD_FAILURE() << "the failure did not leave the pass";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "from a timer");
    }

    // In Qt's own loop nobody waits for it: the error report shows it.
    TFakeDialogs dialogs;
    SetDialogs(&dialogs);
    bool after = false;
    EventCore().AddTimer(5, [] { throw Exception("in the main loop"); });
    EventCore().AddTimer(30, [&] { after = true; });
    RunQtLoopUntil(after, 2000);
    SetDialogs(nullptr);
    EXPECT_EQ(dialogs.Errors, QStringList{"in the main loop."});
}

} // namespace
