/*
 * Splits one tab-separated overview line into a row: number, subject, from, date, message
 * identifier, references, bytes and lines. Missing fields are left empty and those after the
 * eighth are ignored.
 */
#include <qxnntp/reader/overviewline.h>

#include <cstdint>

namespace qx {

namespace {

// Digits only, at most 18 of them (no overflow); nothing for anything else.
bool ParseCount(std::string_view Text, int64_t& Value)
{
    if (Text.empty() || Text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : Text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // Written only on success, so a failed parse leaves the caller's value alone.
    Value = v;
    return true;
}

} // namespace

bool ParseOverviewLine(std::string_view Line, TOverviewRow& Row)
{
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    std::string_view fields[8];
    size_t start = 0;
    for (int n = 0; n < 8; ++n) {
        const size_t tab = Line.find('\t', start);
        fields[n] = Line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    int64_t number = 0;
    // Checked before Row is touched: a line without a valid number leaves the row as it was.
    if (!ParseCount(fields[0], number))
        return false;
    Row.Number = number;
    Row.Subject.assign(fields[1]);
    Row.From.assign(fields[2]);
    Row.Date.assign(fields[3]);
    Row.MessageId.assign(fields[4]);
    Row.References.assign(fields[5]);
    // Row may be reused from an earlier line, so what this line does not give is reset. A byte or
    // line count that does not parse stays 0.
    Row.InReplyTo.clear();
    Row.Bytes = 0;
    Row.Lines = 0;
    ParseCount(fields[6], Row.Bytes);
    ParseCount(fields[7], Row.Lines);
    return true;
}

} // namespace qx
