#pragma once
/// @file
/// The one reader of multi-line answers (LIST, XOVER, ARTICLE): every loop
/// that reads the lines after an accepted reply reads them through here, so
/// that the terminator, dot-unstuffing and the end of the connection are
/// handled in one place.
///
/// ReadLn hands over a line with its line end, or a long line in pieces of at
/// most 255 bytes, the last piece ending with the line end, and never a byte
/// past the first LF. Only a piece that starts a line can be the terminator
/// or be dot-stuffed; whether a piece starts a line follows from whether the
/// previous piece ended with LF.
#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

class TWirecore;

/// The reader of the lines after an accepted reply to LIST, XOVER or
/// ARTICLE: pieces or whole lines, dot-unstuffed, up to the terminator.
///
/// It reads through the socket component's ReadLnView(), so its waits run
/// on the pump with the socket's TimeOut and cancel flag; a handler's Abort
/// ends them with `Read Canceled`. Call Begin() before the first line of
/// each answer.
class TMultiLineReader {
public:
    /// A reader of the answers on Socket, which must outlive it.
    explicit TMultiLineReader(TWirecore& Socket) : FSocket(Socket) {}

    /// Starts a new answer: the next piece begins a line.
    void Begin()
    {
        FAtLineStart = true;
        FPieceStartsLine = true;
        // The buffer of one huge line is not kept for the answers after it.
        if (FLine.capacity() > kKeptLineCapacity)
            std::string().swap(FLine);
    }

    /// Reads the next piece of the answer into Piece, line end kept. A piece
    /// that starts a line and begins with ".." loses its first dot (RFC 3977
    /// 3.1.1). Returns false for the terminator line "." CR LF, which is
    /// consumed and not handed over.
    ///
    /// Raises ESockError "Read Canceled" when BeenCanceled is set before the
    /// read, and "Connection Closed" when the server has closed the
    /// connection before the terminator; in that case the socket is closed
    /// first (the base Disconnect, no QUIT), so that Connected is false and
    /// the next connection step starts afresh.
    bool Next(std::string& Piece);
    /// The same without a copy: Piece views the socket's receive buffer (or
    /// the reader's own) and stays valid until the next read of the answer.
    bool Next(std::string_view& Piece);

    /// Reads the next whole line of the answer into Line, line end kept,
    /// with the same unstuffing, terminator and failures as Next. A line
    /// that came in one piece views the socket's buffer; the pieces of a
    /// long or slow line are joined in the reader's own buffer, however far
    /// apart they arrive: only the time-out or a cancel ends the wait for
    /// the rest. Line stays valid until the next read of the answer. Called
    /// where the last piece ended a line (otherwise Line is the rest of the
    /// line begun).
    ///
    /// A line of more than Cap bytes (its line end not counted) closes the
    /// socket (the base Disconnect, no QUIT: the rest of the line is still
    /// on its way) and raises ESockError "Line too long"; the reader never
    /// holds much more than Cap bytes of it.
    bool NextLine(std::string_view& Line, std::size_t Cap);

    /// Joins the piece the last Next handed over, which began a line but did
    /// not end it, with the pieces that follow until the line ends or Piece
    /// holds at least Least bytes; the bytes stay as they came. For the test
    /// of a line start (a boundary) in a text that is otherwise taken piece
    /// by piece.
    void JoinLineStart(std::string_view& Piece, std::size_t Least);

    /// Takes a run of whole lines that have come already (see
    /// TWirecore::ReadLinesView), at most Max bytes, when the last piece
    /// ended a line: none is the terminator or dot-stuffed, so they are the
    /// answer's lines as they stand. Returns false, taking nothing, when
    /// there is no such line; Next or NextLine then read the next one,
    /// waiting if need be. Raises "Read Canceled" as Next does.
    bool NextRun(std::string_view& Run, std::size_t Max);

    /// Reads and drops the rest of the line the last piece did not end.
    void SkipRestOfLine();

    /// Whether the piece handed over by the last Next began a line.
    bool PieceStartsLine() const { return FPieceStartsLine; }
    /// Whether it ended one: its last byte is LF.
    bool PieceEndsLine() const { return FAtLineStart; }

private:
    // The next piece from the socket; never empty.
    std::string_view ReadPiece();
    // The next piece of a line begun: "Read Canceled" once BeenCanceled is
    // set, as for the first piece.
    std::string_view ReadRestPiece();
    [[noreturn]] void RaiseLineTooLong();

    static constexpr std::size_t kKeptLineCapacity = std::size_t(1) << 16;

    TWirecore& FSocket;
    // A line start that came in several pieces ("." then the rest of a
    // slow line), joined.
    std::string FJoined;
    // A line that came in several pieces, joined by NextLine or
    // JoinLineStart; kept apart from FJoined, which its first piece may view.
    std::string FLine;
    bool FAtLineStart = true;
    bool FPieceStartsLine = true;
};

/// Closes the socket after the server has closed the connection (no QUIT:
/// nobody is listening) and raises ESockError "Connection Closed".
[[noreturn]] void RaiseConnectionClosed(TWirecore& Socket);

/// Reply code of a status line: its three leading digits. WholeReply has
/// made sure that they are there; a line without them gives 0.
int16_t ReplyCodeOf(const std::string& line);

/// Joins a reply to its whole status line and checks that it is one; returns
/// the line, line end included.
///
/// RFC 3977 3.1: a reply line holds at most 512 bytes, but ReadLn hands a
/// long line, or one whose bytes come slowly, over in pieces. Reply (the
/// first piece, as Transaction returned it) is joined up to its line end, at
/// most 512 bytes kept and the rest read and dropped: a piece taken for the
/// whole reply would give a wrong code, and the rest of it would be taken for
/// the reply to the next command. An empty piece (the server has closed)
/// raises "Connection Closed".
///
/// RFC 3977 3.2: a status line begins with a three-digit code, followed by a
/// blank or the line end. A line that does not (" 411", "+411", a code of
/// four or more digits) is no reply: read as a number it could pass for a
/// success, and the conversation is out of step. The socket is closed (no
/// QUIT) and ESockError "Invalid reply: LINE" raised, LINE without its line
/// end.
std::string WholeReply(TWirecore& Socket, std::string Reply);
/// The failure of WholeReply for a line that is no status line, for a caller
/// that has the line already.
[[noreturn]] void RaiseInvalidReply(TWirecore& Socket, std::string Line);
/// Whether E is that failure, an ESockError `Invalid reply: LINE`: the
/// server said something, where the other failures of a reply are waits
/// that ended without an answer.
bool IsInvalidReply(const std::exception& E);

/// Closes the connection after a failure has cut a multi-line answer off,
/// when it is still open.
///
/// A multi-line answer cut off by a failure (time-out, cancel, a failing
/// handler) goes on arriving, and the next command would take its lines for
/// the reply: the connection is closed (no QUIT, whose reply could not be
/// told apart), so that the next Connect starts afresh. Never raises: the
/// failure of the reading is the one to report.
void CloseAfterFailure(TWirecore& Socket);

} // namespace qx
