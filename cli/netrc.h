#pragma once
// Credentials from a .netrc file, as ftp reads it: "machine HOST login USER
// password PASS" entries, and a "default" entry for every other host;
// "account" is skipped, a "macdef" runs to the next empty line.
#include <string>
#include <string_view>

struct TNetrcEntry {
    bool Found = false;
    std::string Login;    // empty when the entry has none
    std::string Password; // empty when the entry has none
    ~TNetrcEntry();       // wipes the password
};

// The first entry of Text for Host (names compared without regard to case),
// else the default entry when there is one.
TNetrcEntry FindNetrcEntry(std::string_view Text, std::string_view Host);

// FindNetrcEntry on the file at Path. A missing file finds nothing. A file
// that group or others may read is not used and Warning says so, as ftp
// does: the password in it is no secret any more. Every copy of the file's
// bytes is wiped.
TNetrcEntry ReadNetrc(const std::string& Path, std::string_view Host, std::string& Warning);
