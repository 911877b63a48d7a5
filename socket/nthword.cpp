#include <qxnntp/socket/nthword.h>

#include <qxnntp/platform/shorttext.h>

#include <cstring>
#include <string_view>

namespace qx {

namespace {

// Field n of the bytes in text: delimiters are counted as they are met and
// a byte belongs to the result while exactly n - 1 have been seen.
std::string Field(std::string_view text, char delimiter, int32_t n)
{
    std::string result;
    if (n < 1)
        return result;
    int32_t seen = 0;
    for (char c : text) {
        if (c == delimiter) {
            if (++seen == n)
                break;
        } else if (seen == n - 1) {
            result.push_back(c);
            if (result.size() == kShortTextMax)
                break;
        }
    }
    return result;
}

} // namespace

std::string NthWord(const std::string& Text, char Delimiter, int32_t N)
{
    // The text is a short text: only its first 255 bytes take part.
    return Field(std::string_view(Text).substr(0, kShortTextMax), Delimiter, N);
}

std::string NthWordOfText(const char* Text, char Delimiter, int32_t N)
{
    if (!Text)
        return Field(std::string_view("", 1), Delimiter, N);
    // The terminating zero byte is scanned as the text's last character.
    return Field(std::string_view(Text, std::strlen(Text) + 1), Delimiter, N);
}

} // namespace qx
