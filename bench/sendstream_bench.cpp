// MB/s of SendStream of 100 MB to a loopback sink, against a plain blocking
// send() loop of the same bytes in the same run.
#include "loopbackpeer.h"
#include <qxnntp/platform/stream.h>
#include <qxnntp/socket/wirecore.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

using namespace qx;

namespace {

// Decimal megabytes: 100,000,000 bytes, so dividing by 1e6 below gives exactly 100 MB.
constexpr size_t kBytes = 100u * 1000 * 1000;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    std::atomic<size_t> sunk{0};
    TLoopbackPeer sink([&](int fd) {
        std::string buf(1 << 20, '\0');
        size_t total = 0;
        // Ends when recv gives 0, after the sender has closed, or less than 0 on an error, so a
        // connection has to end before its handler can return.
        for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
            total += size_t(n);
        sunk = total;
    });
    std::string data(kBytes, '\0');
    for (size_t i = 0; i < kBytes; ++i)
        data[i] = char('a' + i % 23);

    // Reference: blocking send() of 64 KiB pieces.
    auto t0 = std::chrono::steady_clock::now();
    {
        int fd = sink.Dial();
        // This makes 1526 pieces: 1525 full ones cover 99,942,400 bytes and min cuts the last to
        // the remaining 57,600.
        for (size_t off = 0; off < kBytes; off += 65536)
            TLoopbackPeer::SendAll(fd, data.data() + off, std::min<size_t>(65536, kBytes - off));
        ::close(fd);
    }
    // Covers everything from Dial to close, whereas the SendStream figure below starts its clock
    // after Connect and stops it before Disconnect.
    const double refSeconds = Seconds(t0);

    TWirecore w(nullptr);
    w.SetHost("127.0.0.1");
    w.SetPort(sink.Port());
    w.SetTimeOut(3000);
    w.Connect();
    TMemoryStream stream;
    stream.SetData(data);
    long steps = 0;
    w.OnPacketRecvd = [&](TComponent*) { ++steps; };
    t0 = std::chrono::steady_clock::now();
    w.SendStream(stream);
    const double seconds = Seconds(t0);
    w.Disconnect();

    const double refRate = double(kBytes) / 1e6 / refSeconds;
    // BytesRecvd serves here as the number of bytes SendStream moved. It is read after Disconnect,
    // so the rate relies on the count outliving the connection.
    const double rate = double(w.BytesRecvd()) / 1e6 / seconds;
    std::printf("blocking send() loop: %.0f MB in %.3f s = %.1f MB/s\n", double(kBytes) / 1e6, refSeconds, refRate);
    std::printf("TWirecore::SendStream: %.0f MB in %.3f s = %.1f MB/s, %ld steps\n", double(w.BytesRecvd()) / 1e6, seconds,
                rate, steps);
    std::printf("SendStream / send() = %.3f (no target)\n", rate / refRate);
    return 0;
}
