// Article decoding: the article's text goes through the MIME reader
// (mime/), which walks its parts, nested multiparts included, and undoes
// their transfer encodings. Its events fill Head and Body; every part that
// is a file is written to a new file of AttachmentFolder.
//
// A yEnc block (=ybegin ... =yend) or a uuencoded block (begin ... end)
// inside the shown text is a file too: its lines leave the text, its bytes
// go to a file, and a note in Body says what became of it. The parts of a
// multi-part yEnc file are written at their place into one file, which is
// checked as a whole once every part has come.
//
// Every line comes through Reader, which undoes the dot-stuffing and hands
// over the article's "." line as the end of the answer. That line ends the
// reading (ArticleEnded), so a broken article is read to its end and no
// further, whatever is missing in it.
#include <qxnntp/nntp/qxnntp.h>

#include "attachmentfiles.h"
#include <qxnntp/codec/uudecoder.h>
#include <qxnntp/codec/yencdecoder.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/fileutil.h>
#include <qxnntp/socket/nthword.h>
#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/mimereader.h>
#include <qxnntp/mime/textconvert.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx {

namespace {

// The raw text of a base64 part went to this file once; the name is still
// never given to an attachment.
const char kTempFile[] = "Temp.mme";
// The temporary file of posting, which another operation may be using.
const char kPostTempFile[] = "temp.mim";

// The most text of one article that Head and Body hold together: a server
// that sends an endless line or body must not take all memory.
constexpr std::size_t kArticleTextMax = std::size_t(64) << 20;
// The most multi-part yEnc files held open at once: a server that sends
// parts of ever new files must not take every descriptor. Beyond it the
// file begun first is let go; a later part of it starts a new file.
constexpr std::size_t kOpenAssembliesMax = 64;
// The data lines of a yEnc part handed to its decoder at a time.
constexpr std::size_t kYencRun = std::size_t(32) << 10;
// The most one line of a header block may hold.
constexpr std::size_t kHeaderLineMax = std::size_t(1) << 20;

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

// The bytes of one attachment part, written in few large calls to the file
// just made for it. The file is cut to the length written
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

// "begin MODE NAME" with an octal mode of three or four digits: the start
// of a uuencoded block.
bool IsUUBeginLine(std::string_view Line)
{
    if (Line.substr(0, 6) != "begin ")
        return false;
    std::size_t i = 6;
    while (i < Line.size() && Line[i] >= '0' && Line[i] <= '7')
        ++i;
    return i >= 9 && i <= 10 && i + 1 < Line.size() && Line[i] == ' ';
}

bool IsYencBeginLine(std::string_view Line)
{
    return Line.substr(0, 8) == "=ybegin ";
}

// A transfer encoding or type that says the part is uuencoded.
bool IsUUPart(const mime::TPartInfo& Part)
{
    return Part.Encoding == "x-uuencode" || Part.Encoding == "uuencode" || Part.Encoding == "x-uue"
        || Part.Type == "application/x-uuencode";
}

} // namespace

// A multi-part yEnc file being put together: the file made for its first
// part, held open so that later parts are written into that very file and
// never through a name someone may have replaced meanwhile.
struct TQXNNTP::TYencAssembly {
    std::string Name; // in AttachmentFolder
    int Fd = -1;
    uint64_t Size = 0;
    uint32_t Total = 0;       // 0 when =ybegin gives none
    std::set<uint32_t> Parts; // the parts written
    uint64_t Covered = 0;     // bytes of the parts written
    uint64_t Begun = 0;       // the order in which the files were begun
    TYencFile Check;

    ~TYencAssembly()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Complete() const { return Total ? Parts.size() >= Total : Covered >= Size; }
};

TStringList TQXNNTP::IncompleteAttachments() const
{
    TStringList out;
    for (const auto& [key, a] : YencAssemblies)
        out.Add(a->Name + ": " + std::to_string(a->Parts.size()) + " of "
                + (a->Total ? std::to_string(a->Total) : std::string("?")) + " parts");
    return out;
}

// The events of the MIME reader, turned into the component's state: Head,
// Subject and From from the article's header, Body from the shown text,
// files from the file parts.
class TArticleReading : public mime::TMimeHandler {
public:
    explicit TArticleReading(TQXNNTP& Nntp) : N(Nntp), FMime(*this) { FMime.Reset(); }

