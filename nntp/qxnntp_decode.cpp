// Article decoding: the header block of an article or a part, the text of a
// body, and the parts of a MIME multipart article (RFC 2046 5.1), every
// part after the first written to a new file of AttachmentFolder and the
// base64 ones decoded with Codec.
//
// Every line comes through Reader, which undoes the dot-stuffing and hands
// over the article's "." line as the end of the answer. That line ends every
// loop here (ArticleEnded), so a broken article is read to its end and no
// further, whatever is missing in it.
#include <qxnntp/nntp/qxnntp.h>

#include "attachmentfiles.h"
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/fileutil.h>
#include <qxnntp/socket/nthword.h>
#include <qxnntp/codec/qxuuprocessor.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx {

namespace {

// The raw text of the base64 part being read, in a private folder.
const char kTempFile[] = "Temp.mme";
// The temporary file of posting, which another operation may be using.
const char kPostTempFile[] = "temp.mim";

// The most text of one article that Head and Body hold together: a server
// that sends an endless line or body must not take all memory.
constexpr std::size_t kArticleTextMax = std::size_t(64) << 20;
// The most one line of a header block may hold.
constexpr std::size_t kHeaderLineMax = std::size_t(1) << 20;

// A line as a text item: its line end (CR LF, or a lone LF) removed; a CR
// before a CR LF is data and stays.
std::string TextOf(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    return std::string(Line);
}

// The last component of a file name from another system: everything up to
// the last backslash, slash or colon dropped.
std::string LastComponent(const std::string& Name)
{
    std::size_t cut = Name.find_last_of("\\/:");
    return cut == std::string::npos ? Name : Name.substr(cut + 1);
}

// The server chooses attachment names, so a name is used only when it
// names an entry of the folder itself and is none of our own temporary
// files' names.
bool IsUsableAttachmentName(const std::string& Name)
{
    if (Name.empty() || Name == "." || Name == ".." || Name == kTempFile || Name == kPostTempFile)
        return false;
    for (unsigned char c : Name)
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    return true;
}

// The name to ask the folder for: the server's name without its leading
// dots (no hidden files), or empty for a generated one when nothing usable
// is left.
std::string WantedAttachmentName(const std::string& Name)
{
    std::string name = Name.substr(std::min(Name.find_first_not_of('.'), Name.size()));
    return IsUsableAttachmentName(name) ? name : std::string();
}

// A file whose writing failed is removed, so its note, the last item of
// Body while the part is read, is taken out again: it was not extracted.
// An abort or a lost connection leaves the note, as the part was begun.
void DropNote(TStringList& Body)
{
    Body.Delete(Body.Count() - 1);
}

// The boundary parameter of a multipart Content-Type value (RFC 2046
// 5.1.1): found by "dary=" so that any case of "Boundary" before it
// matches; a quoted value ends at its closing quote, a bare one at the
// first blank or ";", where the next parameter starts.
std::string BoundaryOf(const std::string& ContentType)
{
    std::size_t at = ContentType.find("dary=");
    if (at == std::string::npos)
        return std::string();
    std::size_t start = at + 5;
    if (start < ContentType.size() && ContentType[start] == '"') {
        ++start;
        std::size_t end = ContentType.find('"', start);
        return ContentType.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    std::size_t end = ContentType.find_first_of("; \t", start);
    return ContentType.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// RFC 2046 5.1.1: a boundary line is "--" and the boundary at the start of
// a line. Looking for the boundary anywhere would end a base64 part at the
// first data line that happens to hold a short boundary such as "XX".
bool IsBoundaryLine(std::string_view Line, bool StartsLine, const std::string& Boundary)
{
    return StartsLine && !Boundary.empty() && Line.size() >= Boundary.size() + 2 && Line[0] == '-'
           && Line[1] == '-' && Line.compare(2, Boundary.size(), Boundary) == 0;
}

// Whether Text may still grow into a boundary line: it agrees with "--"
// and the boundary as far as both go.
bool MayStartBoundary(std::string_view Text, const std::string& Boundary)
{
    for (std::size_t i = 0; i < Text.size() && i < Boundary.size() + 2; ++i)
        if (Text[i] != (i < 2 ? '-' : Boundary[i - 2]))
            return false;
    return true;
}

// Whether the piece starts a boundary line, and so ends the part. A line
// start that arrives in pieces is joined far enough to tell ("--", the
// boundary, "--" and CR LF); the rest of a boundary line is read and
// dropped, so that the next part starts at a line. Closing is set for the
// closing boundary line.
bool EndsPart(TMultiLineReader& Reader, std::string_view& Piece, const std::string& Boundary, bool& Closing)
{
    if (Boundary.empty() || !Reader.PieceStartsLine())
        return false;
    // Only what can still become a boundary line is joined: a part's long
    // data lines go on to its file as they come.
    if (!Reader.PieceEndsLine() && MayStartBoundary(Piece, Boundary))
        Reader.JoinLineStart(Piece, Boundary.size() + 6);
    if (!IsBoundaryLine(Piece, true, Boundary))
        return false;
    // RFC 2046 5.1.1: the closing boundary line has "--" after the
    // boundary; with blanks after that it is not taken as closing.
    Closing = Piece.compare(2 + Boundary.size(), std::string_view::npos, "--\r\n") == 0;
    Reader.SkipRestOfLine();
    return true;
}

// The text of one attachment part, written in few large calls to the file
// just made for it: Temp.mme in a private folder for a base64 part, the
// attachment itself for any other. The file is cut to the length written
// when it is closed, so that it never holds more than the part, whatever
// file it is given.
class TPartFile {
public:
    // Takes over the open descriptor Fd.
    explicit TPartFile(int Fd) : FFd(Fd), FBuf(new char[kBufferSize])
    {
        struct stat st {};
        FRegular = ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode);
    }
    ~TPartFile()
    {
        try {
            Close();
        } catch (...) {
            // The reading's own failure, if any, is the one to report.
        }
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    void Write(std::string_view Bytes)
    {
        if (FLen + Bytes.size() > kBufferSize) {
            Flush();
            if (Bytes.size() >= kBufferSize) {
                WriteAll(Bytes.data(), Bytes.size());
                return;
            }
        }
        std::memcpy(FBuf.get() + FLen, Bytes.data(), Bytes.size());
        FLen += Bytes.size();
    }

    // Writes what is buffered, cuts off what is left of the old text and
    // closes; EWriteError when any of it fails.
    void Close()
    {
        if (FFd < 0)
            return;
        bool ok = true;
        try {
            Flush();
        } catch (...) {
            ok = false;
        }
        if (FRegular && ::ftruncate(FFd, FWritten) != 0)
            ok = false;
        if (::close(FFd) != 0)
            ok = false;
        FFd = -1;
        if (!ok)
            throw EWriteError("Stream write error");
    }

private:
    // Few, large writes: a part of many megabytes goes out in a few dozen
    // calls.
    static constexpr std::size_t kBufferSize = std::size_t(1) << 20;

    void Flush()
    {
        const std::size_t n = FLen;
        FLen = 0;
        WriteAll(FBuf.get(), n);
    }
    void WriteAll(const char* p, std::size_t n)
    {
        while (n > 0) {
            ssize_t w = ::write(FFd, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw EWriteError("Stream write error");
            }
            p += w;
            n -= static_cast<std::size_t>(w);
            FWritten += w;
        }
    }

    int FFd = -1;
    bool FRegular = false;
    // Left uninitialised: a part of a few bytes must not cost clearing a
    // megabyte.
    std::unique_ptr<char[]> FBuf;
    std::size_t FLen = 0; // bytes buffered
    off_t FWritten = 0;   // bytes written to the file
};

} // namespace

void TQXNNTP::ReadPartHeader()
{
    // Each part has only its own values: a part without a filename must not
    // overwrite the previous part's file, and a part without an encoding is
    // not decoded because an earlier part was base64.
    TransferEncoding.clear();
    AttachmentName.clear();
    const bool kept = ReadState == rsHeader;
    if (kept)
        ArticleTextBytes = 0; // the article's own header starts its text

    std::string_view wire;
    while (!Aborted && !ArticleEnded) {
        const std::size_t cap = kept ? std::min(kHeaderLineMax, kArticleTextMax - ArticleTextBytes) : kHeaderLineMax;
        if (!Reader.NextLine(wire, cap)) {
            ArticleEnded = true;
            break;
        }
        const std::string line = TextOf(wire);
        if (kept) {
            ArticleTextBytes += line.size();
            FHead.Add(line);
        }
        if (line.empty())
            break; // the empty line that ends the header block

        const std::string word = NthWord(line, ' ', 1);
        if (word == "Subject:")
            FSubject = line.size() > 9 ? line.substr(9) : std::string();
        if (word == "From:")
            FFrom = line.size() > 6 ? line.substr(6) : std::string();
        if (word == "Content-Type:")
            ContentType = line.size() > 14 ? line.substr(14) : std::string();
        if (line.find("Content-Transfer-Encoding") != std::string::npos)
            TransferEncoding = line.size() > 27 ? line.substr(27) : std::string();
        if (line.find("filename") != std::string::npos)
            AttachmentName = LastComponent(NthWord(line, '"', 2));
    }
    if (ReadState == rsHeader)
        ReadState = rsText;
}

bool TQXNNTP::ExtractAttachment()
{
    const bool toFile = ReadState == rsAttachment;
    const bool base64 = toFile && TransferEncoding.find("base64") != std::string::npos;
    // The part's file is made before its text is read, under the name the
    // note gives; a base64 part's text waits in Temp.mme until decoded.
    std::optional<TNewAttachment> file;
    std::optional<TPrivateTempFile> raw;
    std::unique_ptr<TPartFile> temp;
    if (toFile) {
        if (!AttachmentFiles)
            AttachmentFiles = std::make_shared<TAttachmentFolder>();
        file.emplace(*AttachmentFiles, FAttachmentFolder, WantedAttachmentName(AttachmentName));
        AttachmentName = file->Name();
        if (base64) {
            raw.emplace(kTempFile);
            temp = std::make_unique<TPartFile>(raw->CreateFile());
        } else {
            temp = std::make_unique<TPartFile>(file->TakeFd());
        }
        FBody.Add("\r\nFile \"" + AttachmentName + "\" extracted");
    }
    StatusMessage(1, "Extracting file");

    std::string_view piece; // a part's text goes to its file without a copy
    bool closing = false;
    while (!ArticleEnded) {
        // A part's text goes to its file piece by piece as it comes; text
        // for Body is read in whole lines.
        if (!(toFile ? Reader.Next(piece) : Reader.NextLine(piece, kArticleTextMax - ArticleTextBytes))) {
            ArticleEnded = true;
            break;
        }
        // Only the parts of a multipart article end at a boundary: a
        // single-part body may quote an earlier article's boundary.
        if (ReadingParts && EndsPart(Reader, piece, Boundary, closing))
            break;
        if (Aborted)
            break;
        if (toFile) {
            try {
                temp->Write(piece);
            } catch (...) {
                DropNote(FBody);
                throw;
            }
        } else {
            std::string line = TextOf(piece);
            ArticleTextBytes += line.size();
            FBody.Add(std::move(line));
        }
    }

    if (toFile) {
        // A part cut short by an abort is removed, unlisted. A part cut off
        // by the article's end is finished like any other. Only a file
        // written whole is listed.
        try {
            temp->Close();
            temp.reset();
            if (!Aborted && base64) {
                Codec->SetInputFile(raw->Path());
                StatusMessage(1, "Decoding file");
                Codec->DecodeInto(file->Fd());
                file->Close();
            }
        } catch (...) {
            DropNote(FBody);
            throw;
        }
        if (!Aborted) {
            file->Keep();
            FAttachments.Add(AttachmentName);
        }
    }
    ReadState = rsAttachment;
    return closing;
}

void TQXNNTP::ReceiveMultipart()
{
    Boundary = BoundaryOf(ContentType);
    ReadingParts = true;

    // The preamble is dropped once the first boundary comes. An article
    // that never shows its boundary keeps its text in Body instead.
    TStringList preamble;
    std::string_view wire;
    bool found = false;
    while (!ArticleEnded) {
        if (!Reader.NextLine(wire, kArticleTextMax - ArticleTextBytes)) {
            ArticleEnded = true;
            break;
        }
        if (IsBoundaryLine(wire, Reader.PieceStartsLine(), Boundary)) {
            found = true;
            break;
        }
        std::string line = TextOf(wire);
        ArticleTextBytes += line.size();
        preamble.Add(std::move(line));
    }
    if (!found)
        FBody.AddStrings(preamble);

    if (found) {
        bool closed = false;
        do {
            if (!Aborted && !ArticleEnded)
                ReadPartHeader();
            // A part header cut off by the article's end has no content:
            // nothing to write.
            if (!Aborted && !ArticleEnded)
                closed = ExtractAttachment();
        } while (!closed && !Aborted && !ArticleEnded);
    }

    // The epilogue, dropped: its lines count for no text, but no one of
    // them may be longer than a line of Body. After an abort the reader's
    // cancel failure ends it.
    while (!ArticleEnded) {
        if (!Reader.NextLine(wire, kArticleTextMax))
            ArticleEnded = true;
    }
    ReadingParts = false;
}

} // namespace qx
