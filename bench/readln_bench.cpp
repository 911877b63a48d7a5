// Lines per second of ReadLn over 1,000,000 lines of 60 bytes from a
// loopback peer, against a plain recv + memchr line splitter reading the
// same stream in the same run.
#include "loopbackpeer.h"
#include <qxnntp/socket/wirecore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace qx;

namespace {

constexpr long kLines = 1000000;
constexpr int kLineBytes = 60;

std::string MakeStream()
{
    std::string s;
    s.reserve(size_t(kLines) * kLineBytes);
    char line[kLineBytes + 1];
    for (long i = 0; i < kLines; ++i) {
        // 58 visible bytes and CR LF, like an overview or article line.
        const int n = std::snprintf(line, sizeof line, "%010ld\tSubject of line number %010ld\tpadding-text!\r\n", i, i);
        if (n != kLineBytes)
            std::abort();
        s.append(line, kLineBytes);
    }
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    const std::string stream = MakeStream();
    TLoopbackPeer peer([&](int fd) { TLoopbackPeer::SendAll(fd, stream.data(), stream.size()); });

    // Reference: large recv calls, lines split with memchr.
    long refLines = 0;
    auto t0 = std::chrono::steady_clock::now();
    {
        int fd = peer.Dial();
        std::string buf(65536, '\0');
        size_t have = 0;
        for (;;) {
            ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
            if (n <= 0)
                break;
            have += size_t(n);
            const char* p = buf.data();
            const char* end = p + have;
            while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) {
                ++refLines;
                p = lf + 1;
            }
            have = size_t(end - p);
            std::memmove(buf.data(), p, have);
        }
        ::close(fd);
    }
    const double refSeconds = Seconds(t0);

    // Ours: one ReadLn per line, with a time-out armed as a client would.
    TWirecore w(nullptr);
    w.SetHost("127.0.0.1");
    w.SetPort(peer.Port());
    w.SetTimeOut(3000);
    w.Connect();
    long lines = 0, bad = 0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < kLines; ++i) {
        const std::string line = w.ReadLn();
        if (line.size() != size_t(kLineBytes) || line.compare(0, kLineBytes, stream, size_t(i) * kLineBytes, kLineBytes) != 0)
            ++bad;
        ++lines;
    }
    const double seconds = Seconds(t0);
    w.Disconnect();

    const double refRate = double(refLines) / refSeconds;
    const double rate = double(lines) / seconds;
    std::printf("recv + memchr splitter: %ld lines in %.3f s = %.0f lines/s\n", refLines, refSeconds, refRate);
    std::printf("TWirecore::ReadLn:      %ld lines in %.3f s = %.0f lines/s (%ld wrong)\n", lines, seconds, rate, bad);
    std::printf("ReadLn / splitter = %.3f (target >= 0.2)\n", rate / refRate);
    return 0;
}
