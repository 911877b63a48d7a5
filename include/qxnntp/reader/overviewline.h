#pragma once
/// @file
/// One line of an overview (OVER/XOVER) answer as a row.
#include <qxnntp/reader/overviewrow.h>

#include <string_view>

namespace qx {

/// Fills Row from one overview line (RFC 3977 8.3): the article number,
/// Subject, From, Date, Message-ID, References, :bytes and :lines,
/// separated by TAB; fields after them are ignored, missing ones left
/// empty (0 for the counts). The line end, if any, is dropped. Row's
/// InReplyTo is cleared: the overview has no such field.
///
/// @return false, with Row unchanged, for a line whose first field is no
///         article number (digits only).
bool ParseOverviewLine(std::string_view Line, TOverviewRow& Row);

} // namespace qx
