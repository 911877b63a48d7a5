#pragma once
// Message identifiers out of Message-ID, References and In-Reply-To. The
// views point into the header text, which must outlive them.
#include <string_view>
#include <vector>

namespace qx {

// The identifiers of a References or In-Reply-To header, in order. An
// identifier is "<" ... ">" (RFC 5322 3.6.4); a "<" without its ">" (a
// header cut short by the overview) is dropped, and so is text between
// identifiers. A header with no "<" at all, as some broken software writes
// it, is split at white space instead.
void ParseMessageIds(std::string_view Header, std::vector<std::string_view>& Ids);

// The identifier of a Message-ID header: its first "<...>", or the whole
// text trimmed where there is none. Empty for an empty header.
std::string_view OwnMessageId(std::string_view Header);

} // namespace qx
