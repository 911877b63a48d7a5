#pragma once
/// \file
/// Header fields of an article or a MIME part: unfolding (RFC 5322 2.2.3),
/// names compared without regard to case, and structured values with
/// parameters (RFC 2045 5.1, RFC 2231).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

namespace mime {

/// Whether two ASCII texts are equal without regard to case.
bool EqualsNoCase(std::string_view A, std::string_view B);

/// ASCII lower case of Text.
std::string LowerCase(std::string_view Text);

/// One header field, unfolded: its name as written and its value without
/// the blanks around it.
struct THeaderField {
    std::string Name;  ///< The field name, as written (compare with EqualsNoCase).
    std::string Value; ///< The unfolded value, leading and trailing blanks removed.
};

/// Collects the lines of one header block and gives its fields unfolded:
/// a line that begins with a blank continues the field before it.
class THeaderBlock {
public:
    /// Adds one header line without its line end. Lines beyond a bound of
    /// the block's total size are dropped, so a hostile header cannot take
    /// all memory.
    void AddLine(std::string_view Line);
    /// Empties the block for the next header.
    void Clear()
    {
        FFields.clear();
        FLastRaw.clear();
        FBytes = 0;
    }
    /// The fields, in order.
    const std::vector<THeaderField>& Fields() const { return FFields; }
    /// The value of the first field named Name (any case); nullptr when none.
    const std::string* Find(std::string_view Name) const;

private:
    std::vector<THeaderField> FFields;
    std::string FLastRaw; // the last field's value as unfolded, blanks kept
    std::size_t FBytes = 0;
};

/// The unfolded value of the first field named Name (any case) among
/// Lines, the raw header lines of an article as Head holds them; empty when
/// there is none.
std::string FieldValue(const std::vector<std::string>& Lines, std::string_view Name);

/// A structured field value such as Content-Type or Content-Disposition:
/// the leading value and its parameters.
struct TFieldValue {
    /// The value before the first ";" in lower case, comments and blanks
    /// removed: "multipart/mixed", "attachment".
    std::string Value;
    /// Parameters with lower-case names, in order. RFC 2231 continuations
    /// are joined and extended values decoded to UTF-8; a name given both
    /// plain and extended keeps the extended value.
    std::vector<std::pair<std::string, std::string>> Params;

    /// The value of the parameter Name (lower case); empty when absent.
    std::string Param(std::string_view Name) const;
    /// Whether the parameter Name (lower case) is present.
    bool Has(std::string_view Name) const;
};

/// Parses a structured value: parameters separated by ";", values quoted
/// or bare, comments in parentheses anywhere between tokens. Inside a
/// quoted value a backslash escapes only a quote or a backslash: Windows
/// paths ("c:\dir\pic.gif") keep theirs, as posting programs write them.
/// A quoted value without its closing quote runs to the end of the field.
TFieldValue ParseFieldValue(std::string_view Value);

} // namespace mime

} // namespace qx
