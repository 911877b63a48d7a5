#pragma once
/// @file
/// What a follow-up or a reply by mail takes from the article it answers:
/// subject, groups, references and the quoted text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

/// One address of a From, Reply-To or To field.
struct TMailbox {
    /// The display name in UTF-8 (encoded words decoded, quotes removed),
    /// or the comment of the older "addr (Name)" form; empty when none.
    std::string Name;
    /// The address itself, `local@domain`.
    std::string Address;
};

/// The addresses of a header value such as `A <a@x>, "B, Jr." <b@y>` or
/// `c@z (C)`: split at the commas outside quotes, angle brackets and
/// comments. Entries without any address are left out.
std::vector<TMailbox> ParseMailboxes(std::string_view Value);

/// The subject of an answer: encoded words decoded, every leading reply
/// prefix ("Re:", "RE:", "Re[2]:", repeated) taken off, and one "Re: " put
/// in front.
std::string ReplySubject(std::string_view Subject);

/// The longest References value a follow-up carries: a header line holds
/// 998 bytes (RFC 5322 2.1.1), less "References: ".
constexpr std::size_t kMaxReferencesLength = 998 - 12;

/// The References of an answer: the identifiers of the article's own
/// References followed by its Message-ID, one space between them. When
/// that is longer than MaxLength, identifiers are dropped from the middle,
/// oldest first, as RFC 5537 3.4.4 allows: the first one (the start of the
/// thread) and the last three stay, however long they are.
std::string FollowUpReferences(std::string_view References, std::string_view MessageId,
                               std::size_t MaxLength = kMaxReferencesLength);

/// The lines of a body quoted for an answer: the signature (from the last
/// line "-- " on) and the empty lines at the end dropped, then each line
/// with "> " in front, an empty one as ">", an already quoted one (">...")
/// with ">" alone, so that the levels stay readable. A CR at a line's end
/// is dropped.
std::vector<std::string> QuoteBody(const std::vector<std::string>& Body);

/// The attribution above a quote: "On DATE, NAME wrote:", NAME the From
/// field's display name or else its address; "NAME wrote:" without a
/// Date. Both values are the raw header values.
std::string Attribution(std::string_view Date, std::string_view From);

/// The fields of a follow-up to an article.
struct TFollowUp {
    /// The subject, as ReplySubject makes it.
    std::string Subject;
    /// Followup-To when the article has one (other than "poster"), else
    /// its Newsgroups; the names separated by "," alone.
    std::string Newsgroups;
    /// Whether the article's Followup-To is "poster": its author asks for
    /// an answer by mail, not in the groups.
    bool ToPoster = false;
    /// The References to post, as FollowUpReferences makes them.
    std::string References;
    /// The article's Distribution, which a follow-up keeps; empty when none.
    std::string Distribution;
    /// The attribution, the quoted text and an empty line to write under.
    std::vector<std::string> Body;
};

/// The follow-up to the article whose raw header lines are Head (as read,
/// folded lines included) and whose text lines are Body.
TFollowUp MakeFollowUp(const std::vector<std::string>& Head, const std::vector<std::string>& Body);

/// A mailto: URL (RFC 6068) that answers the article by mail: to its
/// Reply-To, else its From; subject "Re: ...", In-Reply-To its Message-ID,
/// References as for a follow-up, and the quoted body (lines joined with
/// CR LF). Every byte of the values outside the unreserved characters is
/// percent-encoded, text as UTF-8.
std::string ReplyMailto(const std::vector<std::string>& Head, const std::vector<std::string>& Body);

/// Text percent-encoded for a mailto: URL: everything but ASCII letters,
/// digits and `-._~` as %XX, and `@` too unless InAddress.
std::string MailtoEncode(std::string_view Text, bool InAddress = false);

} // namespace qx
