#pragma once
/// \file
/// A streaming quoted-printable decoder (RFC 2045 6.7).
#include <string>
#include <string_view>

namespace qx {

namespace mime {

/// Decodes quoted-printable text fed in arbitrary pieces. "=XY" becomes the
/// byte XY (hex digits of either case), a "=" at a line's end joins the line
/// to the next (a soft line break), blanks at a line's end are removed, and
/// a hard line break is kept as it came (CR LF, or a lone LF). A "=" that
/// starts no valid sequence stays as it is.
class TQPDecoder {
public:
    /// Decodes what Piece completes and appends it to Out.
    void Feed(std::string_view Piece, std::string& Out);
    /// The room Feed(Piece, Out) needs at Out for a piece of PieceSize bytes.
    std::size_t Room(std::size_t PieceSize) const;
    /// Decodes what Piece completes at Out, which has Room(Piece.size())
    /// bytes, and returns the end of what it wrote. For a caller that keeps
    /// its buffer from piece to piece: nothing is cleared or filled first.
    char* Feed(std::string_view Piece, char* Out);
    /// The input is at its end: decodes a last line without a line end.
    void Finish(std::string& Out);

private:
    // Decodes Line at Out, which has room for it and 16 bytes more, and
    // returns the end of what it wrote. Readable: the bytes from Line's
    // start that may be read, at least its size.
    char* DecodeLine(std::string_view Line, bool Ended, char* Out, std::size_t Readable = 0);

    std::string FLine; // the line begun, until its LF comes
};

} // namespace mime

} // namespace qx
