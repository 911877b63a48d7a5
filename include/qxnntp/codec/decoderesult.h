#pragma once
/// \file
/// The verdict of a binary decoder on what it was fed.
#include <string>

namespace qx {

/// How far a decoded part can be trusted.
enum class TDecodeStatus {
    Good,      ///< Whole, and every check the format carries passed.
    Unchecked, ///< Whole as far as can be seen, but no checksum was given to confirm it.
    Damaged,   ///< Something is missing or does not match; see TDecodeResult::Reason.
};

/// What Finish() of a decoder says about the part.
struct TDecodeResult {
    TDecodeStatus Status = TDecodeStatus::Damaged; ///< The verdict.
    std::string Reason; ///< Why the part is not Good, in words a user can be shown; empty when Good.

    /// True when the part is whole and checked.
    bool Good() const { return Status == TDecodeStatus::Good; }
};

} // namespace qx