    // Reads to the article's "." line, or until an abort.
    void Run()
    {
        std::string_view piece;
        while (!N.Aborted && !N.ArticleEnded) {
            // What is kept of the article's text stays within its bound.
            const std::size_t room = kArticleTextMax - std::min(kArticleTextMax, N.ArticleTextBytes + FMime.HeldBytes());
            bool got;
            switch (FMime.Want()) {
            case mime::TWant::Piece: got = N.Reader.Next(piece); break;
            case mime::TWant::Line: got = N.Reader.NextLine(piece, std::min(kHeaderLineMax, room)); break;
            default: got = N.Reader.NextLine(piece, room); break;
            }
            if (!got) {
                N.ArticleEnded = true;
                break;
            }
            if (N.Aborted)
                break;
            FMime.Feed(piece, N.Reader.PieceStartsLine());
        }
        // A part cut off by the article's end is finished like any other;
        // one cut short by an abort is removed, unlisted.
        if (N.ArticleEnded && !N.Aborted)
            FMime.Finish();
        else
            DropFile(false);
    }

    void HeaderLine(std::string_view Line, int Depth) override
    {
        if (Depth != 0)
            return;
        std::string line(Line);
        N.ArticleTextBytes += line.size();
        // The values posting sends again: taken only from their exact
        // keyword, as they always were.
        const std::string word = NthWord(line, ' ', 1);
        if (word == "Subject:")
            N.FSubject = line.size() > 9 ? line.substr(9) : std::string();
        if (word == "From:")
            N.FFrom = line.size() > 6 ? line.substr(6) : std::string();
        N.FHead.Add(std::move(line));
        if (Line.empty())
            N.ReadState = rsText;
    }

    void PartBegin(const mime::TPartInfo& Part) override
    {
        N.StatusMessage(1, "Extracting file");
        FPart = Part;
        if (Part.Role == mime::TPartRole::Text || Part.Role == mime::TPartRole::Html) {
            TQXNNTP::TBodySegment segment;
            segment.First = N.FBody.Count();
            segment.Charset = Part.Role == mime::TPartRole::Html ? "UTF-8" : Part.Charset;
            segment.Flowed = Part.Flowed && Part.Role == mime::TPartRole::Text;
            segment.DelSp = Part.DelSp;
            if (N.FBodySegments.empty())
                N.FBodyCharset = segment.Charset;
            N.FBodySegments.push_back(std::move(segment));
            return;
        }
        if (Part.Role != mime::TPartRole::File)
            return;
        // The part's file is made before its content is read, under the
        // name the note gives.
        if (!N.AttachmentFiles)
            N.AttachmentFiles = std::make_shared<TAttachmentFolder>();
        FFile.emplace(*N.AttachmentFiles, N.FAttachmentFolder, WantedAttachmentName(LastComponent(Part.FileName)));
        N.AttachmentName = FFile->Name();
        FOut = std::make_unique<TPartFile>(FFile->TakeFd());
        FNote = N.FBody.Count();
        N.FBody.Add("\r\nFile \"" + N.AttachmentName + "\" extracted");
        FPartUU.reset();
        if (IsUUPart(Part)) {
            FPartUU = std::make_unique<TUUDecoder>(
                [this](const uint8_t* d, std::size_t n) { FOut->Write({reinterpret_cast<const char*>(d), n}); });
            FPartUU->SetNeedBegin(false);
        }
        // The notes are no text: the text after one is a run of its own.
        N.ReadState = rsAttachment;
    }

    void TextLine(std::string_view Line) override
    {
        if (FPart.Role == mime::TPartRole::Text && BlockLine(Line))
            return;
        // Decoded text counts toward the bound of the article's text like
        // the text read; beyond it the rest is dropped.
        if (N.ArticleTextBytes + Line.size() > kArticleTextMax)
            return;
        N.ArticleTextBytes += Line.size();
        N.FBody.Add(std::string(Line));
    }

    void FileBytes(std::string_view Bytes) override
    {
        if (!FOut)
            return;
        try {
            if (FPartUU)
                FPartUU->Feed(Bytes);
            else
                FOut->Write(Bytes);
        } catch (...) {
            DropFile(true);
            throw;
        }
    }

    void PartEnd() override
    {
        EndBlock();
        if (!FOut)
            return;
        std::optional<TDecodeResult> uu;
        try {
            if (FPart.Encoding == "base64")
                N.StatusMessage(1, "Decoding file");
            if (FPartUU)
                uu = FPartUU->Finish();
            FOut->Close();
            FOut.reset();
        } catch (...) {
            DropFile(true);
            throw;
        }
        FPartUU.reset();
        FFile->Keep();
        if (uu && uu->Status == TDecodeStatus::Damaged) {
            N.FBody.SetStrings(FNote, DamagedNote(N.AttachmentName, uu->Reason));
            ReportDamaged(N.AttachmentName, uu->Reason);
        } else {
            if (uu)
                N.FBody.SetStrings(FNote, "\r\nFile \"" + N.AttachmentName + "\" extracted (uuencode)");
            N.FAttachments.Add(N.AttachmentName);
        }
        FFile.reset();
    }

