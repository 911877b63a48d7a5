/*
 * Gives streams their exact-count and copy helpers, and implements one stream over a POSIX
 * descriptor and one over memory. The file stream has a single buffer that holds either unread
 * input or unwritten output, and FWriting tells which. A read first flushes pending output, and a
 * write first drops the read-ahead and moves the descriptor back, so both work from the same
 * logical position. FFilePos follows the descriptor; the logical position is worked out from it
 * and the buffer.
 */
#include <qxnntp/platform/stream.h>

#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {
constexpr size_t kFileBuffer = 1 << 16;

std::string SysText(int err) { return std::strerror(err); }
} // namespace

// Turns a short read into an exception. The bytes that did arrive are already in the buffer and
// consumed from the stream.
void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // A count of 0 stands for the whole source, which is rewound first. A positive count copies
    // from the source's current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<char> buf(kFileBuffer);
    int64_t left = count;
    while (left > 0) {
        // 150,000 bytes go as blocks of 65,536, 65,536 and 18,928. A source that ends early makes
        // ReadBuffer throw, with the earlier blocks already written.
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : FFileName(fileName), FBuf(kFileBuffer)
{
    if (mode == fmCreate) {
        FFd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (FFd < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysText(errno));
    } else {
        // Only the low two bits choose the access; other bits in mode are ignored here.
        int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        FFd = ::open(fileName.c_str(), flags | O_CLOEXEC);
        if (FFd < 0)
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysText(errno));
    }
}

TFileStream::~TFileStream()
{
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; callers that care call Flush first.
    }
    if (FFd >= 0)
        ::close(FFd);
}

void TFileStream::Flush()
{
    if (!FWriting)
        return;
    size_t done = 0;
    while (done < FBufLen) {
        ssize_t n = ::write(FFd, FBuf.data() + done, FBufLen - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The unwritten rest is discarded, so a later Flush, such as the destructor's, does
            // not try it again.
            FBufLen = 0;
            FWriting = false;
            throw EWriteError("Stream write error");
        }
        done += static_cast<size_t>(n);
        FFilePos += n;
    }
    FBufLen = 0;
    FWriting = false;
}

// After a fill of 65,536 bytes with 100 used, the descriptor moves back by 65,436 to 100. Pending
// output is left alone, because the buffer then holds no read-ahead.
void TFileStream::DropReadAhead()
{
    // The descriptor is ahead of the logical position by the unread bytes.
    if (!FWriting && FBufPos < FBufLen)
        FFilePos = ::lseek(FFd, -static_cast<off_t>(FBufLen - FBufPos), SEEK_CUR);
    if (!FWriting)
        FBufPos = FBufLen = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    Flush();
    char* out = static_cast<char*>(buffer);
    int64_t got = 0;
    while (got < count) {
        if (FBufPos < FBufLen) {
            size_t n = std::min<size_t>(FBufLen - FBufPos, static_cast<size_t>(count - got));
            std::memcpy(out + got, FBuf.data() + FBufPos, n);
            FBufPos += n;
            got += static_cast<int64_t>(n);
            continue;
        }
        // Large reads go straight to the caller's memory.
        size_t want = static_cast<size_t>(count - got);
        // This point is reached only with the buffer used up, so reading past it keeps the bytes
        // in order.
        char* dst = want >= FBuf.size() ? out + got : FBuf.data();
        size_t len = want >= FBuf.size() ? want : FBuf.size();
        ssize_t n = ::read(FFd, dst, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read is not the end of the file: a folder or a broken
        // disk would otherwise pass for an empty or a short file.
        if (n < 0)
            throw EInOutError(errno);
        if (n == 0)
            break;
        FFilePos += n;
        if (dst == out + got) {
            got += n;
        } else {
            FBufPos = 0;
            FBufLen = static_cast<size_t>(n);
        }
    }
    return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    DropReadAhead();
    FWriting = true;
    const char* in = static_cast<const char*>(buffer);
    size_t n = static_cast<size_t>(count);
    // With 65,000 bytes held, 1,000 more force a flush and are then buffered. Exactly 65,536 bytes
    // still fit an empty buffer.
    if (FBufLen + n > FBuf.size()) {
        Flush();
        FWriting = true;
        if (n >= FBuf.size()) {
            size_t done = 0;
            while (done < n) {
                ssize_t w = ::write(FFd, in + done, n - done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    // The short count tells the caller how much was written; WriteBuffer turns it
                    // into EWriteError.
                    return static_cast<int64_t>(done);
                }
                done += static_cast<size_t>(w);
                FFilePos += w;
            }
            FWriting = false;
            return count;
        }
    }
    std::memcpy(FBuf.data() + FBufLen, in, n);
    FBufLen += n;
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Asking for the position keeps the buffer: pending output is added to FFilePos, unread input
    // is subtracted.
    if (origin == TSeekOrigin::soCurrent && offset == 0) {
        if (FWriting)
            return FFilePos + static_cast<int64_t>(FBufLen);
        return FFilePos - static_cast<int64_t>(FBufLen - FBufPos);
    }
    // Flush comes first because DropReadAhead does nothing while FWriting is set. Both must
    // precede lseek, or soCurrent would count from the descriptor instead of the logical position.
    Flush();
    DropReadAhead();
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FFd, static_cast<off_t>(offset), whence);
    if (r >= 0)
        FFilePos = r;
    return FFilePos;
}

int64_t TFileStream::Size()
{
    // Buffered output must reach the descriptor first, or fstat would not count it.
    Flush();
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // A position past the end makes the difference negative; the clamp turns that into a read of 0
    // bytes.
    int64_t n = std::clamp<int64_t>(Size() - FPos, 0, std::max<int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Writing 5 bytes at position 15 of a 10-byte stream grows it to 20, and resize fills bytes 10
    // to 14 with zeros.
    size_t end = static_cast<size_t>(FPos + count);
    if (end > FData.size())
        FData.resize(end);
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

} // namespace qx
