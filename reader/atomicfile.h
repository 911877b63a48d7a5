#pragma once
// Replacing a file so that a reader of it sees the old text or the new one,
// never a mixture or nothing.
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace qx {

// How the bytes reach the temporary file: write(2) unless a test puts a
// failing one in.
using TWriteFunction = std::function<ssize_t(int Fd, const void* Data, size_t Size)>;

// Writes Contents to Path + ".tmp", flushes it to the disk, keeps the old
// file (if any) as Path + ".bak" and renames the temporary file over Path,
// then flushes the folder. The new file takes the old one's permissions,
// or 0666 less the umask. On failure Path is left as it was, the temporary
// file is removed, and EFCreateError (the temporary file cannot be made)
// or EWriteError (anything after) is raised.
void ReplaceFileAtomically(const std::string& Path, const std::string& Contents,
                           const TWriteFunction& Write = TWriteFunction());

} // namespace qx