    ~TArticleReading()
    {
        try {
            DropBlock();
        } catch (...) {
            // Only cleaning up after a failure that is reported already.
        }
    }

private:
    enum class TBlock { None, Yenc, UU };

    static std::string DamagedNote(const std::string& Name, const std::string& Reason)
    {
        return "\r\nFile \"" + Name + "\" is damaged: " + Reason;
    }
    void ReportDamaged(const std::string& Name, const std::string& Reason)
    {
        N.FDamagedAttachments.Add(Name + ": " + Reason);
        N.StatusMessage(1, "File \"" + Name + "\" is damaged: " + Reason);
    }
    void Extracted(const std::string& Name, const std::string& How)
    {
        N.FBody.Add("\r\nFile \"" + Name + "\" extracted (" + How + ")");
        N.FAttachments.Add(Name);
    }
    void Damaged(const std::string& Name, const std::string& Reason)
    {
        N.FBody.Add(DamagedNote(Name, Reason));
        ReportDamaged(Name, Reason);
    }

    TAttachmentFolder& Folder()
    {
        if (!N.AttachmentFiles)
            N.AttachmentFiles = std::make_shared<TAttachmentFolder>();
        return *N.AttachmentFiles;
    }

    // A line of the shown text: true when it belongs to a block (and so is
    // no text). A begin line inside a block ends that block, cut short.
    bool BlockLine(std::string_view Line)
    {
        const bool yBegin = IsYencBeginLine(Line), uBegin = !yBegin && IsUUBeginLine(Line);
        if (yBegin || uBegin) {
            EndBlock();
            N.StatusMessage(1, "Extracting file");
            if (yBegin) {
                FBlock = TBlock::Yenc;
                FYenc = std::make_unique<TYencDecoder>(
                    [this](const uint8_t* d, std::size_t n) { YencBytes(d, n); });
            } else {
                FBlock = TBlock::UU;
                FUU = std::make_unique<TUUDecoder>([this](const uint8_t* d, std::size_t n) {
                    FBlockOut->Write({reinterpret_cast<const char*>(d), n});
                });
                FUU->Feed(Line);
                FUU->Feed("\n");
                FBlockFile.emplace(Folder(), N.FAttachmentFolder, WantedAttachmentName(LastComponent(FUU->Name())));
                FBlockOut = std::make_unique<TPartFile>(FBlockFile->TakeFd());
                return true;
            }
        }
        if (FBlock == TBlock::None)
            return false;
        if (FBlock == TBlock::Yenc) {
            // Data lines go to the decoder in large runs: it checks its
            // CRC once per run, which costs far less than once per line.
            // Keyword lines go at once, so that the part's place is known
            // before its bytes and its end is seen where it stands.
            if (Line.size() >= 2 && Line[0] == '=' && Line[1] == 'y') {
                FeedYencText();
                FYenc->Feed(Line);
                FYenc->Feed("\n");
                if (FYenc->Header().HaveEnd)
                    EndBlock();
            } else {
                FYencText.append(Line);
                FYencText += '\n';
                if (FYencText.size() >= kYencRun)
                    FeedYencText();
            }
        } else {
            FUU->Feed(Line);
            FUU->Feed("\n");
            if (FUU->HaveEnd())
                EndBlock();
        }
        return true;
    }

    void FeedYencText()
    {
        if (FYencText.empty())
            return;
        FYenc->Feed(FYencText);
        FYencText.clear();
    }

