#pragma once
/// @file
/// File-name and file-system helpers.
#include <string>

namespace qx {

/// The part of a path after its last '/' or '\\' (names from other systems
/// use either); the whole path when it has neither, and the empty text when
/// it ends in one.
std::string ExtractFileName(const std::string& path);
/// Whether fileName names an existing regular file; false for a folder, for
/// another kind of file and when the file cannot be looked at.
bool FileExists(const std::string& fileName);
/// Renames or moves a file within its file system, replacing a file
/// that already has the new name; false when that fails (errno tells why).
bool RenameFile(const std::string& oldName, const std::string& newName);
/// Removes a file; false when it does not exist or cannot be removed (errno
/// tells why).
bool DeleteFile(const std::string& fileName);
/// The current local time of day as "hh:mm:ss" (24-hour clock).
std::string TimeToStrNow();

} // namespace qx
