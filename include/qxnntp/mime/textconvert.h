#pragma once
/// \file
/// Text shapes of a message body turned into plain lines for display:
/// HTML without its markup, and format=flowed paragraphs (RFC 3676).
#include <string>
#include <string_view>
#include <vector>

namespace qx {

namespace mime {

/// The text of an HTML document in UTF-8, as lines: tags and comments
/// removed, script and style contents dropped, blank runs collapsed, block
/// elements (p, div, br, li, tr, headings) ending lines, and the common
/// character entities (named ones such as &amp;, &nbsp;, &eacute; and all
/// numeric ones) decoded. Runs of empty lines become one.
std::vector<std::string> HtmlToText(std::string_view Html);

/// Joins the lines of a format=flowed text (RFC 3676 4): a line ending in
/// a space continues on the next line of the same quote depth; space
/// stuffing is removed; with DelSp the space at the flowed line's end is
/// dropped when joining. The signature separator "-- " is never flowed.
std::vector<std::string> JoinFlowed(const std::vector<std::string>& Lines, bool DelSp);

} // namespace mime

} // namespace qx
