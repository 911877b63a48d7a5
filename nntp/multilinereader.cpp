#include <qxnntp/nntp/multilinereader.h>

#include <qxnntp/platform/exceptions.h>
#include <qxnntp/socket/wirecore.h>

namespace qx {

void RaiseConnectionClosed(TWirecore& Socket)
{
    // The base Disconnect: the server is gone, so no QUIT. It leaves a
    // fresh socket for the next Connect.
    Socket.TWirecore::Disconnect();
    throw ESockError("Connection Closed");
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const std::string kInvalidReply = "Invalid reply: ";

// Three digits, then a blank or the end of the line.
bool IsStatusLine(const std::string& line)
{
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    return line.size() == 3 || line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

} // namespace

int16_t ReplyCodeOf(const std::string& line)
{
    if (!IsStatusLine(line))
        return 0;
    return static_cast<int16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
}

void RaiseInvalidReply(TWirecore& Socket, std::string Line)
{
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    // The base Disconnect: a QUIT's reply could not be told from the rest
    // of whatever this was.
    Socket.TWirecore::Disconnect();
    throw ESockError(kInvalidReply + Line);
}

bool IsInvalidReply(const std::exception& E)
{
    const auto* e = dynamic_cast<const ESockError*>(&E);
    return e && e->Message().rfind(kInvalidReply, 0) == 0;
}

std::string WholeReply(TWirecore& Socket, std::string Reply)
{
    constexpr std::size_t kReplyMax = 512;
    if (Reply.empty())
        RaiseConnectionClosed(Socket);
    while (Reply.back() != '\n') {
        std::string_view piece = Socket.ReadLnView();
        if (piece.empty())
            RaiseConnectionClosed(Socket);
        if (Reply.size() < kReplyMax)
            Reply.append(piece.substr(0, kReplyMax - Reply.size()));
        if (piece.back() == '\n' && Reply.back() != '\n')
            Reply.push_back('\n');
    }
    if (!IsStatusLine(Reply))
        RaiseInvalidReply(Socket, std::move(Reply));
    return Reply;
}

void CloseAfterFailure(TWirecore& Socket)
{
    if (!Socket.Connected())
        return;
    try {
        Socket.TWirecore::Disconnect();
    } catch (...) {
        // The failure of the reading is the one to report.
    }
}

namespace {

// A piece at a line start that may still turn into the terminator or a
// stuffed dot once more bytes come: ReadLn hands over what it has when a
// line arrives slowly, so "." may come without its CR LF.
bool IsShortDotPrefix(std::string_view piece)
{
    return !piece.empty() && piece.size() < 3 && piece[0] == '.' && piece.back() != '\n';
}

} // namespace

std::string_view TMultiLineReader::ReadPiece()
{
    std::string_view piece = FSocket.ReadLnView();
    if (piece.empty())
        RaiseConnectionClosed(FSocket);
    return piece;
}

bool TMultiLineReader::Next(std::string& Piece)
{
    std::string_view piece;
    const bool more = Next(piece);
    if (more)
        Piece.assign(piece);
    return more;
}

bool TMultiLineReader::Next(std::string_view& Piece)
{
    if (FSocket.BeenCanceled())
        throw ESockError("Read Canceled");
    Piece = ReadPiece();

    FPieceStartsLine = FAtLineStart;
    if (FPieceStartsLine) {
        if (IsShortDotPrefix(Piece)) {
            // The next read reuses the socket's buffer: keep what came.
            FJoined.assign(Piece);
            while (IsShortDotPrefix(FJoined) && !FSocket.BeenCanceled())
                FJoined.append(ReadPiece());
            Piece = FJoined;
        }
        if (Piece.size() == 3 && Piece[0] == '.' && Piece[1] == '\r' && Piece[2] == '\n') {
            FAtLineStart = true;
            return false;
        }
        // RFC 3977 3.1.1: a line that begins with a dot was sent with one
        // more dot in front of it.
        if (Piece.size() >= 2 && Piece[0] == '.' && Piece[1] == '.')
            Piece.remove_prefix(1);
    }
    FAtLineStart = Piece.back() == '\n';
    return true;
}

namespace {

// The bytes of a line, or of the part of one read so far, without its line
// end; a CR at the end of a part may be the start of the line end.
std::size_t TextLength(std::string_view line)
{
    std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return n;
}

} // namespace

std::string_view TMultiLineReader::ReadRestPiece()
{
    if (FSocket.BeenCanceled())
        throw ESockError("Read Canceled");
    return ReadPiece();
}

void TMultiLineReader::RaiseLineTooLong()
{
    FLine.clear();
    FLine.shrink_to_fit();
    // The rest of the line is still coming and the next command would take
    // it for its reply; nobody would read the reply to QUIT either.
    FSocket.TWirecore::Disconnect();
    throw ESockError("Line too long");
}

bool TMultiLineReader::NextLine(std::string_view& Line, std::size_t Cap)
{
    if (!Next(Line))
        return false;
    if (FAtLineStart) {
        // The usual case: the line came whole, no copy.
        if (TextLength(Line) > Cap)
            RaiseLineTooLong();
        return true;
    }
    FLine.assign(Line);
    do {
        if (TextLength(FLine) > Cap)
            RaiseLineTooLong();
        FLine.append(ReadRestPiece());
    } while (FLine.back() != '\n');
    if (TextLength(FLine) > Cap)
        RaiseLineTooLong();
    FAtLineStart = true;
    Line = FLine;
    return true;
}

bool TMultiLineReader::NextRun(std::string_view& Run, std::size_t Max)
{
    if (FSocket.BeenCanceled())
        throw ESockError("Read Canceled");
    if (!FAtLineStart)
        return false;
    // A line that begins with a dot may be the terminator or stuffed: those
    // go through Next.
    Run = FSocket.ReadLinesView(Max, '.');
    if (Run.empty())
        return false;
    FPieceStartsLine = true;
    return true;
}

void TMultiLineReader::JoinLineStart(std::string_view& Piece, std::size_t Least)
{
    if (FAtLineStart || Piece.size() >= Least)
        return;
    FLine.assign(Piece);
    while (FLine.back() != '\n' && FLine.size() < Least)
        FLine.append(ReadRestPiece());
    FAtLineStart = FLine.back() == '\n';
    Piece = FLine;
}

void TMultiLineReader::SkipRestOfLine()
{
    while (!FAtLineStart)
        FAtLineStart = ReadRestPiece().back() == '\n';
}

} // namespace qx
