#include "textblocks.h"

#include "attachmentfiles.h"
#include "crc32.h"
#include "decodepipe.h"
#include "partfile.h"
#include <qxnntp/codec/uudecoder.h>
#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace qx {

namespace {

// The data lines of a yEnc part handed to its decoder at a time.
constexpr std::size_t kYencRun = std::size_t(32) << 10;
// A yEnc part of at least this size is decoded on a thread of its own
// (TDecodePipe); a thread for each small one would cost more than it saves.
constexpr uint64_t kYencPipeMin = uint64_t(1) << 20;
// The most multi-part yEnc files held open at once.
constexpr std::size_t kOpenAssembliesMax = 64;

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

} // namespace

// --- TArticleFiles ------------------------------------------------------------------------

TArticleFiles::TArticleFiles(TStringList& Body, TStringList& Attachments, TStringList& Damaged,
                             std::shared_ptr<TAttachmentFolder>& Files, const std::string& FolderName,
                             std::function<void(const std::string&)> Status)
    : FBody(Body), FAttachments(Attachments), FDamaged(Damaged), FFiles(Files), FFolderName(FolderName),
      FStatus(std::move(Status))
{
}

TAttachmentFolder& TArticleFiles::Folder()
{
    if (!FFiles)
        FFiles = std::make_shared<TAttachmentFolder>();
    return *FFiles;
}

std::string TArticleFiles::DamagedNote(const std::string& Name, const std::string& Reason)
{
    return "\r\nFile \"" + Name + "\" is damaged: " + Reason;
}

void TArticleFiles::Extracted(const std::string& Name, const std::string& How)
{
    FBody.Add("\r\nFile \"" + Name + "\" extracted (" + How + ")");
    FAttachments.Add(Name);
}

void TArticleFiles::Damaged(const std::string& Name, const std::string& Reason)
{
    FBody.Add(DamagedNote(Name, Reason));
    ReportDamaged(Name, Reason);
}

void TArticleFiles::ReportDamaged(const std::string& Name, const std::string& Reason)
{
    FDamaged.Add(Name + ": " + Reason);
    FStatus("File \"" + Name + "\" is damaged: " + Reason);
}

// --- TYencAssemblies ----------------------------------------------------------------------

TYencAssemblies::TAssembly::~TAssembly()
{
    if (Fd >= 0)
        ::close(Fd);
}

std::string TYencAssemblies::Key(const std::string& Name, uint64_t Size)
{
    return Name + '\0' + std::to_string(Size);
}

std::shared_ptr<TYencAssemblies::TAssembly> TYencAssemblies::Find(const std::string& Key) const
{
    auto it = FFiles.find(Key);
    return it == FFiles.end() ? nullptr : it->second;
}

std::shared_ptr<TYencAssemblies::TAssembly> TYencAssemblies::Add(const std::string& Key)
{
    if (FFiles.size() >= kOpenAssembliesMax) {
        auto oldest = std::min_element(FFiles.begin(), FFiles.end(),
                                       [](const auto& a, const auto& b) { return a.second->Begun < b.second->Begun; });
        FFiles.erase(oldest);
    }
    auto a = std::make_shared<TAssembly>();
    a->Begun = ++FBegun;
    FFiles[Key] = a;
    return a;
}

void TYencAssemblies::Erase(const std::string& Key)
{
    FFiles.erase(Key);
}

void TYencAssemblies::Erase(const std::shared_ptr<TAssembly>& Assembly)
{
    for (auto it = FFiles.begin(); it != FFiles.end(); ++it)
        if (it->second == Assembly) {
            FFiles.erase(it);
            return;
        }
}

TStringList TYencAssemblies::Incomplete() const
{
    TStringList out;
    for (const auto& [key, a] : FFiles)
        out.Add(a->Name + ": " + std::to_string(a->Parts.size()) + " of "
                + (a->Total ? std::to_string(a->Total) : std::string("?")) + " parts");
    return out;
}

// --- TTextBlocks --------------------------------------------------------------------------

TTextBlocks::TTextBlocks(TArticleFiles& Files, TYencAssemblies& Assemblies) : FFiles(Files), FAssemblies(Assemblies) {}

TTextBlocks::~TTextBlocks()
{
    try {
        Drop();
    } catch (...) {
        // Only cleaning up after a failure that is reported already.
    }
}

