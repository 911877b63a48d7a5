/*
 * Thin wrappers over POSIX and C calls for paths, files and the local time; file operations report
 * failure only as false.
 */
#include <qxnntp/platform/fileutil.h>

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

std::string ExtractFileName(const std::string& path)
{
    auto p = path.find_last_of("/\\");
    // "a/b.txt" gives "b.txt"; a trailing separator gives an empty string.
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; a directory does not.
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RenameFile(const std::string& oldName, const std::string& newName)
{
    return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool DeleteFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0;
}

std::string TimeToStrNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace qx
