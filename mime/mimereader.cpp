// The part state machine. Lines come in as the connection hands them over:
// whole lines where their text is looked at (headers, shown text), pieces
// where content goes to a file. Only a line start can be a boundary (RFC
// 2046 5.1.1), so a piece that starts a line and may still grow into one is
// held until it can be told; every other piece goes on as it came.
#include <qxnntp/mime/mimereader.h>

#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/textconvert.h>

#include "base64lines.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace mime {

namespace {

// Room beyond "--", the boundary and "--" for the blanks a boundary line
// may carry before its line end (transport padding).
constexpr std::size_t kPaddingMax = 256;
// A decoded text line longer than this is handed over in pieces.
constexpr std::size_t kTextLineMax = std::size_t(1) << 20;

std::string_view WithoutLineEnd(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    return Line;
}

bool EndsLine(std::string_view Piece) { return !Piece.empty() && Piece.back() == '\n'; }

bool StartsWith(std::string_view S, std::string_view Prefix) { return S.substr(0, Prefix.size()) == Prefix; }

std::string TrimmedLower(const std::string* v)
{
    if (!v)
        return std::string();
    return ParseFieldValue(*v).Value;
}

} // namespace

void TMimeHandler::HeaderLine(std::string_view, int) {}
void TMimeHandler::PartBegin(const TPartInfo&) {}
void TMimeHandler::TextLine(std::string_view) {}
std::size_t TMimeHandler::TextLines(std::string_view Lines)
{
    const std::size_t lf = Lines.find('\n');
    const std::size_t n = lf == std::string_view::npos ? Lines.size() : lf + 1;
    TextLine(WithoutLineEnd(Lines.substr(0, n)));
    return n;
}
void TMimeHandler::FileBytes(std::string_view) {}
void TMimeHandler::PartEnd() {}

TMimeReader::TMimeReader(TMimeHandler& Handler) : FHandler(Handler) {}

TMimeReader::~TMimeReader() = default;

void TMimeReader::Reset()
{
    FState = TState::Header;
    FLevels.clear();
    FHeader.Clear();
    FDepth = 0;
    FInLeaf = false;
    FFirstLeafDone = false;
    FLeaf = TPartInfo();
    FMidLine = false;
    FDropRest = false;
    FPending.clear();
    FHeaderLine.clear();
    FMaxBoundary = 0;
    FPreamble.clear();
    FTopCharset.clear();
    FHeld = 0;
    FBase64.reset();
    FQP = TQPDecoder();
    FTextLine.clear();
    FHtml.clear();
}

TWant TMimeReader::Want() const
{
    if (FMidLine)
        return TWant::Piece;
    switch (FState) {
    case TState::Header: return TWant::Line;
    case TState::Content:
        return FLeaf.Role == TPartRole::Text || FLeaf.Role == TPartRole::Html ? TWant::KeptLine : TWant::Piece;
    case TState::Preamble: return FLevels.size() == 1 ? TWant::KeptLine : TWant::Piece;
    case TState::Epilogue: break;
    }
    return TWant::Piece;
}

void TMimeReader::Feed(std::string_view Piece, bool StartsLine)
{
    if (Piece.empty())
        return;
    const bool ends = EndsLine(Piece);
    if (!StartsLine) {
        FMidLine = !ends;
        if (!FPending.empty()) {
            FPending.append(Piece);
            PendingGrew();
        } else if (FDropRest) {
            FDropRest = !ends;
        } else {
            Continue(Piece);
        }
        return;
    }
    FMidLine = !ends;
    FDropRest = false;
    if (!ends && !FLevels.empty() && MayBeBoundary(Piece)) {
        FPending.assign(Piece);
        return;
    }
    LineStart(Piece);
}

void TMimeReader::FeedLines(std::string_view Lines, const bool& Stop)
{
    FStop = &Stop;
    struct TClear {
        const bool*& P;
        ~TClear() { P = nullptr; }
    } clear{FStop};
    while (!Lines.empty() && !Stop) {
        // Content whose lines cannot be boundaries (none begins with "--")
        // goes on together. Base64 shown as text goes a line at a time: the
        // text of one of its lines may hold several lines, each of which
        // must be able to end the reading.
        if (FState == TState::Content && !FMidLine && FPending.empty()
            && (FLeaf.Role != TPartRole::Text || FLeaf.Encoding != "base64")) {
            std::size_t end = 0;
            if (FLevels.empty()) {
                end = Lines.size();
            } else {
                while (end < Lines.size() && !(Lines[end] == '-' && end + 1 < Lines.size() && Lines[end + 1] == '-')) {
                    const void* lf = std::memchr(Lines.data() + end, '\n', Lines.size() - end);
                    end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - Lines.data()) + 1 : Lines.size();
                }
            }
            if (end > 0) {
                FDropRest = false;
                Content(Lines.substr(0, end));
                Lines.remove_prefix(end);
                continue;
            }
        }
        const void* lf = std::memchr(Lines.data(), '\n', Lines.size());
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - Lines.data()) + 1 : Lines.size();
        Feed(Lines.substr(0, n), true);
        Lines.remove_prefix(n);
    }
}

