#include "partfile.h"

#include <qxnntp/platform/exceptions.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

TPartFile::TPartFile(int Fd) : FFd(Fd), FBuf(new char[kBufferSize])
{
    struct stat st {};
    FRegular = ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode);
}

TPartFile::~TPartFile()
{
    try {
        Close();
    } catch (...) {
        // The reading's own failure, if any, is the one to report.
    }
}

void TPartFile::Write(std::string_view Bytes)
{
    // A large block goes out as it is, after what is buffered: copying it
    // first would cost more than the call saved.
    if (Bytes.size() >= kDirectSize || FLen + Bytes.size() > kBufferSize) {
        Flush();
        if (Bytes.size() >= kDirectSize) {
            WriteAll(Bytes.data(), Bytes.size());
            return;
        }
    }
    std::memcpy(FBuf.get() + FLen, Bytes.data(), Bytes.size());
    FLen += Bytes.size();
}

void TPartFile::Reserve(uint64_t Size)
{
    // fallocate, not posix_fallocate: where the file system cannot, the
    // latter would write the whole size in zeros first. A failure only
    // leaves the file to grow as it is written; Close cuts it to its bytes.
    if (FFd >= 0 && FRegular && FWritten == 0 && FLen == 0 && Size > 0 && Size <= kReserveMax)
        (void)::fallocate(FFd, 0, 0, static_cast<off_t>(Size));
}

void TPartFile::Close()
{
    if (FFd < 0)
        return;
    bool ok = true;
    try {
        Flush();
    } catch (...) {
        ok = false;
    }
    if (FRegular && ::ftruncate(FFd, FWritten) != 0)
        ok = false;
    if (::close(FFd) != 0)
        ok = false;
    FFd = -1;
    if (!ok)
        throw EWriteError("Stream write error");
}

void TPartFile::Flush()
{
    const std::size_t n = FLen;
    FLen = 0;
    WriteAll(FBuf.get(), n);
}

void TPartFile::WriteAll(const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(FFd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw EWriteError("Stream write error");
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        FWritten += w;
    }
}

} // namespace qx
