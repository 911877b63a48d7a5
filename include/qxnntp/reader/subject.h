#pragma once
/// @file
/// Subjects compared across replies.
#include <string>
#include <string_view>

namespace qx {

/// A subject without its reply prefixes, and whether it had any.
struct TBaseSubject {
    /// The subject without leading reply prefixes, white space trimmed at
    /// both ends and every inner run of white space made one space.
    std::string Text;
    /// Whether at least one reply prefix was removed.
    bool WasReply = false;
};

/// Removes any number of leading reply prefixes: "Re:", in any case, also
/// with a count ("Re[2]:", "Re^2:"), each followed by optional white
/// space. Other languages' prefixes ("AW:", "SV:") are left alone: they are
/// words in some subjects, and taking them off would group unrelated
/// articles.
TBaseSubject BaseSubject(std::string_view Subject);

} // namespace qx
