#pragma once
/// \file
/// The part state machine of a MIME article (RFC 2045, RFC 2046): lines in,
/// events out. Pure and streaming: it holds no more of the article than a
/// header block, a line start that may be a boundary, and the HTML of a
/// part shown as text.
#include <qxnntp/mime/fields.h>
#include <qxnntp/mime/qpdecoder.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

namespace qxcodec {
class TLineDecoder;
}

namespace mime {

/// What becomes of a part's content.
enum class TPartRole {
    Text, ///< shown: its lines, transfer encoding undone, in its charset
    Html, ///< shown: its markup removed, lines in UTF-8 (given at the part's end)
    File, ///< written to a file: its bytes, transfer encoding undone
    Skip, ///< neither: an alternative not chosen
};

/// A leaf part as its header describes it.
struct TPartInfo {
    std::string Type;     ///< "type/subtype" in lower case; "text/plain" when none given
    std::string Charset;  ///< the charset parameter as given; empty when none
    std::string Encoding; ///< the transfer encoding in lower case; empty when none
    /// The file name in UTF-8: Content-Disposition's filename, else
    /// Content-Type's name, encoded words decoded; empty when none.
    std::string FileName;
    bool Attachment = false; ///< Content-Disposition is "attachment"
    bool Flowed = false;     ///< format=flowed (RFC 3676)
    bool DelSp = false;      ///< delsp=yes
    int Depth = 0;           ///< 0 for the article itself, 1 for its parts, ...
    TPartRole Role = TPartRole::Text; ///< what the reader does with the content
};

/// Receives the events of a TMimeReader. Any of them may raise; the
/// failure leaves the reader through Feed or Finish.
class TMimeHandler {
public:
    virtual ~TMimeHandler() = default;
    /// One line of a header block without its line end; the empty line
    /// that ends the block included. Depth 0 is the article's own header.
    virtual void HeaderLine(std::string_view Line, int Depth);
    /// A leaf part begins.
    virtual void PartBegin(const TPartInfo& Part);
    /// One line of a shown part, without its line end.
    virtual void TextLine(std::string_view Line);
    /// Whole lines of a shown part, each with its line end (LF or CR LF),
    /// as they were decoded: the handler takes one or more of the leading
    /// lines and returns their length in bytes. The default takes the first
    /// line and hands it to TextLine; a handler that can take a run of
    /// lines at once (the data lines of a file in the text) saves a call
    /// and a look at each. The reader asks again for the rest, and stops
    /// between two calls once the reading is aborted.
    virtual std::size_t TextLines(std::string_view Lines);
    /// Bytes of a file part, decoded.
    virtual void FileBytes(std::string_view Bytes);
    /// The part begun last has ended (at its boundary or the article's end).
    virtual void PartEnd();
};

/// How the reader wants its next input.
enum class TWant {
    Piece,    ///< any piece: content that goes to a file or nowhere
    Line,     ///< a whole header line (of the article or a part)
    KeptLine, ///< a whole line of text that may be shown (body text, a preamble)
};

/// Walks a MIME article: the article's header, then a single-part body or
/// the parts of a multipart one, nested multiparts with a stack of
/// boundaries (RFC 2046 5.1).
///
/// Which part is shown: the first leaf of the article when it is text
/// (text/plain, other text types, message/rfc822 shown as it stands,
/// text/html without its markup) and not a part marked as attachment; in a
/// multipart/alternative the first text/plain member (or, without one
/// before it, the first text/html member), the others skipped. Every other
/// leaf is a file, as is a single-part article whose type is not text.
/// A multipart article whose boundary never comes shows its text as it is.
class TMimeReader {
public:
    /// Events go to Handler, which must outlive the reader.
    explicit TMimeReader(TMimeHandler& Handler);
    ~TMimeReader();
    TMimeReader(const TMimeReader&) = delete;
    TMimeReader& operator=(const TMimeReader&) = delete;

    /// Starts a new article.
    void Reset();
    /// How the next input should come. Whole lines are asked for only
    /// where the last piece ended a line.
    TWant Want() const;
    /// Bytes of the text held for later events (a preamble that may turn
    /// out to be the text, the HTML of a shown part), for a caller that
    /// bounds the text kept.
    std::size_t HeldBytes() const { return FHeld; }
    /// Feeds the next piece of the article, its line end kept. StartsLine
    /// tells whether it begins a line; a piece that does not continues the
    /// piece before. Dot-stuffing must be undone already.
    void Feed(std::string_view Piece, bool StartsLine);
    /// Feeds a run of whole lines, each with its line end, as Feed takes
    /// them one by one. Lines of content that no boundary can end go to
    /// the content's decoder together; handing them over costs far less
    /// than a line at a time. Once Stop is set by a handler (an abort), the
    /// rest of the run is dropped after the line whose event set it.
    void FeedLines(std::string_view Lines, const bool& Stop);
    /// The article has ended: the part being read ends, and a multipart
    /// article whose first boundary never came shows what was held.
    void Finish();

private:
    enum class TState { Header, Content, Preamble, Epilogue };
    struct TLevel {
        std::string Boundary;
        bool Alternative = false;
        bool Digest = false;    // parts are message/rfc822 by default
        bool Chosen = false;    // an alternative's member has been taken
        bool SkipChild = false; // the alternative's member being read is not taken
        bool SeenDelimiter = false;
    };

    void LineStart(std::string_view Piece);
    void Continue(std::string_view Piece);
    void PendingGrew();
    void HeaderLineDone(std::string_view Line);
    TPartRole RoleOf(const TPartInfo& Info, bool Textual);
    // The level whose boundary Line is, or -1; Closing set for "--b--".
    int BoundaryLevel(std::string_view Line, bool& Closing) const;
    bool MayBeBoundary(std::string_view Text) const;
    void AtBoundary(int Level, bool Closing);
    void HeaderDone();
    void BeginLeaf(TPartInfo Info);
    void Content(std::string_view Piece);
    void EndLeaf();
    void TextBytes(std::string_view Bytes);
    void FlushTextLine();
    void Emit(std::string_view Piece);

    TMimeHandler& FHandler;
    TState FState = TState::Header;
    std::vector<TLevel> FLevels;
    THeaderBlock FHeader;
    int FDepth = 0; // of the header or leaf being read
    bool FInLeaf = false;
    bool FFirstLeafDone = false;
    TPartInfo FLeaf;
    bool FMidLine = false;   // the last piece did not end a line
    bool FDropRest = false;  // the rest of a boundary line is dropped
    std::string FPending;    // a line start that may still be a boundary
    std::string FHeaderLine; // a header line that came in pieces
    std::size_t FMaxBoundary = 0;
    // The top multipart's preamble, shown when its boundary never comes.
    std::vector<std::string> FPreamble;
    std::string FTopCharset;
    std::size_t FHeld = 0;
    // Transfer decoding of the leaf being read.
    std::unique_ptr<qxcodec::TLineDecoder> FBase64;
    TQPDecoder FQP;
    std::string FDecoded;
    std::string FTextLine; // decoded text not yet ended by LF
    std::string FHtml;
    // Set while FeedLines runs: the abort flag it watches.
    const bool* FStop = nullptr;
};

} // namespace mime

} // namespace qx