bool TTextBlocks::Line(std::string_view Line)
{
    const bool yBegin = IsYencBeginLine(Line), uBegin = !yBegin && IsUUBeginLine(Line);
    if (yBegin || uBegin) {
        End();
        FFiles.Status("Extracting file");
        if (yBegin) {
            FBlock = TBlock::Yenc;
            FYenc = std::make_unique<TYencDecoder>([this](const uint8_t* d, std::size_t n) {
                if (FWritePipe)
                    FWritePipe->Append({reinterpret_cast<const char*>(d), n});
                else
                    YencBytes(d, n);
            });
            // Its bytes go to the file in large blocks, whatever the runs
            // of lines it is fed.
            FYenc->SetHoldOutput(true);
        } else {
            FBlock = TBlock::UU;
            FUU = std::make_unique<TUUDecoder>(
                [this](const uint8_t* d, std::size_t n) { FBlockOut->Write({reinterpret_cast<const char*>(d), n}); });
            FUU->Feed(Line);
            FUU->Feed("\n");
            FBlockFile = std::make_unique<TNewAttachment>(FFiles.Folder(), FFiles.FolderName(),
                                                          WantedAttachmentName(LastComponent(FUU->Name())));
            FBlockOut = std::make_unique<TPartFile>(FBlockFile->TakeFd());
            return true;
        }
    }
    if (FBlock == TBlock::None)
        return false;
    if (FBlock == TBlock::Yenc) {
        // Data lines go to the decoder in large runs, which costs far less
        // than a line at a time. Keyword lines go at once, so that the
        // part's place is known before its bytes and its end is seen where
        // it stands; the bytes before one are handed on before it.
        if (Line.size() >= 2 && Line[0] == '=' && Line[1] == 'y') {
            FeedYencText();
            DrainYenc();
            FYenc->Flush();
            FYenc->Feed(Line);
            FYenc->Feed("\n");
            if (FYenc->Header().HaveEnd)
                End();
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
            End();
    }
    return true;
}

std::size_t TTextBlocks::DataLines(std::string_view Lines)
{
    if (FBlock != TBlock::Yenc)
        return 0;
    // A data line is any line that Line would take as one: neither a
    // keyword line ("=y...") nor the begin line of a uuencoded block.
    std::size_t at = 0;
    while (at < Lines.size()) {
        const char* p = Lines.data() + at;
        const void* lf = std::memchr(p, '\n', Lines.size() - at);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - Lines.data()) + 1 : Lines.size();
        if (p[0] == '=' || p[0] == 'b') {
            const std::string_view line = TextLineOf(Lines.substr(at, end - at));
            if ((line.size() >= 2 && line[1] == 'y' && p[0] == '=') || IsUUBeginLine(line))
                break;
        }
        at = end;
    }
    if (at == 0)
        return 0;
    // The decoder drops CR wherever it stands, so the line ends go with the
    // lines, straight from where they came: it holds its output until it
    // has a large block.
    FeedYencText();
    FeedYenc(Lines.substr(0, at));
    return at;
}

void TTextBlocks::FeedYencText()
{
    if (FYencText.empty())
        return;
    FeedYenc(FYencText);
    FYencText.clear();
}

void TTextBlocks::FeedYenc(std::string_view Data)
{
    FYencFed += Data.size();
    if (!FPipe) {
        // The part's size as its keyword lines give it, else the data so
        // far, tells a large part.
        const TYencHeader& h = FYenc->Header();
        const uint64_t size = h.HavePart && h.Begin && h.End && *h.End >= *h.Begin ? *h.End - *h.Begin + 1
                                                                                  : h.Size.value_or(0);
        if (FNoPipe || std::max(size, FYencFed) < kYencPipeMin) {
            FYenc->Feed(Data);
            return;
        }
        // The CRC goes with the writes, which have time to spare, rather
        // than with the decoding, which sets the pace.
        FWriteCrc = FYenc->Crc32();
        FYenc->SetCrcByCaller(true);
        try {
            FWritePipe = std::make_unique<TDecodePipe>([this](std::string_view d) {
                FWriteCrc = detail::Crc32(FWriteCrc, d.data(), d.size());
                YencBytes(reinterpret_cast<const uint8_t*>(d.data()), d.size());
            });
            FPipe = std::make_unique<TDecodePipe>([this](std::string_view d) { FYenc->Feed(d); });
        } catch (const std::system_error&) {
            // No thread to be had: the part is decoded here, as a small one.
            FWritePipe.reset();
            FYenc->SetCrcByCaller(false);
            FNoPipe = true;
            FYenc->Feed(Data);
            return;
        }
    }
    FPipe->Append(Data);
}

void TTextBlocks::DrainYenc()
{
    if (!FPipe)
        return;
    FPipe->Drain();
    // What the decoder holds goes to the file too, so that the file's
    // state is final here.
    FYenc->Flush();
    FWritePipe->Drain();
    FYenc->SetCrc32(FWriteCrc);
}

void TTextBlocks::DiscardYenc()
{
    // The decoding first: it may still hand bytes to the writes.
    FPipe.reset();
    FWritePipe.reset();
}

