#include "atomicfile.h"

#include <qxnntp/platform/exceptions.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

std::string Reason(int Error) { return std::strerror(Error); }

std::string FolderOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

// Writes all of Size bytes; false with errno set on failure.
bool WriteAll(int Fd, const char* Data, size_t Size, const TWriteFunction& Write)
{
    while (Size > 0) {
        const ssize_t n = Write ? Write(Fd, Data, Size) : ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

// The backup is a second name for the old file where the file system
// allows it (no copy, and the old file is never without a name), else a
// copy.
bool KeepBackup(const std::string& Target, const std::string& Backup)
{
    if (::unlink(Backup.c_str()) != 0 && errno != ENOENT)
        return false;
    if (::link(Target.c_str(), Backup.c_str()) == 0)
        return true;
    const int in = ::open(Target.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(Backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, buffer, static_cast<size_t>(n), TWriteFunction());
    }
    const int error = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    errno = error;
    return ok;
}

} // namespace

void ReplaceFileAtomically(const std::string& Path, const std::string& Contents, const TWriteFunction& Write)
{
    std::string target = Path;
    struct stat st;
    if (::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(Path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const std::string temp = target + ".tmp";
    const std::string backup = target + ".bak";
    const bool exists = ::stat(target.c_str(), &st) == 0;

    // A temporary file left by an earlier crash is ours to replace; it is
    // removed rather than truncated, so that a link in its place is not
    // followed.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + temp + "\". " + Reason(errno));

    auto fail = [&](int Error, bool Open) {
        if (Open)
            ::close(fd);
        ::unlink(temp.c_str());
        throw EWriteError("Cannot write file \"" + target + "\". " + Reason(Error));
    };
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
        fail(errno, true);
    if (!WriteAll(fd, Contents.data(), Contents.size(), Write))
        fail(errno, true);
    if (::fsync(fd) != 0)
        fail(errno, true);
    if (::close(fd) != 0)
        fail(errno, false);
    if (exists && !KeepBackup(target, backup))
        fail(errno, false);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail(errno, false);

    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace qx