void TMimeReader::PendingGrew()
{
    if (!EndsLine(FPending) && FPending.size() <= FMaxBoundary + 4 + kPaddingMax && MayBeBoundary(FPending))
        return;
    const std::string line = std::move(FPending);
    FPending.clear();
    LineStart(line);
}

bool TMimeReader::MayBeBoundary(std::string_view Text) const
{
    for (const TLevel& level : FLevels) {
        const std::string& b = level.Boundary;
        bool agrees = true;
        for (std::size_t i = 0; i < Text.size() && i < b.size() + 2; ++i)
            if (Text[i] != (i < 2 ? '-' : b[i - 2])) {
                agrees = false;
                break;
            }
        if (agrees)
            return true;
    }
    return false;
}

int TMimeReader::BoundaryLevel(std::string_view Line, bool& Closing) const
{
    Line = WithoutLineEnd(Line);
    if (Line.size() < 3 || Line[0] != '-' || Line[1] != '-')
        return -1;
    for (int i = static_cast<int>(FLevels.size()) - 1; i >= 0; --i) {
        const std::string& b = FLevels[static_cast<std::size_t>(i)].Boundary;
        if (Line.size() < b.size() + 2 || Line.compare(2, b.size(), b) != 0)
            continue;
        std::string_view rest = Line.substr(2 + b.size());
        const bool closing = StartsWith(rest, "--");
        if (closing)
            rest.remove_prefix(2);
        // RFC 2046 5.1.1: only blanks may follow, before the line end.
        if (rest.find_first_not_of(" \t") != std::string_view::npos)
            continue;
        Closing = closing;
        return i;
    }
    return -1;
}

void TMimeReader::LineStart(std::string_view Piece)
{
    bool closing = false;
    const int level = FLevels.empty() ? -1 : BoundaryLevel(Piece, closing);
    if (level >= 0) {
        FDropRest = !EndsLine(Piece);
        AtBoundary(level, closing);
        return;
    }
    switch (FState) {
    case TState::Header:
        if (EndsLine(Piece))
            HeaderLineDone(Piece);
        else
            FHeaderLine.assign(Piece);
        break;
    case TState::Content: Content(Piece); break;
    case TState::Preamble:
        if (FLevels.size() == 1) {
            FPreamble.emplace_back(EndsLine(Piece) ? WithoutLineEnd(Piece) : Piece);
            FHeld += Piece.size();
        }
        break;
    case TState::Epilogue: break;
    }
}

void TMimeReader::Continue(std::string_view Piece)
{
    switch (FState) {
    case TState::Header:
        FHeaderLine.append(Piece);
        if (EndsLine(Piece)) {
            const std::string line = std::move(FHeaderLine);
            FHeaderLine.clear();
            HeaderLineDone(line);
        }
        break;
    case TState::Content: Content(Piece); break;
    case TState::Preamble:
        if (FLevels.size() == 1 && !FPreamble.empty()) {
            FPreamble.back().append(EndsLine(Piece) ? WithoutLineEnd(Piece) : Piece);
            FHeld += Piece.size();
        }
        break;
    case TState::Epilogue: break;
    }
}

void TMimeReader::HeaderLineDone(std::string_view Line)
{
    const std::string_view text = WithoutLineEnd(Line);
    FHandler.HeaderLine(text, FDepth);
    if (text.empty())
        HeaderDone();
    else
        FHeader.AddLine(text);
}

void TMimeReader::AtBoundary(int Level, bool Closing)
{
    EndLeaf();
    FHeader.Clear();
    FHeaderLine.clear();
    FLevels.resize(static_cast<std::size_t>(Level) + 1); // the levels inside end with it
    TLevel& level = FLevels.back();
    if (Level == 0 && !level.SeenDelimiter) {
        FHeld -= std::min(FHeld, [&] {
            std::size_t n = 0;
            for (const auto& l : FPreamble)
                n += l.size();
            return n;
        }());
        FPreamble.clear();
        FPreamble.shrink_to_fit();
    }
    level.SeenDelimiter = true;
    FMaxBoundary = 0;
    for (const TLevel& l : FLevels)
        FMaxBoundary = std::max(FMaxBoundary, l.Boundary.size());
    if (Closing) {
        FState = TState::Epilogue;
        FDepth = Level + 1;
    } else {
        FState = TState::Header;
        FDepth = Level + 1;
        level.SkipChild = level.Alternative && level.Chosen;
    }
}