// Where the bytes of the yEnc part go, decided by its keyword lines at the
// first byte (or at its end when it has none): a file of its own, or its
// place in the file of a multi-part one.
void TTextBlocks::YencTarget()
{
    if (FTargetSet)
        return;
    FTargetSet = true;
    const TYencHeader& h = FYenc->Header();
    if (!h.Part) {
        FBlockFile = std::make_unique<TNewAttachment>(FFiles.Folder(), FFiles.FolderName(),
                                                      WantedAttachmentName(LastComponent(h.Name)));
        FBlockOut = std::make_unique<TPartFile>(FBlockFile->TakeFd());
        if (h.Size)
            FBlockOut->Reserve(*h.Size);
        return;
    }
    // A part without a sound range has no place in the file; the decoder's
    // verdict says so.
    if (!h.HavePart || !h.Size || !h.Begin || !h.End || *h.Begin < 1 || *h.End < *h.Begin || *h.End > *h.Size)
        return;
    const std::string key = TYencAssemblies::Key(h.Name, *h.Size);
    FAssembly = FAssemblies.Find(key);
    if (!FAssembly) {
        TNewAttachment file(FFiles.Folder(), FFiles.FolderName(), WantedAttachmentName(LastComponent(h.Name)));
        FAssembly = FAssemblies.Add(key);
        FAssembly->Name = file.Name();
        FAssembly->Fd = file.TakeFd();
        file.Keep();
        FAssembly->Size = *h.Size;
        FAssembly->Total = h.Total.value_or(0);
        FNewAssembly = true;
    }
    FPartAt = *h.Begin - 1;
    FPartLeft = *h.End - *h.Begin + 1;
    FPwBuf.clear();
}

void TTextBlocks::YencBytes(const uint8_t* Data, std::size_t Size)
{
    YencTarget();
    if (FBlockOut) {
        FBlockOut->Write({reinterpret_cast<const char*>(Data), Size});
        return;
    }
    if (!FAssembly)
        return;
    // Never beyond the part's range: a part with more bytes than it claims
    // must not overwrite its neighbour.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(Size, FPartLeft));
    FPwBuf.append(reinterpret_cast<const char*>(Data), n);
    FPartLeft -= n;
    if (FPwBuf.size() >= (std::size_t(1) << 20))
        FlushPart();
}

void TTextBlocks::FlushPart()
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

void TTextBlocks::End()
{
    if (FBlock == TBlock::None)
        return;
    const TBlock kind = FBlock;
    FBlock = TBlock::None;
    if (kind == TBlock::Yenc) {
        EndYenc();
        return;
    }
    const TDecodeResult r = FUU->Finish();
    FBlockOut->Close();
    FBlockOut.reset();
    FBlockFile->Keep();
    const std::string name = FBlockFile->Name();
    FBlockFile.reset();
    FUU.reset();
    if (r.Status == TDecodeStatus::Damaged)
        FFiles.Damaged(name, r.Reason);
    else
        FFiles.Extracted(name, "uuencode");
}

void TTextBlocks::EndYenc()
{
    FeedYencText();
    DrainYenc();
    DiscardYenc();
    FYenc->SetCrcByCaller(false);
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
            FFiles.Damaged(name, r.Reason);
        else
            FFiles.Extracted(name, r.Good() ? "yEnc" : "yEnc, not checked: " + r.Reason);
        return;
    }
    if (!FAssembly) {
        // A part with no place in any file. The decoder names what is
        // wrong with its range; a =ypart line that came only after data
        // is no fault of the decoding, but the part has no place all the
        // same.
        const std::string name = WantedAttachmentName(LastComponent(h.Name));
        const std::string reason = !r.Reason.empty() ? r.Reason
                                   : h.HavePart       ? "its =ypart line came after its data"
                                                      : "no place in the file";
        ResetYenc();
        FFiles.Damaged(name, "part " + std::to_string(h.Part.value_or(0)) + ": " + reason);
        return;
    }
    FlushPart();
    std::shared_ptr<TYencAssemblies::TAssembly> a = std::move(FAssembly);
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
        FAssemblies.Erase(TYencAssemblies::Key(h.Name, a->Size));
        if (::close(fd) != 0)
            throw EWriteError("Stream write error");
        if (whole.Status == TDecodeStatus::Damaged)
            FFiles.Damaged(a->Name, whole.Reason);
        else
            FFiles.Extracted(a->Name, whole.Good() ? "yEnc, " + total + " parts" : "yEnc, not checked: " + whole.Reason);
    } else if (r.Status == TDecodeStatus::Damaged) {
        FFiles.Damaged(a->Name, "part " + std::to_string(part) + ": " + r.Reason);
    } else {
        FFiles.Body().Add("\r\nFile \"" + a->Name + "\" is incomplete: part " + std::to_string(part) + " of " + total
                          + " written (yEnc), " + std::to_string(a->Parts.size()) + " of " + total + " parts so far");
    }
}

void TTextBlocks::ResetYenc()
{
    DiscardYenc();
    FYencText.clear();
    FYencFed = 0;
    FNoPipe = false;
    FYenc.reset();
    FTargetSet = false;
    FNewAssembly = false;
    FAssembly.reset();
}

void TTextBlocks::Drop()
{
    // The data queued is not worth decoding now.
    DiscardYenc();
    FBlock = TBlock::None;
    FBlockOut.reset();
    FBlockFile.reset();
    FUU.reset();
    if (FAssembly && FNewAssembly && FAssembly->Parts.empty()) {
        const std::string name = FAssembly->Name;
        FAssemblies.Erase(FAssembly);
        FAssembly.reset();
        FFiles.Folder().Remove(name);
    }
    ResetYenc();
}

} // namespace qx
