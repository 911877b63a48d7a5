#pragma once
// File-name and file-system helpers.
#include <string>

namespace qx {

// The part of a path after its last '/' or '\\' (names from other systems
// use either).
std::string ExtractFileName(const std::string& path);
bool FileExists(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
bool DeleteFile(const std::string& fileName);
// The current time of day as "hh:mm:ss".
std::string TimeToStrNow();

} // namespace qx