void TMimeReader::HeaderDone()
{
    const TLevel* parent = FLevels.empty() || FDepth == 0 ? nullptr : &FLevels.back();
    const std::string* ct = FHeader.Find("Content-Type");
    TFieldValue type = ct ? ParseFieldValue(*ct) : TFieldValue();
    std::string t = type.Value;
    if (t.find('/') == std::string::npos)
        t = parent && parent->Digest ? "message/rfc822" : "text/plain"; // RFC 2045 5.2, RFC 2046 5.1.5

    if (StartsWith(t, "multipart/")) {
        std::string boundary = type.Param("boundary");
        if (!boundary.empty()) {
            TLevel level;
            level.Boundary = std::move(boundary);
            level.Alternative = t == "multipart/alternative";
            level.Digest = t == "multipart/digest";
            if (FLevels.empty())
                FTopCharset = type.Param("charset");
            FLevels.push_back(std::move(level));
            FMaxBoundary = std::max(FMaxBoundary, FLevels.back().Boundary.size());
            FHeader.Clear();
            FState = TState::Preamble;
            return;
        }
        t = "text/plain"; // a multipart without a boundary: its text as it stands
    }

    TPartInfo info;
    info.Type = t;
    info.Charset = type.Param("charset");
    info.Encoding = TrimmedLower(FHeader.Find("Content-Transfer-Encoding"));
    const std::string* cd = FHeader.Find("Content-Disposition");
    TFieldValue disposition = cd ? ParseFieldValue(*cd) : TFieldValue();
    info.Attachment = disposition.Value == "attachment";
    std::string name = disposition.Param("filename");
    if (name.empty())
        name = type.Param("name");
    info.FileName = DecodeHeaderText(name);
    info.Flowed = EqualsNoCase(type.Param("format"), "flowed");
    info.DelSp = EqualsNoCase(type.Param("delsp"), "yes");
    info.Depth = FDepth;
    const bool textual = StartsWith(t, "text/") || t == "message/rfc822" || t == "message/news";
    info.Role = RoleOf(info, textual);
    FHeader.Clear();
    BeginLeaf(std::move(info));
}

TPartRole TMimeReader::RoleOf(const TPartInfo& Info, bool Textual)
{
    // A member of an alternative other than the one taken is skipped, with
    // everything inside it.
    TLevel* alternative = nullptr;
    for (TLevel& l : FLevels) {
        if (l.Alternative && l.SkipChild)
            return TPartRole::Skip;
        if (l.Alternative)
            alternative = &l;
    }
    const bool candidate = (Info.Type == "text/plain" || Info.Type == "text/html") && !Info.Attachment;
    if (alternative && !alternative->Chosen) {
        if (candidate)
            alternative->Chosen = true;
        else if (alternative == &FLevels.back())
            return TPartRole::Skip; // a member we cannot show (text/enriched, a calendar)
    }
    if (FFirstLeafDone)
        return TPartRole::File;
    FFirstLeafDone = true;
    // The first part shows unless it is no text, or a part marked as an
    // attachment; the article itself shows whenever it is text.
    if (!Textual || (Info.Attachment && Info.Depth > 0))
        return TPartRole::File;
    return Info.Type == "text/html" ? TPartRole::Html : TPartRole::Text;
}

void TMimeReader::BeginLeaf(TPartInfo Info)
{
    FLeaf = std::move(Info);
    FInLeaf = true;
    FState = TState::Content;
    FBase64.reset();
    if (FLeaf.Role != TPartRole::Skip && FLeaf.Encoding == "base64")
        FBase64 = std::make_unique<qxcodec::TLineDecoder>(std::size_t(1) << 16);
    FQP = TQPDecoder();
    FTextLine.clear();
    FHtml.clear();
    FHandler.PartBegin(FLeaf);
}

void TMimeReader::Content(std::string_view Piece)
{
    if (FLeaf.Role == TPartRole::Skip)
        return;
    const bool file = FLeaf.Role == TPartRole::File;
    if (FBase64) {
        FDecoded.clear();
        while (!Piece.empty() && !FBase64->Ended()) {
            std::size_t room = 0;
            char* space = FBase64->Space(room);
            const std::size_t n = std::min(room, Piece.size());
            std::copy(Piece.data(), Piece.data() + n, space);
            Piece.remove_prefix(n);
            FBase64->Commit(n);
            FDecoded.append(reinterpret_cast<const char*>(FBase64->Output()), FBase64->OutputSize());
            FBase64->TakeOutput();
        }
        if (FDecoded.empty())
            return;
        if (file)
            FHandler.FileBytes(FDecoded);
        else
            TextBytes(FDecoded);
        return;
    }
    if (FLeaf.Encoding == "quoted-printable") {
        // The buffer keeps its size from piece to piece: growing a string
        // from empty would clear the room for every piece first.
        const std::size_t room = FQP.Room(Piece.size());
        if (FDecoded.size() < room)
            FDecoded.resize(room);
        const std::string_view decoded(FDecoded.data(),
                                       static_cast<std::size_t>(FQP.Feed(Piece, FDecoded.data()) - FDecoded.data()));
        if (decoded.empty())
            return;
        if (file)
            FHandler.FileBytes(decoded);
        else
            TextBytes(decoded);
        return;
    }
    // 7bit, 8bit, binary and what we do not know: the bytes as they came.
    if (file)
        FHandler.FileBytes(Piece);
    else
        TextBytes(Piece);
}

