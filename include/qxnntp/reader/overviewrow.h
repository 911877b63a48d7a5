#pragma once
/// @file
/// The plain data a reader works on: one article's overview fields.
#include <cstdint>
#include <string>

namespace qx {

/// One article as the header overview describes it (RFC 3977 8.3: the
/// fields of OVER/XOVER), as plain bytes. The reader layer threads, filters
/// and marks these rows; it never fetches them itself.
struct TOverviewRow {
    /// The article number in its group.
    int64_t Number = 0;
    /// The Subject header, raw bytes (encoded words are left as they came).
    std::string Subject;
    /// The From header, raw bytes.
    std::string From;
    /// The Date header as written (RFC 5322 3.3, obsolete forms included).
    std::string Date;
    /// The Message-ID, with its angle brackets.
    std::string MessageId;
    /// The References header: the message identifiers of the ancestors,
    /// oldest first, separated by white space.
    std::string References;
    /// The In-Reply-To header. The overview has no such field, so it stays
    /// empty unless the caller knows it from the article's head; it is used
    /// only where References is empty.
    std::string InReplyTo;
    /// The article's size in bytes (:bytes).
    int64_t Bytes = 0;
    /// The number of lines of the body (:lines).
    int64_t Lines = 0;
};

} // namespace qx
