#pragma once
// The byte-stream seam under TWirecore: the component reads and writes
// bytes through a TByteStream, whichever transport carries them (the plain
// socket, TLS over it, later compression over either). So ReadLn,
// Transaction and SendStream keep one code path over every transport.
#include <qxnntp/platform/winsock.h>

#include <cstdint>

namespace qx {

class TByteStream {
public:
    // What Read and Write return besides a count of bytes.
    static constexpr int kWouldBlock = -1; // nothing can move now: wait (see WantsWrite)
    static constexpr int kFailed = -2;     // the stream is broken

    virtual ~TByteStream() = default;
    // >0 bytes read (at most Len), 0 the peer has closed, or one of the above.
    virtual int Read(char* Buf, int Len) = 0;
    // >0 bytes taken (at most Len), or one of the above.
    virtual int Write(const char* Buf, int Len) = 0;
    // Bytes held inside the stream, which a Read returns without the
    // socket: a wait must not poll the socket for them.
    virtual bool HasPending() const { return false; }
    // After kWouldBlock: true when the stream waits for the socket to take
    // bytes, false when it waits for bytes to come.
    virtual bool WantsWrite() const { return false; }
};

// The socket itself. It follows the handle it is given by reference, so
// the component may replace its socket under it. A failed call leaves the
// socket layer's last error for the caller to read.
class TPlainStream : public TByteStream {
public:
    explicit TPlainStream(const uint16_t& Handle) : FHandle(Handle) {}
    int Read(char* Buf, int Len) override
    {
        const int got = ws::recv(FHandle, Buf, Len, 0);
        if (got >= 0)
            return got;
        return ws::WSAGetLastError() == ws::WSAEWOULDBLOCK ? kWouldBlock : kFailed;
    }
    int Write(const char* Buf, int Len) override
    {
        FWantsWrite = false;
        const int sent = ws::send(FHandle, Buf, Len, 0);
        if (sent >= 0)
            return sent;
        FWantsWrite = ws::WSAGetLastError() == ws::WSAEWOULDBLOCK;
        return FWantsWrite ? kWouldBlock : kFailed;
    }
    bool WantsWrite() const override { return FWantsWrite; }

private:
    const uint16_t& FHandle;
    bool FWantsWrite = false;
};

} // namespace qx