void TMimeReader::TextBytes(std::string_view Bytes)
{
    while (!Bytes.empty()) {
        // The whole lines that follow a line end go to the handler as a
        // run; it takes as many of them at a time as it can.
        if (FTextLine.empty() && FLeaf.Role != TPartRole::Html) {
            const void* last = ::memrchr(Bytes.data(), '\n', Bytes.size());
            if (last) {
                std::string_view lines = Bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(last) - Bytes.data()) + 1);
                Bytes.remove_prefix(lines.size());
                while (!lines.empty()) {
                    std::size_t n = FHandler.TextLines(lines);
                    if (n == 0) // a handler that took nothing: a line at a time
                        n = FHandler.TMimeHandler::TextLines(lines);
                    lines.remove_prefix(std::min(n, lines.size()));
                    // An abort in a line's handler ends the run here, as
                    // it would have ended the reading after that line.
                    if (FStop && *FStop)
                        return;
                }
                continue;
            }
        }
        const std::size_t lf = Bytes.find('\n');
        if (lf == std::string_view::npos) {
            FTextLine.append(Bytes);
            if (FTextLine.size() > kTextLineMax)
                FlushTextLine();
            return;
        }
        if (FTextLine.empty()) {
            Emit(WithoutLineEnd(Bytes.substr(0, lf + 1)));
        } else {
            FTextLine.append(Bytes.substr(0, lf + 1));
            Emit(WithoutLineEnd(FTextLine));
            FTextLine.clear();
        }
        Bytes.remove_prefix(lf + 1);
        // An abort in the line's handler ends the run here, as it would
        // have ended the reading after that line.
        if (FStop && *FStop)
            return;
    }
}

void TMimeReader::FlushTextLine()
{
    if (FTextLine.empty())
        return;
    const std::string line = std::move(FTextLine);
    FTextLine.clear();
    Emit(line);
}

void TMimeReader::Emit(std::string_view Line)
{
    if (FLeaf.Role == TPartRole::Html) {
        FHtml.append(Line);
        FHtml += '\n';
        FHeld += Line.size() + 1;
    } else {
        FHandler.TextLine(Line);
    }
}

void TMimeReader::EndLeaf()
{
    if (!FInLeaf)
        return;
    FInLeaf = false;
    if (FLeaf.Role != TPartRole::Skip) {
        const bool file = FLeaf.Role == TPartRole::File;
        FDecoded.clear();
        if (FBase64) {
            FBase64->Finish();
            FDecoded.append(reinterpret_cast<const char*>(FBase64->Output()), FBase64->OutputSize());
            FBase64->TakeOutput();
        } else if (FLeaf.Encoding == "quoted-printable") {
            FQP.Finish(FDecoded);
        }
        if (!FDecoded.empty()) {
            if (file)
                FHandler.FileBytes(FDecoded);
            else
                TextBytes(FDecoded);
        }
        if (!file)
            FlushTextLine();
        if (FLeaf.Role == TPartRole::Html) {
            const std::string html = std::move(FHtml);
            FHtml.clear();
            FHeld -= std::min(FHeld, html.size());
            for (const std::string& line : HtmlToText(ToUtf8(html, FLeaf.Charset)))
                FHandler.TextLine(line);
        }
    }
    FBase64.reset();
    FHandler.PartEnd();
}

void TMimeReader::Finish()
{
    if (!FPending.empty()) {
        const std::string line = std::move(FPending);
        FPending.clear();
        LineStart(line);
    }
    if (FState == TState::Header && !FHeaderLine.empty()) {
        const std::string line = std::move(FHeaderLine);
        FHeaderLine.clear();
        HeaderLineDone(line);
    }
    EndLeaf();
    // A multipart article whose boundary never came: its text as it stands.
    if (!FLevels.empty() && !FLevels.front().SeenDelimiter) {
        TPartInfo info;
        info.Type = "text/plain";
        info.Charset = FTopCharset;
        FHandler.PartBegin(info);
        for (const std::string& line : FPreamble)
            FHandler.TextLine(line);
        FHandler.PartEnd();
        FPreamble.clear();
        FHeld = 0;
    }
    FLevels.clear();
    FState = TState::Epilogue;
}

} // namespace mime

} // namespace qx
