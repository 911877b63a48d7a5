// Article decoding: the article's text goes through the MIME reader
// (mime/), which walks its parts, nested multiparts included, and undoes
// their transfer encodings. Its events fill Head and Body; every part that
// is a file is written to a new file of AttachmentFolder. The lines of the
// shown text go through TTextBlocks (textblocks.h), which takes the yEnc
// and uuencoded blocks in it out as files.
//
// Every line comes through Reader, which undoes the dot-stuffing and hands
// over the article's "." line as the end of the answer. That line ends the
// reading (ArticleEnded), so a broken article is read to its end and no
// further, whatever is missing in it.
#include <qxnntp/nntp/qxnntp.h>

#include "attachmentfiles.h"
#include "partfile.h"
#include "textblocks.h"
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

// The most text of one article that Head and Body hold together: a server
// that sends an endless line or body must not take all memory.
constexpr std::size_t kArticleTextMax = std::size_t(64) << 20;
// The most one line of a header block may hold.
constexpr std::size_t kHeaderLineMax = std::size_t(1) << 20;
// The most bytes of whole lines read at a time.
constexpr std::size_t kRunMax = std::size_t(64) << 10;

// A file whose writing failed is removed, so its note, the last item of
// Body while the part is read, is taken out again: it was not extracted.
// An abort or a lost connection leaves the note, as the part was begun.
void DropNote(TStringList& Body)
{
    Body.Delete(Body.Count() - 1);
}

// A transfer encoding or type that says the part is uuencoded.
bool IsUUPart(const mime::TPartInfo& Part)
{
    return Part.Encoding == "x-uuencode" || Part.Encoding == "uuencode" || Part.Encoding == "x-uue"
        || Part.Type == "application/x-uuencode";
}

} // namespace

TStringList TQXNNTP::IncompleteAttachments() const
{
    return YencAssemblies ? YencAssemblies->Incomplete() : TStringList();
}

// The events of the MIME reader, turned into the component's state: Head,
// Subject and From from the article's header, Body from the shown text,
// files from the file parts.
class TArticleReading : public mime::TMimeHandler {
public:
    explicit TArticleReading(TQXNNTP& Nntp)
        : N(Nntp), FMime(*this),
          FFiles(N.FBody, N.FAttachments, N.FDamagedAttachments, N.AttachmentFiles, N.FAttachmentFolder,
                 [this](const std::string& Text) { N.StatusMessage(1, Text); }),
          FBlocks(FFiles, Assemblies(Nntp))
    {
        FMime.Reset();
    }

    // Reads to the article's "." line, or until an abort.
    void Run()
    {
        std::string_view piece;
        while (!N.Aborted && !N.ArticleEnded) {
            // What is kept of the article's text stays within its bound.
            const std::size_t room = kArticleTextMax - std::min(kArticleTextMax, N.ArticleTextBytes + FMime.HeldBytes());
            // The whole lines that have come already go together. None is
            // longer than a piece, and while the room left is well beyond
            // a run no line of it could be too long for the bound.
            std::string_view run;
            if (room >= 2 * kRunMax && N.Reader.NextRun(run, kRunMax)) {
                FMime.FeedLines(run, N.Aborted);
                continue;
            }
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
        HandOverBody();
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
        FFile.emplace(FFiles.Folder(), N.FAttachmentFolder, WantedAttachmentName(LastComponent(Part.FileName)));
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
        if (FPart.Role == mime::TPartRole::Text && FBlocks.Line(Line))
            return;
        BodyLine(Line);
    }

    std::size_t TextLines(std::string_view Lines) override
    {
        if (FPart.Role != mime::TPartRole::Text)
            return mime::TMimeHandler::TextLines(Lines);
        // The data lines of a yEnc block in the text go to its decoder
        // together.
        if (const std::size_t n = FBlocks.DataLines(Lines))
            return n;
        // Lines of text go into Body one by one, up to a line of a block:
        // that one may have told the user something (who may abort), so
        // the reader looks at the abort after it. A line of text tells
        // nobody anything.
        std::size_t at = 0;
        while (at < Lines.size()) {
            const void* lf = std::memchr(Lines.data() + at, '\n', Lines.size() - at);
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - Lines.data()) + 1 : Lines.size();
            const std::string_view line = TextLineOf(Lines.substr(at, end - at));
            at = end;
            if (FBlocks.Line(line))
                break;
            BodyLine(line);
        }
        return at;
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
        FBlocks.End();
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
            N.FBody.SetStrings(FNote, TArticleFiles::DamagedNote(N.AttachmentName, uu->Reason));
            FFiles.ReportDamaged(N.AttachmentName, uu->Reason);
        } else {
            if (uu)
                N.FBody.SetStrings(FNote, "\r\nFile \"" + N.AttachmentName + "\" extracted (uuencode)");
            N.FAttachments.Add(N.AttachmentName);
        }
        FFile.reset();
    }

private:
    void BodyLine(std::string_view Line)
    {
        // Decoded text counts toward the bound of the article's text like
        // the text read; beyond it the rest is dropped.
        if (N.ArticleTextBytes + Line.size() > kArticleTextMax)
            return;
        N.ArticleTextBytes += Line.size();
        if (N.OnBodyItem && !FFile) {
            HandOverBody();
            N.OnBodyItem(Line);
            return;
        }
        N.FBody.Add(std::string(Line));
    }

    // Body's items go to OnBodyItem, in order, once none of them can
    // change any more: a file part's note changes until the part ends.
    void HandOverBody()
    {
        if (!N.OnBodyItem || FFile || N.FBody.Count() == 0)
            return;
        const int handed = N.FBody.Count();
        for (const auto& item : N.FBody)
            N.OnBodyItem(item);
        N.FBody.Clear();
        for (auto& segment : N.FBodySegments)
            segment.First = std::max(0, segment.First - handed);
    }

    static TYencAssemblies& Assemblies(TQXNNTP& Nntp)
    {
        if (!Nntp.YencAssemblies)
            Nntp.YencAssemblies = std::make_shared<TYencAssemblies>();
        return *Nntp.YencAssemblies;
    }

    // The file being written is removed (TNewAttachment does that unless
    // kept); a failed one's note goes from Body too, while a part cut short
    // by an abort or a lost connection keeps its note, as it was begun.
    void DropFile(bool Failed)
    {
        FBlocks.Drop();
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
    TArticleFiles FFiles;
    TTextBlocks FBlocks;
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
