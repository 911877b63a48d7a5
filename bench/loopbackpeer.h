#pragma once
// The far end of the socket benchmarks: listens on 127.0.0.1 (port 0) and
// runs one function with each accepted connection on its own thread.
#include <arpa/inet.h>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class TLoopbackPeer {
public:
    explicit TLoopbackPeer(std::function<void(int fd)> serve) : FServe(std::move(serve))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FListen, 4) == 0 &&
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            FPort = ntohs(a.sin_port);
        FThread = std::thread([this] {
            for (;;) {
                int fd = ::accept(FListen, nullptr, nullptr);
                if (fd < 0)
                    return;
                FServe(fd);
                ::close(fd);
            }
        });
    }
    ~TLoopbackPeer()
    {
        ::shutdown(FListen, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
    }
    uint16_t Port() const { return FPort; }

    // A plain blocking client connection to the peer.
    int Dial() const
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FPort);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Writes all bytes (blocking); false when the other side went away.
    static bool SendAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

private:
    std::function<void(int)> FServe;
    int FListen = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};
