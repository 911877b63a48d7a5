#include "netrc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void Wipe(std::string& s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The words of a .netrc: separated by blanks, tabs and line ends; a word in
// double quotes may hold blanks, and a backslash takes the next byte as it
// is. After macdef, Next skips the macro's lines up to an empty line.
class TWords {
public:
    explicit TWords(std::string_view Text) : FText(Text) {}
    ~TWords() { Wipe(FWord); }

    // The next word, or nullptr at the end; valid until the next call.
    const std::string* Next()
    {
        Wipe(FWord);
        while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt])))
            ++FAt;
        if (FAt >= FText.size())
            return nullptr;
        const bool quoted = FText[FAt] == '"';
        if (quoted)
            ++FAt;
        while (FAt < FText.size()) {
            char c = FText[FAt];
            if (quoted ? c == '"' : std::isspace(static_cast<unsigned char>(c)) != 0)
                break;
            if (c == '\\' && FAt + 1 < FText.size())
                c = FText[++FAt];
            FWord.push_back(c);
            ++FAt;
        }
        if (quoted && FAt < FText.size())
            ++FAt;
        return &FWord;
    }

    void SkipMacro()
    {
        const std::size_t end = FText.find("\n\n", FAt);
        FAt = end == std::string_view::npos ? FText.size() : end + 2;
    }

private:
    std::string_view FText;
    std::size_t FAt = 0;
    std::string FWord;
};

} // namespace

TNetrcEntry::~TNetrcEntry()
{
    Wipe(Password);
}

TNetrcEntry FindNetrcEntry(std::string_view Text, std::string_view Host)
{
    TNetrcEntry entry;
    TWords words(Text);
    // Whether the entry being read is the one wanted.
    bool inMatch = false;
    for (const std::string* w = words.Next(); w;) {
        if (*w == "machine" || *w == "default") {
            if (inMatch)
                break; // the entry wanted has ended
            bool matches = *w == "default";
            if (!matches) {
                w = words.Next();
                if (!w)
                    break;
                matches = SameName(*w, Host);
            }
            // An entry for the host comes before the default, which ends the
            // file's entries (ftp reads nothing after it).
            inMatch = matches;
            if (matches)
                entry.Found = true;
            w = words.Next();
            continue;
        }
        if (*w == "macdef") {
            words.Next(); // its name
            words.SkipMacro();
            w = words.Next();
            continue;
        }
        if (*w == "login" || *w == "password" || *w == "account") {
            const std::string key = *w;
            w = words.Next();
            if (!w)
                break;
            if (inMatch && key == "login")
                entry.Login = *w;
            else if (inMatch && key == "password") {
                Wipe(entry.Password);
                entry.Password = *w;
            }
            w = words.Next();
            continue;
        }
        w = words.Next(); // a word this reader does not know
    }
    return entry;
}

TNetrcEntry ReadNetrc(const std::string& Path, std::string_view Host, std::string& Warning)
{
    Warning.clear();
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return TNetrcEntry();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return TNetrcEntry();
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        Warning = Path + " may be read by group or others: not used (chmod 600 it)";
        return TNetrcEntry();
    }
    std::string text;
    // Room for the whole file at once, so that no copy is left unwiped by
    // a reallocation.
    text.reserve(static_cast<std::size_t>(st.st_size) + 4096);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::fill(std::begin(buf), std::end(buf), '\0');
    ::close(fd);
    TNetrcEntry entry = FindNetrcEntry(text, Host);
    std::fill(text.begin(), text.end(), '\0');
    return entry;
}