    // Where the bytes of the yEnc part go, decided by its keyword lines at
    // the first byte (or at its end when it has none): a file of its own,
    // or its place in the file of a multi-part one.
    void YencTarget()
    {
        if (FTargetSet)
            return;
        FTargetSet = true;
        const TYencHeader& h = FYenc->Header();
        if (!h.Part) {
            FBlockFile.emplace(Folder(), N.FAttachmentFolder, WantedAttachmentName(LastComponent(h.Name)));
            FBlockOut = std::make_unique<TPartFile>(FBlockFile->TakeFd());
            return;
        }
        // A part without a sound range has no place in the file; the
        // decoder's verdict says so.
        if (!h.HavePart || !h.Size || !h.Begin || !h.End || *h.Begin < 1 || *h.End < *h.Begin || *h.End > *h.Size)
            return;
        const std::string key = h.Name + '\0' + std::to_string(*h.Size);
        auto it = N.YencAssemblies.find(key);
        if (it == N.YencAssemblies.end()) {
            if (N.YencAssemblies.size() >= kOpenAssembliesMax) {
                auto oldest = std::min_element(N.YencAssemblies.begin(), N.YencAssemblies.end(),
                                               [](const auto& a, const auto& b) { return a.second->Begun < b.second->Begun; });
                N.YencAssemblies.erase(oldest);
            }
            auto a = std::make_shared<TQXNNTP::TYencAssembly>();
            a->Begun = ++N.YencAssembliesBegun;
            TNewAttachment file(Folder(), N.FAttachmentFolder, WantedAttachmentName(LastComponent(h.Name)));
            a->Name = file.Name();
            a->Fd = file.TakeFd();
            file.Keep();
            a->Size = *h.Size;
            a->Total = h.Total.value_or(0);
            it = N.YencAssemblies.emplace(key, std::move(a)).first;
            FNewAssembly = true;
        }
        FAssembly = it->second;
        FPartAt = *h.Begin - 1;
        FPartLeft = *h.End - *h.Begin + 1;
        FPwBuf.clear();
    }

    void YencBytes(const uint8_t* Data, std::size_t Size)
    {
        YencTarget();
        if (FBlockOut) {
            FBlockOut->Write({reinterpret_cast<const char*>(Data), Size});
            return;
        }
        if (!FAssembly)
            return;
        // Never beyond the part's range: a part with more bytes than it
        // claims must not overwrite its neighbour.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(Size, FPartLeft));
        FPwBuf.append(reinterpret_cast<const char*>(Data), n);
        FPartLeft -= n;
        if (FPwBuf.size() >= (std::size_t(1) << 20))
            FlushPart();
    }

