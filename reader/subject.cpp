/*
 * Reduces a subject to the text that replies share with their original, and tells whether a reply
 * prefix was taken off. The threader groups articles without references by this pair.
 */
#include <qxnntp/reader/subject.h>

namespace qx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of one reply prefix at the start of s, 0 if there is none.
size_t ReplyPrefixLength(std::string_view s)
{
    // Setting bit 0x20 makes ASCII letters lower case, so "RE" and "re" both pass.
    if (s.size() < 3 || (s[0] | 0x20) != 'r' || (s[1] | 0x20) != 'e')
        return 0;
    size_t i = 2;
    if (s[i] == '[') {
        size_t j = i + 1;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        if (j == i + 1 || j >= s.size() || s[j] != ']')
            return 0;
        i = j + 1;
    } else if (s[i] == '^') {
        size_t j = i + 1;
        while (j < s.size() && IsDigit(s[j]))
            ++j;
        if (j == i + 1)
            return 0;
        i = j;
    }
    if (i >= s.size() || s[i] != ':')
        return 0;
    ++i;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    // "Re[2]: x" gives 7, the space included, and "Re^2:x" gives 5. "Re[]:" and "Regards" give 0.
    return i;
}

} // namespace

TBaseSubject BaseSubject(std::string_view Subject)
{
    TBaseSubject result;
    size_t i = 0;
    while (i < Subject.size() && IsSpace(Subject[i]))
        ++i;
    Subject.remove_prefix(i);
    // Stacked prefixes go one by one: "Re: Re[2]: x" leaves "x". A match is at least three
    // characters long, so the loop ends.
    while (size_t n = ReplyPrefixLength(Subject)) {
        result.WasReply = true;
        Subject.remove_prefix(n);
    }
    result.Text.reserve(Subject.size());
    bool pendingSpace = false;
    for (char c : Subject) {
        if (IsSpace(c)) {
            // A space is written only before a later character and never first, so runs shrink to
            // one and trailing white space vanishes.
            pendingSpace = !result.Text.empty();
            continue;
        }
        if (pendingSpace)
            result.Text += ' ';
        pendingSpace = false;
        result.Text += c;
    }
    return result;
}

} // namespace qx
