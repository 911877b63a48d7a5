#pragma once
// While a TSocketCork lives, the kernel holds the small writes of a socket
// and sends full segments, so many 255-byte steps do not leave as one small
// segment each (which costs the peer a read each); what is held leaves when
// it ends, whichever way the sending ends. A socket that is corked already
// stays as it is: the outer cork spans more than the inner one.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qx {

class TSocketCork {
public:
    explicit TSocketCork(int fd) : FFd(fd)
    {
        int on = 0;
        socklen_t len = sizeof on;
        if (FFd >= 0 && getsockopt(FFd, IPPROTO_TCP, TCP_CORK, &on, &len) == 0 && on)
            FFd = -1;
        Set(1);
    }
    ~TSocketCork() { Set(0); }
    TSocketCork(const TSocketCork&) = delete;
    TSocketCork& operator=(const TSocketCork&) = delete;

private:
    void Set(int on)
    {
        if (FFd >= 0)
            setsockopt(FFd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    int FFd;
};

} // namespace qx
