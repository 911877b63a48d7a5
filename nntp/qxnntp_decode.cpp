// Article decoding: the header block of an article or a part, the text of a
// body, and the parts of a MIME multipart article (RFC 2046 5.1), every
// part after the first written to a file in the current folder and the
// base64 ones decoded with Codec.
//
// Every line comes through Reader, which undoes the dot-stuffing and hands
// over the article's "." line as the end of the answer. That line ends every
// loop here (ArticleEnded), so a broken article is read to its end and no
// further, whatever is missing in it.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/fileutil.h>
#include <qxnntp/socket/nthword.h>
#include <qxnntp/codec/qxuuprocessor.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx {

namespace {

// The raw text of the attachment part being read.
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
// names a plain new entry of the current folder that is none of our own
// temporary files.
bool IsUsableAttachmentName(const std::string& Name)
{
    if (Name.empty() || Name == "." || Name == ".." || Name == kTempFile || Name == kPostTempFile)
        return false;
    for (unsigned char c : Name)
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    return true;
}

bool EntryExists(const std::string& Name)
{
    struct stat st {};
    return ::lstat(Name.c_str(), &st) == 0;
}

// "attachment-1", "attachment-2", ...: the first that names no entry of the
// folder and no file listed for this article yet.
std::string GeneratedAttachmentName(const TStringList& Listed)
{
    for (int i = 1;; ++i) {
        std::string name = "attachment-" + std::to_string(i);
        if (!EntryExists(name) && Listed.IndexOf(name) < 0)
            return name;
    }
}

// Keeps a part that is not base64 under its own name, but never in place of
// an existing file: when the name is taken, the text stays in Temp.mme.
void MoveToAttachment(const std::string& Name)
{
    if (!EntryExists(Name))
        RenameFile(kTempFile, Name);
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

// Temp.mme, written anew for each attachment part. It is nearly always the
// previous part's file under the same name, so its new text is written over
// the old blocks and the file is cut to the new length when it is closed.
// Emptying it first would make the file system free every block, allocate
// it again and, on ext4, write the whole file back at close; that cost the
// largest share of reading a big attachment. What the file holds once closed
// is the same, also after an abort or a failure.
class TPartFile {
public:
    // EFCreateError, as for a file stream created anew, when it cannot be
    // opened or made.
    explicit TPartFile(const char* Name) : FBuf(kBufferSize)
    {
        // Read-write as a created file stream opens it: a FIFO of that name
        // must not block the open.
        FFd = ::open(Name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0)
            throw EFCreateError(std::string("Cannot create file \"") + Name + "\". " + std::strerror(errno));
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
        if (FLen + Bytes.size() > FBuf.size()) {
            Flush();
            if (Bytes.size() >= FBuf.size()) {
                WriteAll(Bytes.data(), Bytes.size());
                return;
            }
        }
        std::memcpy(FBuf.data() + FLen, Bytes.data(), Bytes.size());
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
        WriteAll(FBuf.data(), n);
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
    std::vector<char> FBuf;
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
    std::unique_ptr<TPartFile> temp;
    if (toFile) {
        if (!IsUsableAttachmentName(AttachmentName))
            AttachmentName = GeneratedAttachmentName(FAttachments);
        temp = std::make_unique<TPartFile>(kTempFile);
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
            temp->Write(piece);
        } else {
            std::string line = TextOf(piece);
            ArticleTextBytes += line.size();
            FBody.Add(std::move(line));
        }
    }

    if (toFile) {
        temp->Close();
        temp.reset();
        // A part cut short by an abort stays in Temp.mme, unlisted. A part
        // cut off by the article's end is finished like any other.
        if (!Aborted) {
            FAttachments.Add(AttachmentName);
            if (TransferEncoding.find("base64") != std::string::npos) {
                Codec->SetInputFile(kTempFile);
                Codec->SetOutputFile(AttachmentName);
                StatusMessage(1, "Decoding file");
                Codec->Decode();
            } else {
                MoveToAttachment(AttachmentName);
            }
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
