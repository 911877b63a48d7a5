#pragma once
/// @file
/// Article dates as time values, for sorting.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

/// Parses a Date header to seconds since 1970-01-01 00:00:00 UTC.
///
/// Accepted are the RFC 5322 3.3 form ("Mon, 3 Jan 2005 10:00:00 +0100")
/// and the obsolete forms of RFC 5322 4.3 that real articles carry: no
/// day of the week or one without a comma, full day and month names, no
/// seconds, two- and three-digit years (00-49 are 2000-2049, 50-99 and
/// three digits count from 1900), the zones UT, GMT, Z and the North
/// American ones (EST, EDT, CST, CDT, MST, MDT, PST, PDT), comments in
/// parentheses, dashes between day, month and year ("03-Jan-2005"), and
/// the C library's asctime form ("Mon Jan  3 10:00:00 2005", also with a
/// zone before the year). Military and other unknown zone names count as
/// +0000, as RFC 5322 4.3 advises; a missing zone counts as +0000 too.
///
/// @return the time value, or nothing for a text that is no date or names
///         an impossible one (31 Feb, hour 24, a year before 1900).
std::optional<int64_t> ParseArticleDate(std::string_view Date);

/// The time value used for sorting: the parsed date, or 0 (the oldest) for
/// a date that does not parse.
inline int64_t ArticleDateValue(std::string_view Date)
{
    return ParseArticleDate(Date).value_or(0);
}

} // namespace qx
