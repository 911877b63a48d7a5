#include "attachmentfiles.h"

#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

// The raw text of a base64 part went to this file once; the name is still
// never given to an attachment.
const char kTempFile[] = "Temp.mme";
// The temporary file of posting, which another operation may be using.
const char kPostTempFile[] = "temp.mim";

bool IsUsableAttachmentName(const std::string& Name)
{
    if (Name.empty() || Name == "." || Name == ".." || Name == kTempFile || Name == kPostTempFile)
        return false;
    for (unsigned char c : Name)
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    return true;
}

} // namespace

std::string LastComponent(const std::string& Name)
{
    std::size_t cut = Name.find_last_of("\\/:");
    return cut == std::string::npos ? Name : Name.substr(cut + 1);
}

std::string WantedAttachmentName(const std::string& Name)
{
    std::string name = Name.substr(std::min(Name.find_first_not_of('.'), Name.size()));
    return IsUsableAttachmentName(name) ? name : std::string();
}

namespace {

[[noreturn]] void CannotCreate(const char* What, const std::string& Name, int Err)
{
    throw EFCreateError(std::string("Cannot create ") + What + " \"" + Name + "\". " + std::strerror(Err));
}

// mkdir -p: each missing folder of the path, mode 0755. Failures show when
// the folder is opened afterwards.
void MakeFolders(const std::string& Path)
{
    for (std::size_t at = Path.find('/', 1); at != std::string::npos; at = Path.find('/', at + 1))
        ::mkdir(Path.substr(0, at).c_str(), 0755);
    ::mkdir(Path.c_str(), 0755);
}

// "NAME (K).EXT", the extension after the last dot that is not the first
// byte; the name part is shortened where the whole would be too long for
// the file system.
std::string Variant(const std::string& Name, int32_t K)
{
    const std::size_t dot = Name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    std::string stem = hasExt ? Name.substr(0, dot) : Name;
    const std::string tail = " (" + std::to_string(K) + ")" + (hasExt ? Name.substr(dot) : std::string());
    if (stem.size() + tail.size() > NAME_MAX && tail.size() < NAME_MAX)
        stem.resize(NAME_MAX - tail.size());
    return stem + tail;
}

} // namespace

TAttachmentFolder::~TAttachmentFolder()
{
    if (FDirFd >= 0)
        ::close(FDirFd);
}

void TAttachmentFolder::Open(const std::string& Folder)
{
    const std::string path = Folder.empty() ? std::string(".") : Folder;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        MakeFolders(path);
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        CannotCreate("folder", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        CannotCreate("folder", path, err);
    }
    if (FDirFd >= 0)
        ::close(FDirFd);
    FDirFd = fd;
    if (st.st_dev != FDev || st.st_ino != FIno) {
        FDev = st.st_dev;
        FIno = st.st_ino;
        FNextGenerated = 1;
        FNextVariant.clear();
    }
}

int TAttachmentFolder::Create(const std::string& Folder, const std::string& Wanted, std::string& Name)
{
    // The folder is opened each time: an empty Folder is the current one,
    // which may have changed since the last file.
    Open(Folder);
    // O_EXCL never follows a link in the name's place and fails for an
    // entry of any kind; O_NOFOLLOW says so once more.
    auto tryCreate = [this](const std::string& name) {
        for (;;) {
            int fd = ::openat(FDirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0 || errno == EEXIST)
                return fd;
            if (errno != EINTR)
                CannotCreate("file", name, errno);
        }
    };
    if (Wanted.empty()) {
        for (;; ++FNextGenerated) {
            Name = "attachment-" + std::to_string(FNextGenerated);
            if (int fd = tryCreate(Name); fd >= 0) {
                ++FNextGenerated;
                return fd;
            }
        }
    }
    auto [next, first] = FNextVariant.try_emplace(Wanted, 1);
    if (first) {
        Name = Wanted;
        if (int fd = tryCreate(Name); fd >= 0)
            return fd;
    }
    for (;; ++next->second) {
        Name = Variant(Wanted, next->second);
        if (int fd = tryCreate(Name); fd >= 0) {
            ++next->second;
            return fd;
        }
    }
}

void TAttachmentFolder::Remove(const std::string& Name)
{
    if (FDirFd >= 0)
        ::unlinkat(FDirFd, Name.c_str(), 0);
}

TPrivateTempFile::TPrivateTempFile(const std::string& Name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxnntp-XXXXXX";
    if (!::mkdtemp(folder.data()))
        CannotCreate("folder", folder, errno);
    FFolder = folder;
    FPath = folder + "/" + Name;
}

TPrivateTempFile::~TPrivateTempFile()
{
    ::unlink(FPath.c_str());
    ::rmdir(FFolder.c_str());
}

int TPrivateTempFile::CreateFile()
{
    int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        CannotCreate("file", FPath, errno);
    return fd;
}

TNewAttachment::~TNewAttachment()
{
    if (FFd >= 0)
        ::close(FFd);
    if (!FKept)
        FFolder.Remove(FName);
}

void TNewAttachment::Close()
{
    if (FFd < 0)
        return;
    const int r = ::close(FFd);
    FFd = -1;
    if (r != 0)
        throw EWriteError("Stream write error");
}

} // namespace qx
