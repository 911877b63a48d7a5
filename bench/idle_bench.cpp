// CPU used while ReadLn waits on a silent server: Connect, then one ReadLn
// against a peer that stays silent for 2 s before it answers (TimeOut 3000).
#include "loopbackpeer.h"
#include <qxnntp/socket/wirecore.h>

#include <chrono>
#include <cstdio>
#include <ctime>

using namespace qx;

namespace {

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    TLoopbackPeer peer([](int fd) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        TLoopbackPeer::SendAll(fd, "200 awake\r\n", 11);
        char c;
        [[maybe_unused]] auto n = ::recv(fd, &c, 1, 0); // until the client closes
    });
    TWirecore w(nullptr);
    w.SetHost("127.0.0.1");
    w.SetPort(peer.Port());
    w.SetTimeOut(3000);
    w.Connect();

    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const std::string line = w.ReadLn();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    w.Disconnect();

    std::printf("idle ReadLn: line \"%.9s\" after %.3f s wall, %.4f s CPU (whole process)\n", line.c_str(), wall, cpu);
    std::printf("idle wait: CPU / wall = %.3f %% (target <= 1 %%)\n", 100.0 * cpu / wall);
    return 0;
}
