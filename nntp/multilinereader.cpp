#include "multilinereader.h"

#include "wirecore.h"

void RaiseConnectionClosed(TWirecore& Socket)
{
    // The base Disconnect: the server is gone, so no QUIT. It leaves a
    // fresh socket for the next Connect.
    Socket.TWirecore::Disconnect();
    throw ESockError("Connection Closed");
}

namespace {

// A piece at a line start that may still turn into the terminator or a
// stuffed dot once more bytes come: ReadLn hands over what it has when a
// line arrives slowly, so "." may come without its CR LF.
bool IsShortDotPrefix(const std::string& piece)
{
    return !piece.empty() && piece.size() < 3 && piece[0] == '.' && piece.back() != '\n';
}

} // namespace

void TMultiLineReader::ReadPiece(std::string& Piece)
{
    if (FPending.empty()) {
        Piece = FSocket.ReadLn();
        if (Piece.empty())
            RaiseConnectionClosed(FSocket);
    } else {
        Piece.swap(FPending);
        FPending.clear();
    }
    std::size_t lf = Piece.find('\n');
    if (lf != std::string::npos && lf + 1 < Piece.size()) {
        FPending.assign(Piece, lf + 1);
        Piece.resize(lf + 1);
    }
}

bool TMultiLineReader::Next(std::string& Piece)
{
    if (FSocket.BeenCanceled())
        throw ESockError("Read Canceled");
    ReadPiece(Piece);

    FPieceStartsLine = FAtLineStart;
    if (FPieceStartsLine) {
        while (IsShortDotPrefix(Piece) && !FSocket.BeenCanceled()) {
            std::string more;
            ReadPiece(more);
            Piece += more;
        }
        if (Piece.size() == 3 && Piece[0] == '.' && Piece[1] == '\r' && Piece[2] == '\n') {
            FAtLineStart = true;
            return false;
        }
        // RFC 3977 3.1.1: a line that begins with a dot was sent with one
        // more dot in front of it.
        if (Piece.size() >= 2 && Piece[0] == '.' && Piece[1] == '.')
            Piece.erase(0, 1);
    }
    FAtLineStart = Piece.back() == '\n';
    return true;
}
