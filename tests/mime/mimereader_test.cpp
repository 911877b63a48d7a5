// The part state machine: raw articles in, events out; every article also
// fed in pieces of every size, which must give the same events.
#include <qxnntp/mime/mimereader.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace qx::mime;

namespace {

// The events as text: "H:line" for the article's header lines, "begin
// ROLE TYPE NAME", "text:line", "file:bytes" (the bytes of one part
// together), "end".
class TRecorder : public TMimeHandler {
public:
    // Only the article's own header is logged. Header lines of inner parts come with a greater
    // depth and show up only through the type, role and name of their part. The blank line that
    // ends the header is logged as a bare "H:".
    void HeaderLine(std::string_view Line, int Depth) override
    {
        if (Depth == 0)
            Log.push_back("H:" + std::string(Line));
    }
    void PartBegin(const TPartInfo& Part) override
    {
        // The role's number is the index here, so these names must stay in the order of the enum's
        // values.
        static const char* const roles[] = {"text", "html", "file", "skip"};
        // A part without a file name gets no trailing blank, which is how the expected events are
        // written.
        Log.push_back(std::string("begin ") + roles[static_cast<int>(Part.Role)] + " " + Part.Type
                      + (Part.FileName.empty() ? "" : " " + Part.FileName));
        File.clear();
    }
    void TextLine(std::string_view Line) override { Log.push_back("text:" + std::string(Line)); }
    // The bytes are gathered instead of logged, because the number and size of the calls may
    // change with the pieces fed. Logging each call would make equal results look different.
    void FileBytes(std::string_view Bytes) override { File.append(Bytes); }
    void PartEnd() override
    {
        // A part that delivered no file bytes gets no "file:" event, which covers text and skipped
        // parts as well as empty files.
        if (!File.empty())
            Log.push_back("file:" + File);
        File.clear();
        Log.push_back("end");
    }
    std::vector<std::string> Log;
    std::string File;
};

// Assumes that the text has no CR yet, since one already there would be doubled. "a\nb" becomes
// "a\r\nb".
std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Feeds Wire as a reader of the connection would: pieces of at most Chunk
// bytes that never run past a line end; whole lines where they are wanted.
std::vector<std::string> Read(const std::string& wire, std::size_t chunk)
{
    TRecorder rec;
    TMimeReader reader(rec);
    reader.Reset();
    std::size_t pos = 0;
    // Tells the reader whether a piece begins a line. Without it a "--b" in the middle of a long
    // line could pass for a boundary.
    bool startsLine = true;
    while (pos < wire.size()) {
        const std::size_t lf = wire.find('\n', pos);
        // The end includes the line feed. A last line without one runs to the end of the wire
        // text.
        const std::size_t lineEnd = lf == std::string::npos ? wire.size() : lf + 1;
        std::size_t n = lineEnd - pos;
        // A whole line is handed over when the reader asks for one and a line is just starting.
        // Once a line has been begun in pieces, its rest follows in pieces too, even if the reader
        // has changed its wish meanwhile. With a chunk of 3, "GIF\r\n" goes as "GIF" with the flag
        // true and then "\r\n" with it false.
        if (reader.Want() == TWant::Piece || !startsLine)
            n = std::min(n, chunk);
        reader.Feed(std::string_view(wire).substr(pos, n), startsLine);
        pos += n;
        startsLine = wire[pos - 1] == '\n';
    }
    // Closes what the article left open. An article whose text runs to its last line gets its
    // "end" event from here.
    reader.Finish();
    return rec.Log;
}

// Feeds Wire in runs of Lines whole lines, as the connection hands over
// the lines that have come already; a last line without its line end goes
// alone.
std::vector<std::string> ReadInRuns(const std::string& wire, std::size_t lines)
{
    TRecorder rec;
    TMimeReader reader(rec);
    reader.Reset();
    // Stays false for the whole call, so no run is cut short here. The test with TStopper covers a
    // flag that changes.
    const bool stop = false;
    std::size_t pos = 0;
    while (pos < wire.size()) {
        std::size_t end = pos;
        // Moves end past up to the given number of line feeds, so a run stops exactly behind a
        // complete line. The last run may hold fewer lines.
        for (std::size_t k = 0; k < lines && end < wire.size(); ++k) {
            const std::size_t lf = wire.find('\n', end);
            if (lf == std::string::npos)
                break;
            end = lf + 1;
        }
        // No line feed is left, so the remainder cannot go through FeedLines as whole lines. It is
        // fed as the start of a line and ends the loop.
        if (end == pos) {
            reader.Feed(std::string_view(wire).substr(pos), true);
            break;
        }
        reader.FeedLines(std::string_view(wire).substr(pos, end - pos), stop);
        pos = end;
    }
    reader.Finish();
    return rec.Log;
}

// The events are what TRecorder logs, in order. Text lines appear without their line end, while
// file bytes keep the CR LF of the wire.
struct ReaderCase {
    const char* name;
    std::string article; // LF line ends; sent with CR LF
    std::vector<std::string> events;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class MimeReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// One expected list serves all feeds. A chunk as long as the article gives whole lines, a chunk of
// 1 splits even CR from LF, and odd sizes move the cuts through boundaries and encoded characters.
// A run of 1000 lines is longer than these articles, so it passes each of them in a single call.
TEST_P(MimeReaderTest, GivesTheEventsInEveryChunking)
{
    const std::string wire = Crlf(GetParam().article);
    EXPECT_EQ(Read(wire, wire.size()), GetParam().events);
    for (std::size_t chunk : {1, 2, 3, 5, 7, 13, 64})
        EXPECT_EQ(Read(wire, chunk), GetParam().events) << "pieces of " << chunk;
    for (std::size_t lines : {1, 2, 3, 5, 1000})
        EXPECT_EQ(ReadInRuns(wire, lines), GetParam().events) << "runs of " << lines << " lines";
}

TEST(MimeReader, AStopSetByAHandlerDropsTheRestOfTheRun)
{
    // The abort flag, set in the handler of a line, as a user's Abort sets
    // it: nothing after that line is read, in a text part or between parts.
    struct TStopper : TRecorder {
        bool Stop = false;
        std::string At;
        void TextLine(std::string_view Line) override
        {
            // The line is logged before the flag is set, so it is the last entry when the reader
            // stops at once. The flag is never cleared again by a later line.
            TRecorder::TextLine(Line);
            Stop = Stop || Line == At;
        }
    };
    const std::string wire = Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\ntwo\nthree\n--b\n"
                                  "Content-Type: text/plain\n\nfour\n--b--\n");
    // "three" is the last line of its part, so the boundary behind it must stay unread as well, or
    // an "end" would be logged.
    for (const char* at : {"one", "two", "three"}) {
        TStopper rec;
        rec.At = at;
        TMimeReader reader(rec);
        reader.Reset();
        // The flag itself is handed over and changes during this call. Finish is left out on
        // purpose of the check, since it could log an "end" for the open part.
        reader.FeedLines(wire, rec.Stop);
        ASSERT_FALSE(rec.Log.empty());
        EXPECT_EQ(rec.Log.back(), std::string("text:") + at);
        EXPECT_EQ(std::count(rec.Log.begin(), rec.Log.end(), "end"), 0) << at;
    }
}

// In an alternative the first text or HTML member is shown and later ones are skipped, even plain
// text after HTML. In a mixed article whose first part is an attachment, a later plain part
// without a name becomes a file too. An outer boundary closes an inner multipart that has no
// closing line. Blanks after a boundary are allowed, "--bb" and "x --b" are text, and nothing
// after the closing line counts. If the boundary never comes, the whole body is one text part.
// Base64 text is cut at its decoded line ends, so "hello" and "world" are two lines.
INSTANTIATE_TEST_SUITE_P(
    Articles, MimeReaderTest,
    ::testing::Values(
        ReaderCase{"SinglePartText", "Subject: s\n\nline 1\n\nline 3\n",
                   {"H:Subject: s", "H:", "begin text text/plain", "text:line 1", "text:", "text:line 3", "end"}},
        ReaderCase{"HeaderCutOff", "Subject: s\n", {"H:Subject: s"}},
        ReaderCase{"SinglePartPdfIsAFile",
                   "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERg==\n",
                   {"H:Content-Type: application/pdf; name=\"a.pdf\"", "H:Content-Transfer-Encoding: base64", "H:",
                    "begin file application/pdf a.pdf", "file:%PDF", "end"}},
        ReaderCase{"Base64TextPartIsShown",
                   "Content-Type: text/plain\nContent-Transfer-Encoding: Base64\n\naGVsbG8K\nd29ybGQ=\n",
                   {"H:Content-Type: text/plain", "H:Content-Transfer-Encoding: Base64", "H:",
                    "begin text text/plain", "text:hello", "text:world", "end"}},
        // A long line, then shorter ones: the room the long one needed
        // holds nothing that may show in the lines after it.
        ReaderCase{"QuotedPrintableLongLineThenShortOnes",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                   "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                   "Gr=C3=BC=C3=9Fe aus der Stra=C3=9Fe, na=C3=AFve caf=C3=A9 text for the news reader, "
                   "bient=C3=B4t =E2=82=AC5 =\nand on\nx=3D1\n\nok\n"
                   "--b\nContent-Type: application/octet-stream; name=q.bin\n"
                   "Content-Transfer-Encoding: quoted-printable\n\n"
                   "0123456789abcdefghijklmnopqrstuvwxyz0123456789=41=42=43\n=3D\n--b--\n",
                   {"H:Content-Type: multipart/mixed; boundary=b", "H:", "begin text text/plain",
                    "text:Gr\xC3\xBC\xC3\x9F" "e aus der Stra\xC3\x9F" "e, na\xC3\xAFve caf\xC3\xA9 text for the "
                    "news reader, bient\xC3\xB4t \xE2\x82\xAC" "5 and on",
                    "text:x=1", "text:", "text:ok", "end", "begin file application/octet-stream q.bin",
                    "file:0123456789abcdefghijklmnopqrstuvwxyz0123456789ABC\r\n=\r\n", "end"}},
        ReaderCase{"NestedAlternativeAndAFile",
                   "Content-Type: multipart/mixed; boundary=out\n\npreamble\n--out\n"
                   "Content-Type: multipart/alternative; boundary=\"in\"\n\n--in\n"
                   "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                   "caf=C3=A9 so=\nft\n--in\nContent-Type: text/html\n\n<p>html</p>\n--in--\nepilogue in\n"
                   "--out\nContent-Type: application/octet-stream; name=x.bin\n\nraw\n--out--\nepilogue\n",
                   {"H:Content-Type: multipart/mixed; boundary=out", "H:", "begin text text/plain",
                    "text:caf\xC3\xA9 soft", "end", "begin skip text/html", "end",
                    "begin file application/octet-stream x.bin", "file:raw\r\n", "end"}},
        ReaderCase{"HtmlOnlyInAlternative",
                   "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n"
                   "<b>bold</b> &amp; <i>more</i>\n--a\nContent-Type: text/plain\n\nlate plain\n--a--\n",
                   {"H:Content-Type: multipart/alternative; boundary=a", "H:", "begin html text/html",
                    "text:bold & more", "end", "begin skip text/plain", "end"}},
        ReaderCase{"AlternativeMemberThatIsARelatedMultipart",
                   "Content-Type: multipart/mixed; boundary=m\n\n--m\n"
                   "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
                   "--a\nContent-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n<p>x</p>\n"
                   "--r\nContent-Type: image/png; name=i.png\n\nPNG\n--r--\n--a--\n--m--\n",
                   {"H:Content-Type: multipart/mixed; boundary=m", "H:", "begin text text/plain", "text:plain", "end",
                    "begin skip text/html", "end", "begin skip image/png i.png", "end"}},
        ReaderCase{"FirstPartMarkedAsAttachment",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
                   "Content-Disposition: attachment; filename=a.txt\n\nfile text\n--b\n\nsecond\n--b--\n",
                   {"H:Content-Type: multipart/mixed; boundary=b", "H:", "begin file text/plain a.txt",
                    "file:file text\r\n", "end", "begin file text/plain", "file:second\r\n", "end"}},
        ReaderCase{"OuterBoundaryEndsAnInnerPartWithoutItsClose",
                   "Content-Type: multipart/mixed; boundary=o\n\n--o\n\nfirst\n--o\n"
                   "Content-Type: multipart/mixed; boundary=i\n\n--i\nContent-Type: image/gif\n\nGIF\n--o\n"
                   "Content-Type: image/jpeg\n\nJPG\n--o--\n",
                   {"H:Content-Type: multipart/mixed; boundary=o", "H:", "begin text text/plain", "text:first", "end",
                    "begin file image/gif", "file:GIF\r\n", "end", "begin file image/jpeg", "file:JPG\r\n", "end"}},
        ReaderCase{"BoundaryLineRules",
                   "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b  \n\nx --b\n--bb\n--b-- \n--b\n",
                   {"H:Content-Type: multipart/mixed; boundary=\"b\"", "H:", "begin text text/plain", "text:x --b",
                    "text:--bb", "end"}},
        ReaderCase{"BoundaryNeverComes",
                   "Content-Type: multipart/mixed; boundary=zz; charset=x\n\nplain text\n--z\n",
                   {"H:Content-Type: multipart/mixed; boundary=zz; charset=x", "H:", "begin text text/plain",
                    "text:plain text", "text:--z", "end"}},
        ReaderCase{"DigestPartsAreMessages",
                   "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: one\n\nbody\n--d--\n",
                   {"H:Content-Type: multipart/digest; boundary=d", "H:", "begin text message/rfc822",
                    "text:Subject: one", "text:", "text:body", "end"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeReader, ResetForgetsTheArticleBefore)
{
    TRecorder rec;
    TMimeReader reader(rec);
    reader.Reset();
    // These four lines leave the reader deep in an article, with a boundary known, a part begun
    // and its header unfinished.
    reader.Feed("Content-Type: multipart/mixed; boundary=b\r\n", true);
    reader.Feed("\r\n", true);
    reader.Feed("--b\r\n", true);
    reader.Feed("Content-Type: image/png\r\n", true);
    reader.Reset();
    // Drops the events of the first article, so that only what follows the second Reset is
    // compared.
    rec.Log.clear();
    // An empty header means the default type text/plain. With the old boundary forgotten, the
    // "--b" fed next is an ordinary line of text, and Finish supplies the "end". Had the image/png
    // header survived, the part would have begun as a file instead.
    reader.Feed("\r\n", true);
    reader.Feed("--b\r\n", true);
    reader.Finish();
    EXPECT_EQ(rec.Log, (std::vector<std::string>{"H:", "begin text text/plain", "text:--b", "end"}));
}

} // namespace
