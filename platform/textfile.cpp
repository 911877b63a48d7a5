/*
 * Reads text files line by line and writes them through a buffer, straight on POSIX descriptors.
 * The reader refills its buffer only once it is used up, and Eof and ReadLn share that step. The
 * writer collects strings until the next would overflow the buffer, then Flush sends them.
 * Failures are thrown as EInOutError, except in the writer's destructor, so call Close to learn of
 * a failed last write.
 */
#include <qxnntp/platform/textfile.h>

#include <qxnntp/platform/exceptions.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qx {

namespace {
constexpr size_t kBuffer = 1 << 16;

[[noreturn]] void IoError(int err)
{
    throw EInOutError(err);
}
} // namespace

TTextFile::TTextFile(const std::string& fileName) : FBuf(kBuffer)
{
    FFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        IoError(errno);
}

TTextFile::~TTextFile() { Close(); }

void TTextFile::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

// Overwrites the buffer from its start, so call it only when FPos has reached FLen. Once the end
// is seen, the file is not read again.
bool TTextFile::Fill()
{
    if (FAtEnd || FFd < 0)
        return false;
    for (;;) {
        ssize_t n = ::read(FFd, FBuf.data(), FBuf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            IoError(errno);
        if (n == 0) {
            FAtEnd = true;
            return false;
        }
        FPos = 0;
        FLen = static_cast<size_t>(n);
        return true;
    }
}

bool TTextFile::Eof()
{
    return FPos >= FLen && !Fill();
}

bool TTextFile::ReadLn(std::string& line)
{
    line.clear();
    if (Eof())
        return false;
    for (;;) {
        const char* start = FBuf.data() + FPos;
        const void* lf = std::memchr(start, '\n', FLen - FPos);
        if (lf) {
            size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start);
            line.append(start, n);
            FPos += n + 1;
            break;
        }
        // The line runs on past the buffer: keep this part and go on after a refill. If there is
        // none, the last line simply had no LF.
        line.append(start, FLen - FPos);
        FPos = FLen;
        if (!Fill())
            break;
    }
    // Checked on the finished line, so a CRLF split between two fills is still recognised. Only
    // one CR is removed.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

TTextWriter::TTextWriter(const std::string& fileName)
{
    FFd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FFd < 0)
        IoError(errno);
    FBuf.reserve(kBuffer);
}

TTextWriter::~TTextWriter()
{
    try {
        Close();
    } catch (...) {
        // Reported only through an explicit Close.
    }
}

void TTextWriter::Write(const std::string& s)
{
    // A string longer than kBuffer is still appended whole; the buffer grows to hold it until the
    // next flush.
    if (FBuf.size() + s.size() > kBuffer)
        Flush();
    FBuf += s;
}

void TTextWriter::Flush()
{
    size_t done = 0;
    while (done < FBuf.size()) {
        ssize_t n = ::write(FFd, FBuf.data() + done, FBuf.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FBuf.clear();
            IoError(errno);
        }
        done += static_cast<size_t>(n);
    }
    FBuf.clear();
}

void TTextWriter::Close()
{
    if (FFd < 0)
        return;
    int fd = FFd;
    try {
        Flush();
    } catch (...) {
        ::close(fd);
        FFd = -1;
        throw;
    }
    // Cleared before close, so that a throw here does not make the destructor close the same
    // number twice.
    FFd = -1;
    if (::close(fd) != 0)
        IoError(errno);
}

} // namespace qx