    void FlushPart()
    {
        const char* p = FPwBuf.data();
        std::size_t n = FPwBuf.size();
        while (n > 0) {
            const ssize_t w = ::pwrite(FAssembly->Fd, p, n, static_cast<off_t>(FPartAt));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw EWriteError("Stream write error");
            }
            p += w;
            n -= static_cast<std::size_t>(w);
            FPartAt += static_cast<uint64_t>(w);
        }
        FPwBuf.clear();
    }

    // The block has ended, at its end line or cut short: its verdict goes
    // into Body and the lists.
    void EndBlock()
    {
        if (FBlock == TBlock::None)
            return;
        const TBlock kind = FBlock;
        FBlock = TBlock::None;
        if (kind == TBlock::UU) {
            const TDecodeResult r = FUU->Finish();
            FBlockOut->Close();
            FBlockOut.reset();
            FBlockFile->Keep();
            const std::string name = FBlockFile->Name();
            FBlockFile.reset();
            FUU.reset();
            if (r.Status == TDecodeStatus::Damaged)
                Damaged(name, r.Reason);
            else
                Extracted(name, "uuencode");
            return;
        }
        FeedYencText();
        const TDecodeResult r = FYenc->Finish();
        YencTarget();
        const TYencHeader h = FYenc->Header();
        if (FBlockOut) {
            FBlockOut->Close();
            FBlockOut.reset();
            FBlockFile->Keep();
            const std::string name = FBlockFile->Name();
            FBlockFile.reset();
            ResetYenc();
            if (r.Status == TDecodeStatus::Damaged)
                Damaged(name, r.Reason);
            else
                Extracted(name, r.Good() ? "yEnc" : "yEnc, not checked: " + r.Reason);
            return;
        }
        if (!FAssembly) {
            // A part with no place in any file.
            const std::string name = WantedAttachmentName(LastComponent(h.Name));
            ResetYenc();
            Damaged(name, "part " + std::to_string(h.Part.value_or(0)) + ": " + r.Reason);
            return;
        }
        FlushPart();
        std::shared_ptr<TQXNNTP::TYencAssembly> a = std::move(FAssembly);
        const uint32_t part = h.Part.value_or(0);
        if (a->Parts.insert(part).second) {
            a->Check.Add(*FYenc, r);
            a->Covered += FYenc->DecodedSize();
        }
        ResetYenc();
        const std::string total = a->Total ? std::to_string(a->Total) : std::string("?");
        if (a->Complete()) {
            const TDecodeResult whole = a->Check.Check();
            const int fd = a->Fd;
            a->Fd = -1;
            N.YencAssemblies.erase(h.Name + '\0' + std::to_string(a->Size));
            if (::close(fd) != 0)
                throw EWriteError("Stream write error");
            if (whole.Status == TDecodeStatus::Damaged)
                Damaged(a->Name, whole.Reason);
            else
                Extracted(a->Name, whole.Good() ? "yEnc, " + total + " parts" : "yEnc, not checked: " + whole.Reason);
        } else if (r.Status == TDecodeStatus::Damaged) {
            Damaged(a->Name, "part " + std::to_string(part) + ": " + r.Reason);
        } else {
            N.FBody.Add("\r\nFile \"" + a->Name + "\" is incomplete: part " + std::to_string(part) + " of " + total
                        + " written (yEnc), " + std::to_string(a->Parts.size()) + " of " + total + " parts so far");
        }
    }

    void ResetYenc()
    {
        FYencText.clear();
        FYenc.reset();
        FTargetSet = false;
        FNewAssembly = false;
        FAssembly.reset();
    }

    // A block cut short by an abort or a failure: a file of its own is
    // removed, as is a multi-part file that this part began.
    void DropBlock()
    {
        FBlock = TBlock::None;
        FBlockOut.reset();
        FBlockFile.reset();
        FUU.reset();
        if (FAssembly && FNewAssembly && FAssembly->Parts.empty()) {
            const std::string name = FAssembly->Name;
            for (auto it = N.YencAssemblies.begin(); it != N.YencAssemblies.end(); ++it)
                if (it->second == FAssembly) {
                    N.YencAssemblies.erase(it);
                    break;
                }
            FAssembly.reset();
            Folder().Remove(name);
        }
        ResetYenc();
    }

    // The file being written is removed (TNewAttachment does that unless
    // kept); a failed one's note goes from Body too, while a part cut short
    // by an abort or a lost connection keeps its note, as it was begun.
    void DropFile(bool Failed)
    {
        DropBlock();
        if (!FFile)
            return;
        try {
            if (FOut)
                FOut->Close();
        } catch (...) {
            // The failure that brought us here is the one to report.
        }
        FOut.reset();
        FFile.reset();
        FPartUU.reset();
        if (Failed)
            DropNote(N.FBody);
    }

    TQXNNTP& N;
    mime::TMimeReader FMime;
    mime::TPartInfo FPart;
    std::optional<TNewAttachment> FFile;
    std::unique_ptr<TPartFile> FOut;
    int FNote = 0; // the Body item of the file part's note
    std::unique_ptr<TUUDecoder> FPartUU; // a part sent as x-uuencode
    // A block in the shown text.
    TBlock FBlock = TBlock::None;
    std::unique_ptr<TYencDecoder> FYenc;
    std::string FYencText; // data lines not yet fed to FYenc
    std::unique_ptr<TUUDecoder> FUU;
    std::optional<TNewAttachment> FBlockFile;
    std::unique_ptr<TPartFile> FBlockOut;
    bool FTargetSet = false;
    bool FNewAssembly = false;
    std::shared_ptr<TQXNNTP::TYencAssembly> FAssembly;
    uint64_t FPartAt = 0;   // where the bytes buffered go in the file
    uint64_t FPartLeft = 0; // bytes the part may still write
    std::string FPwBuf;
};

void TQXNNTP::ReadArticleText()
{
    FBodySegments.clear();
    FBodyCharset.clear();
    ArticleTextBytes = 0;
    FDamagedAttachments.Clear();
    TArticleReading reading(*this);
    reading.Run();
}

TStringList TQXNNTP::BodyText() const
{
    TStringList out;
    const int count = FBody.Count();
    const std::size_t segments = FBodySegments.size();
    std::size_t seg = 0; // the segments that begin at or before item i
    int i = 0;
    while (i < count) {
        const std::string& item = FBody[i];
        if (item.compare(0, 2, "\r\n") == 0) {
            out.Add(item); // a note on a file: its name is UTF-8 already
            ++i;
            continue;
        }
        while (seg < segments && FBodySegments[seg].First <= i)
            ++seg;
        const TBodySegment* s = seg > 0 ? &FBodySegments[seg - 1] : nullptr;
        const int limit = seg < segments ? FBodySegments[seg].First : count;
        int end = i + 1;
        while (end < count && end < limit && FBody[end].compare(0, 2, "\r\n") != 0)
            ++end;
        mime::TUtf8Converter conv(s ? s->Charset : std::string());
        std::vector<std::string> lines;
        lines.reserve(static_cast<std::size_t>(end - i));
        for (int k = i; k < end; ++k)
            lines.push_back(conv.Convert(FBody[k]));
        if (s && s->Flowed)
            lines = mime::JoinFlowed(lines, s->DelSp);
        for (auto& l : lines)
            out.Add(std::move(l));
        i = end;
    }
    return out;
}

} // namespace qx
