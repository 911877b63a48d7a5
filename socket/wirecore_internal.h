#pragma once
// Parts of TWirecore shared by its source files only.
#include <qxnntp/socket/wirecore.h>

#include <cstddef>
#include <string.h>
#include <vector>

namespace qx {

// Clears bytes that may have held a password. Unlike memset, the compiler
// may not drop it because the memory is not read again.
inline void WipeBytes(void* p, std::size_t n)
{
    explicit_bzero(p, n);
}

// Bytes received from the socket and not yet handed out by ReadLn. Filled by
// large non-blocking reads, it answers ReadLn's peeks without a kernel call
// per line.
struct TWirecore::TReadBuffer {
    static constexpr std::size_t kCapacity = 64 * 1024;

    std::vector<char> Data = std::vector<char>(kCapacity);
    std::size_t Start = 0;
    std::size_t End = 0;
    bool Eof = false; // the peer has closed: no further bytes can come

    std::size_t Size() const { return End - Start; }
    const char* Begin() const { return Data.data() + Start; }
    void Clear()
    {
        Start = End = 0;
        Eof = false;
    }
    void Consume(std::size_t n)
    {
        Start += n;
        if (Start == End)
            Start = End = 0;
    }
};

// How long one pass of a read wait may wait on the socket. The peek loop of
// ReadLn waits this long per peek that found nothing new, so that its 100
// peeks cover well over 100 ms of waiting for the rest of a line.
constexpr int kReadPeekWaitMs = 2;

} // namespace qx
