// The cost of an idle pass of the headless pump, which the socket component
// runs two or more times per line it reads: with nothing at all, with a
// read wait's usual company (an armed time-out timer and a watch on a silent
// descriptor), and with the timer re-armed around every "line".
#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/timer.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

using namespace qx;

namespace {

template <class Fn> double NsPerCall(Fn fn)
{
    // Calibrate to about 0.3 s of work, then take the best of three runs.
    long n = 1000;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i)
            fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0.1)
            break;
        n *= 4;
    }
    n *= 3;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i)
            fn();
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
        if (ns < best)
            best = ns;
    }
    return best;
}

} // namespace

int main()
{
    std::printf("idle pass, nothing pending:            %6.1f ns\n", NsPerCall([] { ProcessMessages(-1, 0); }));

    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    uint64_t watch = EventCore().AddWatch(fds[0], POLLIN, [](short) {});
    TTimer timeout(nullptr);
    timeout.SetInterval(60000);
    std::printf("idle pass, timer armed and a watch:    %6.1f ns\n", NsPerCall([] { ProcessMessages(-1, 0); }));
    const int fd = fds[0];
    std::printf("same, with a waitFd and 0 wait:        %6.1f ns\n", NsPerCall([fd] { ProcessMessages(fd, 0); }));
    std::printf("a line: timer on, 2 passes, timer off: %6.1f ns\n", NsPerCall([&] {
                    timeout.SetEnabled(true);
                    timeout.SetInterval(60000);
                    ProcessMessages(-1, 0);
                    ProcessMessages(-1, 0);
                    timeout.SetEnabled(false);
                }));
    std::printf("target: at most 100 ns per idle pass\n");
    EventCore().RemoveWatch(watch);
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
