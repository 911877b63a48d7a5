#pragma once
// The files that reading and posting write. Attachment names come from the
// server, so an attachment is only ever a new file: created exclusively and
// through no symbolic link, under the first name that names no entry of its
// folder. The temporary files live in a private folder of their own.
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

namespace qx {

// The last component of a file name from another system: everything up to
// the last backslash, slash or colon dropped.
std::string LastComponent(const std::string& Name);
// The name to ask the folder for: the server's name without its leading
// dots (no hidden files), or empty for a generated one when nothing usable
// is left. The server chooses attachment names, so a name is used only
// when it names an entry of the folder itself and is none of our own
// temporary files' names.
std::string WantedAttachmentName(const std::string& Name);

// The folder attachments are written to, and the numbers already taken in
// it. Numbers are kept, so that the next free name is found without trying
// every earlier one again: a thousand parts without a name would otherwise
// cost a million look-ups.
class TAttachmentFolder {
public:
    TAttachmentFolder() = default;
    ~TAttachmentFolder();
    TAttachmentFolder(const TAttachmentFolder&) = delete;
    TAttachmentFolder& operator=(const TAttachmentFolder&) = delete;

    // Creates a new empty file in Folder ("" for the current folder), which
    // is made first when missing (with its parents, mode 0755). Wanted is a
    // usable name of one component, or empty for a generated name
    // "attachment-1", "attachment-2", .... A wanted name that names an entry
    // of any kind becomes "NAME (1).EXT", "NAME (2).EXT", ... (the extension
    // after the last dot; "README (1)" without one). Returns the descriptor,
    // open for writing, and sets Name to the name used. EFCreateError when
    // the folder or the file cannot be made.
    int Create(const std::string& Folder, const std::string& Wanted, std::string& Name);
    // Removes a file that Create made; nothing when it is gone already.
    void Remove(const std::string& Name);

private:
    // Opens Folder, making it when missing; a folder other than the last
    // one starts the numbers anew.
    void Open(const std::string& Folder);

    int FDirFd = -1;
    dev_t FDev = 0;
    ino_t FIno = 0;
    int32_t FNextGenerated = 1;
    std::map<std::string, int32_t> FNextVariant; // per wanted name
};

// One temporary file in a private folder made for it (mkdtemp under
// $TMPDIR, or /tmp, mode 0700): no other user can put a link or a file in
// its place. File and folder are removed when this ends.
class TPrivateTempFile {
public:
    // EFCreateError when the folder cannot be made.
    explicit TPrivateTempFile(const std::string& Name);
    ~TPrivateTempFile();
    TPrivateTempFile(const TPrivateTempFile&) = delete;
    TPrivateTempFile& operator=(const TPrivateTempFile&) = delete;

    const std::string& Path() const { return FPath; }
    // Creates the file anew and returns its descriptor, open read-write;
    // EFCreateError when it cannot.
    int CreateFile();

private:
    std::string FFolder;
    std::string FPath;
};

// A file that Create made, removed again unless Keep is called: a part cut
// short by an abort or a failure leaves nothing behind.
class TNewAttachment {
public:
    TNewAttachment(TAttachmentFolder& Folder, const std::string& FolderName, const std::string& Wanted)
        : FFolder(Folder), FFd(Folder.Create(FolderName, Wanted, FName))
    {
    }
    ~TNewAttachment();
    TNewAttachment(const TNewAttachment&) = delete;
    TNewAttachment& operator=(const TNewAttachment&) = delete;

    const std::string& Name() const { return FName; }
    int Fd() const { return FFd; }
    // Hands the descriptor over to a caller that closes it.
    int TakeFd()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the descriptor, if still held; EWriteError when that fails.
    void Close();
    void Keep() { FKept = true; }

private:
    TAttachmentFolder& FFolder;
    std::string FName;
    int FFd = -1;
    bool FKept = false;
};

} // namespace qx
