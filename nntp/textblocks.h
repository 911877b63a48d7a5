#pragma once
// yEnc blocks (=ybegin ... =yend) and uuencoded blocks (begin ... end)
// inside the shown text of an article. Such a block is a file: its lines
// leave the text, its bytes go to a file, and a note in Body says what
// became of it. The parts of a multi-part yEnc file are written at their
// place into one file, which is checked as a whole once every part has
// come, in this article or a later one.
#include <qxnntp/codec/yencdecoder.h>
#include <qxnntp/platform/stringlist.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace qx {

// A line of the text without its line end (LF or CR LF).
inline std::string_view TextLineOf(std::string_view Line)
{
    if (!Line.empty() && Line.back() == '\n')
        Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
    return Line;
}

class TAttachmentFolder;
class TDecodePipe;
class TNewAttachment;
class TPartFile;
class TUUDecoder;

// Where the files of an article go and where what became of them is told:
// a note in Body, the name in Attachments or "NAME: REASON" in Damaged, and
// the status line.
class TArticleFiles {
public:
    TArticleFiles(TStringList& Body, TStringList& Attachments, TStringList& Damaged,
                  std::shared_ptr<TAttachmentFolder>& Files, const std::string& FolderName,
                  std::function<void(const std::string&)> Status);

    // The folder's names taken, made with the first file.
    TAttachmentFolder& Folder();
    const std::string& FolderName() const { return FFolderName; }
    TStringList& Body() { return FBody; }
    void Status(const std::string& Text) { FStatus(Text); }

    static std::string DamagedNote(const std::string& Name, const std::string& Reason);
    // A file written and checked: its note and its name in Attachments.
    void Extracted(const std::string& Name, const std::string& How);
    // A file that failed its check: its note, and ReportDamaged.
    void Damaged(const std::string& Name, const std::string& Reason);
    // The damaged file in Damaged and the status line, its note elsewhere.
    void ReportDamaged(const std::string& Name, const std::string& Reason);

private:
    TStringList& FBody;
    TStringList& FAttachments;
    TStringList& FDamaged;
    std::shared_ptr<TAttachmentFolder>& FFiles;
    const std::string& FFolderName;
    std::function<void(const std::string&)> FStatus;
};

// The multi-part yEnc files being put together, by =ybegin name and size.
// At most 64 are held open at once: a server that sends parts of ever new
// files must not take every descriptor. Beyond that the file begun first is
// let go; a later part of it starts a new file.
class TYencAssemblies {
public:
    // One file: the file made for its first part, held open so that later
    // parts are written into that very file and never through a name
    // someone may have replaced meanwhile.
    struct TAssembly {
        std::string Name; // in the attachment folder
        int Fd = -1;
        uint64_t Size = 0;
        uint32_t Total = 0;       // 0 when =ybegin gives none
        std::set<uint32_t> Parts; // the parts written
        uint64_t Covered = 0;     // bytes of the parts written
        uint64_t Begun = 0;       // the order in which the files were begun
        TYencFile Check;

        TAssembly() = default;
        ~TAssembly();
        TAssembly(const TAssembly&) = delete;
        TAssembly& operator=(const TAssembly&) = delete;
        bool Complete() const { return Total ? Parts.size() >= Total : Covered >= Size; }
    };

    static std::string Key(const std::string& Name, uint64_t Size);
    // The file of Key; null when none is being put together.
    std::shared_ptr<TAssembly> Find(const std::string& Key) const;
    // A new file for Key, letting the one begun first go when too many are
    // open.
    std::shared_ptr<TAssembly> Add(const std::string& Key);
    void Erase(const std::string& Key);
    void Erase(const std::shared_ptr<TAssembly>& Assembly);
    // Each file still waiting for parts, as "NAME: K of N parts".
    TStringList Incomplete() const;

private:
    std::map<std::string, std::shared_ptr<TAssembly>> FFiles;
    uint64_t FBegun = 0;
};

// The blocks of the shown text of one article: the reader of the article
// hands each text line to Line, and ends the text with End.
class TTextBlocks {
public:
    TTextBlocks(TArticleFiles& Files, TYencAssemblies& Assemblies);
    // A block still open is dropped (see Drop).
    ~TTextBlocks();
    TTextBlocks(const TTextBlocks&) = delete;
    TTextBlocks& operator=(const TTextBlocks&) = delete;

    // A line of the shown text, without its line end: true when it belongs
    // to a block (and so is no text). A begin line inside a block ends that
    // block, cut short.
    bool Line(std::string_view Line);
    // Lines of the shown text, each with its line end: the length of the
    // leading ones that are data lines of the yEnc block being read, which
    // go to its decoder as they stand, in one piece; 0 when the first is
    // none (it goes to Line).
    std::size_t DataLines(std::string_view Lines);
    // The text has ended: a block still open ends cut short, and its
    // verdict goes into Body and the lists.
    void End();
    // A block cut short by an abort or a failure: a file of its own is
    // removed, as is a multi-part file that this part began.
    void Drop();

private:
    enum class TBlock { None, Yenc, UU };

    void FeedYencText();
    void FeedYenc(std::string_view Data);
    void DrainYenc();
    void DiscardYenc();
    void YencTarget();
    void YencBytes(const uint8_t* Data, std::size_t Size);
    void FlushPart();
    void EndYenc();
    void ResetYenc();

    TArticleFiles& FFiles;
    TYencAssemblies& FAssemblies;
    TBlock FBlock = TBlock::None;
    std::unique_ptr<TYencDecoder> FYenc;
    std::string FYencText; // data lines not yet fed to FYenc
    uint64_t FYencFed = 0; // bytes of data lines fed to FYenc
    // The data lines of a large block go to FYenc on a thread of their own,
    // and its bytes to the file on another: while they are there, FYenc,
    // the block's file and FAssembly belong to those threads, and every
    // other use of them waits for both first (DrainYenc).
    std::unique_ptr<TDecodePipe> FPipe;
    std::unique_ptr<TDecodePipe> FWritePipe;
    uint32_t FWriteCrc = 0; // of the bytes written while FWritePipe is there
    bool FNoPipe = false;   // no thread could be started for the part
    std::unique_ptr<TUUDecoder> FUU;
    std::unique_ptr<TNewAttachment> FBlockFile;
    std::unique_ptr<TPartFile> FBlockOut;
    bool FTargetSet = false;
    bool FNewAssembly = false;
    std::shared_ptr<TYencAssemblies::TAssembly> FAssembly;
    uint64_t FPartAt = 0;   // where the bytes buffered go in the file
    uint64_t FPartLeft = 0; // bytes the part may still write
    std::string FPwBuf;
};

} // namespace qx
