#include <qxnntp/codec/qxuuprocessor.h>

#include "base64lines.h"
#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace qx {

using qxcodec::kBlock;
using qxcodec::kMaxLine;

namespace {

// Encode reads whole blocks, 720 KB at a time: far more than the file
// stream's own buffer, so reads and writes go straight between the files and
// ours, and each write of about 1 MB of lines is one system call. Decode
// reads 2 MB at a time. Fewer, larger calls measured clearly faster here.
constexpr size_t kChunkBlocks = 16384;
constexpr size_t kDecodeBuffer = size_t(1) << 21;

[[noreturn]] void IoError(int err, const char* text = nullptr)
{
    throw EInOutError(err, "I/O error " + std::to_string(err) + ": " + (text ? text : std::strerror(err)));
}

// Closes its descriptor on every way out.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Fd() const { return FFd; }
    int Release()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

void WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            IoError(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

TQXUUProcessor::TQXUUProcessor(TComponent* AOwner) : TComponent(AOwner) {}

TStream* TQXUUProcessor::Encode(TStream& source)
{
    const bool uu = FMethod == uuCode;
    FAlphabet = qxcodec::Alphabet(uu);
    // Nothing could be written anywhere; say so rather than crash.
    if (!FDestinationStream)
        throw EWriteError("Stream write error");
    TStream& dest = *FDestinationStream;

    // Buffers fit for what is left of a small source, or a chunk's worth.
    size_t chunk = kChunkBlocks;
    int64_t left = source.Size() - source.Position();
    if (left >= 0 && static_cast<uint64_t>(left) < kChunkBlocks * kBlock)
        chunk = static_cast<size_t>(left) / kBlock + 1;
    const size_t inSize = chunk * kBlock;
    std::unique_ptr<uint8_t[]> inBuf(new uint8_t[inSize]);
    std::unique_ptr<char[]> outBuf(new char[chunk * kMaxLine + kMaxLine]);
    uint8_t* in = inBuf.get();
    char* out = outBuf.get();
    for (bool atEnd = false; !atEnd;) {
        size_t have = 0;
        try {
            while (have < inSize) {
                int64_t got = source.Read(in + have, static_cast<int64_t>(inSize - have));
                if (got <= 0) {
                    atEnd = true;
                    break;
                }
                have += static_cast<size_t>(got);
            }
        } catch (...) {
            // Blocks read whole before the failure still become lines.
            size_t n = qxcodec::EncodeFullLines(in, have / kBlock, out, uu);
            dest.WriteBuffer(out, static_cast<int64_t>(n));
            throw;
        }
        size_t blocks = have / kBlock;
        size_t n = qxcodec::EncodeFullLines(in, blocks, out, uu);
        if (have % kBlock != 0)
            n += qxcodec::EncodeLine(in + blocks * kBlock, have % kBlock, out + n, FAlphabet, uu);
        if (atEnd && uu) {
            out[n++] = FAlphabet[0];
            out[n++] = '\r';
            out[n++] = '\n';
        }
        dest.WriteBuffer(out, static_cast<int64_t>(n));
    }
    return FDestinationStream;
}

void TQXUUProcessor::Decode()
{
    TFd in(::open(FInputFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Fd() < 0)
        IoError(errno);
    // Creating the output would empty the input before a byte of it was read.
    const bool given = FOutputHandle >= 0;
    struct stat si {}, so {};
    if (::fstat(in.Fd(), &si) == 0
        && (given ? ::fstat(FOutputHandle, &so) : ::stat(FOutputFile.c_str(), &so)) == 0
        && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
        IoError(EINVAL, "the output file is the input file");
    // A handed-over file is written through a copy of its descriptor, so
    // that closing ours leaves the caller's open.
    TFd out(given ? ::fcntl(FOutputHandle, F_DUPFD_CLOEXEC, 0)
                  : ::open(FOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.Fd() < 0)
        IoError(errno);

    // A small file needs no large buffer.
    size_t capacity = kDecodeBuffer;
    if (S_ISREG(si.st_mode) && si.st_size >= 0 && static_cast<uint64_t>(si.st_size) < kDecodeBuffer)
        capacity = std::max<size_t>(static_cast<size_t>(si.st_size) + 1, 4096);
    qxcodec::TLineDecoder decoder(capacity);
    bool more = true;
    while (more) {
        size_t room = 0;
        char* space = decoder.Space(room);
        ssize_t got = ::read(in.Fd(), space, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            IoError(errno);
        }
        if (got == 0) {
            decoder.Finish();
            more = false;
        } else {
            more = decoder.Commit(static_cast<size_t>(got));
        }
        WriteAll(out.Fd(), decoder.Output(), decoder.OutputSize());
        decoder.TakeOutput();
    }
    if (::close(out.Release()) != 0)
        IoError(errno);
}

void TQXUUProcessor::DecodeInto(int OutputHandle)
{
    struct TReset {
        int& Handle;
        ~TReset() { Handle = -1; }
    } reset{FOutputHandle};
    FOutputHandle = OutputHandle;
    Decode();
}

} // namespace qx
