// Article decoding: header values, multipart articles written to files and
// decoded, the names given to files, broken articles read to their end and
// no further, long lines, abort and close inside a part.
#include "nntptest.h"
#include "filesizelimit.h"
#include "scopedtmpdir.h"
#include "testdata.h"

#include <qxnntp/codec/yencencoder.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string Wire(std::initializer_list<std::string> lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

void WriteFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

std::string AllByteValues()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

const std::string kMultipartHeader = Wire({"From: Ann", "Subject: Files", "MIME-Version: 1.0",
                                            "Content-Type: multipart/mixed; boundary=\"=_qx\"", ""});

std::string FilePart(const std::string& name, const std::string& encoding, const std::string& content)
{
    std::string s = Wire({"--=_qx", "Content-Type: application/octet-stream"});
    if (!encoding.empty())
        s += "Content-Transfer-Encoding: " + encoding + "\r\n";
    if (!name.empty())
        s += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    return s + "\r\n" + content;
}

const std::string kTextPart = Wire({"--=_qx", "Content-Type: text/plain", "", "Hello,", "..one dot", "bye"});

class DecodeTest : public NntpTest {
protected:
    DecodeTest()
    {
        static std::atomic<int> counter{0};
        old = fs::current_path();
        dir = fs::temp_directory_path()
              / ("qxnntp-decode-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        tmp.emplace();
    }
    ~DecodeTest() override
    {
        fs::current_path(old);
        fs::remove_all(dir);
    }

    // Greets, serves the article as number 1 ("." line added), then QUIT.
    void Serve(const std::string& article)
    {
        Greet().Expect("ARTICLE 1").Send("220 1 <a@test>\r\n" + article + ".\r\n").Expect("QUIT").Send("205 bye\r\n");
        StartAndConnect();
    }

    // QUIT's reply being the one read proves that the article was read to
    // its "." line and no further.
    void Finish()
    {
        nntp.Disconnect();
        EXPECT_EQ(nntp.TransactionReply(), "205 bye\r\n");
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
        EXPECT_EQ(tmp->Left(), std::vector<std::string>{}) << "temporary files left";
    }

    static std::string Note(const std::string& name) { return "\r\nFile \"" + name + "\" extracted"; }

    int Count(const std::string& status) const { return std::count(statuses.begin(), statuses.end(), status); }

    fs::path old, dir;
    // Where the component's temporary files go while the test runs.
    std::optional<TScopedTmpDir> tmp;
};

TEST_F(DecodeTest, TextPartAndTwoBase64PartsAreSplitAndDecoded)
{
    const std::string first = AllByteValues();
    const std::string second = RandomBytes(5000, 7);
    Serve(kMultipartHeader + Wire({"This is a multi-part message in MIME format."}) + kTextPart
          + FilePart("first.bin", "base64", Base64Lines(first))
          + FilePart("c:\\dir\\second.bin", "base64", Base64Lines(second)) + Wire({"--=_qx--", "epilogue"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(nntp.Subject(), "Files");
    EXPECT_EQ(nntp.Head().Count(), 5);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"Hello,", ".one dot", "bye", Note("first.bin"), Note("second.bin")}));
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"first.bin", "second.bin"}));
    EXPECT_EQ(FileText("first.bin"), first);
    EXPECT_EQ(FileText("second.bin"), second);
    EXPECT_FALSE(fs::exists("Temp.mme")); // the parts' text went to a private folder
    EXPECT_EQ(Count("Extracting file"), 3);
    EXPECT_EQ(Count("Decoding file"), 2);
    EXPECT_EQ(statuses.back(), "Message Retrieved");
    Finish();
}

TEST_F(DecodeTest, TemporaryFileIsNeverTheFoldersOwn)
{
    // A file of that name in the folder (an earlier version's, or the
    // caller's) is not the component's: a long part followed by a short
    // one leaves it as it was.
    WriteFile("Temp.mme", std::string(300000, 'z'));
    const std::string big = RandomBytes(100000, 3);
    Serve(kMultipartHeader + kTextPart + FilePart("big.bin", "base64", Base64Lines(big))
          + FilePart("small.bin", "base64", Base64Lines("abc")) + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(FileText("big.bin"), big);
    EXPECT_EQ(FileText("small.bin"), "abc");
    EXPECT_EQ(FileText("Temp.mme"), std::string(300000, 'z'));
    Finish();
}

TEST_F(DecodeTest, OtherPartsAreStoredDecodedAndNeverReplaceAFile)
{
    // Quoted-printable is undone (RFC 2045 6.7): the soft line break joins,
    // hard line breaks stay as they came.
    const std::string qp = "caf\xC3\xA9 .leading dot\r\nlone LF\n\r\n";
    WriteFile("kept.txt", "old");
    WriteFile("replaced.bin", "old");
    Serve(kMultipartHeader + kTextPart + FilePart("plain.txt", "quoted-printable", "caf=C3=A9 =\r\n..leading dot\r\nlone LF\n\r\n")
          + FilePart("empty.txt", "", "") + FilePart("kept.txt", "7bit", "new\r\n")
          + FilePart("replaced.bin", "base64", Base64Lines("new")) + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    // Whatever the encoding, a taken name gives the first free variant.
    EXPECT_EQ(Items(nntp.Attachments()),
              (std::vector<std::string>{"plain.txt", "empty.txt", "kept (1).txt", "replaced (1).bin"}));
    EXPECT_EQ(FileText("plain.txt"), qp); // decoded, unstuffed
    ASSERT_TRUE(fs::exists("empty.txt"));
    EXPECT_EQ(fs::file_size("empty.txt"), 0u);
    EXPECT_EQ(FileText("kept.txt"), "old");
    EXPECT_EQ(FileText("kept (1).txt"), "new\r\n");
    EXPECT_EQ(FileText("replaced.bin"), "old");
    EXPECT_EQ(FileText("replaced (1).bin"), "new");
    Finish();
}

TEST_F(DecodeTest, EachPartHasOnlyItsOwnNameAndEncoding)
{
    // The second part names no file and the third no encoding: neither may
    // take the value of the part before.
    Serve(kMultipartHeader + kTextPart + FilePart("a.bin", "base64", Base64Lines("AAA"))
          + FilePart("", "base64", Base64Lines("BBB")) + FilePart("c.txt", "", "QkJC\r\n") + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"a.bin", "attachment-1", "c.txt"}));
    EXPECT_EQ(FileText("a.bin"), "AAA");
    EXPECT_EQ(FileText("attachment-1"), "BBB");
    EXPECT_EQ(FileText("c.txt"), "QkJC\r\n");
    Finish();
}

TEST_F(DecodeTest, OnlyALineStartingWithTheDelimiterEndsAPart)
{
    // A short boundary shows up inside data; only "--" + boundary at the
    // start of a line is a delimiter.
    const std::string data = "aXXb\r\nXX\r\n- --XX\r\n-XX--\r\n";
    const std::string big = RandomBytes(300000, 11);
    const std::string encoded = Base64Lines(big);
    ASSERT_NE(encoded.find("XX"), std::string::npos); // the random data holds the boundary text
    Serve(Wire({"Content-Type: multipart/mixed; boundary=XX", "", "--XX", "", "quote: --XX", "--XX",
                "Content-Disposition: attachment; filename=\"d.txt\"", ""})
          + data + Wire({"--XX", "Content-Transfer-Encoding: base64",
                         "Content-Disposition: attachment; filename=\"big.bin\"", ""})
          + encoded + Wire({"--XX--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"quote: --XX", Note("d.txt"), Note("big.bin")}));
    EXPECT_EQ(FileText("d.txt"), data);
    EXPECT_TRUE(FileText("big.bin") == big) << "big.bin differs";
    Finish();
}

struct NameCase {
    const char* name;
    std::string disposition; // the part's line that holds "filename"
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AttachmentNameTest : public DecodeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AttachmentNameTest, FileIsWrittenInTheFolderUnderASafeName)
{
    const NameCase& c = GetParam();
    WriteFile("attachment-1", "taken");
    Serve(kMultipartHeader + kTextPart + Wire({"--=_qx", c.disposition, "", "content", "--=_qx--"}));
    nntp.RetrieveArticle(1);
    ASSERT_EQ(Items(nntp.Attachments()), std::vector<std::string>{c.expected});
    EXPECT_EQ(nntp.Body()[nntp.Body().Count() - 1], Note(c.expected));
    EXPECT_EQ(FileText(c.expected), "content\r\n");
    // Nothing was written outside the folder, and the only other files are
    // the one that was there before.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected{"attachment-1", c.expected};
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(files, expected);
    Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentNameTest,
    ::testing::Values(
        NameCase{"Plain", "Content-Disposition: attachment; filename=\"pic.gif\"", "pic.gif"},
        NameCase{"WindowsPath", "Content-Disposition: attachment; filename=\"c:\\dir\\pic.gif\"", "pic.gif"},
        NameCase{"UpwardPath", "Content-Disposition: attachment; filename=\"../../x/passwd\"", "passwd"},
        NameCase{"DriveOnly", "Content-Disposition: attachment; filename=\"d:pic.gif\"", "pic.gif"},
        NameCase{"NoSecondQuote", "Content-Disposition: attachment; filename=\"open.txt", "open.txt"},
        NameCase{"Unquoted", "Content-Disposition: attachment; filename=pic.gif", "pic.gif"},
        NameCase{"Dot", "Content-Disposition: attachment; filename=\".\"", "attachment-2"},
        NameCase{"DotDot", "Content-Disposition: attachment; filename=\"x/..\"", "attachment-2"},
        NameCase{"EndsInSlash", "Content-Disposition: attachment; filename=\"dir/\"", "attachment-2"},
        NameCase{"OwnTempFile", "Content-Disposition: attachment; filename=\"Temp.mme\"", "attachment-2"},
        NameCase{"PostTempFile", "Content-Disposition: attachment; filename=\"temp.mim\"", "attachment-2"},
        NameCase{"ControlCharacter", "Content-Disposition: attachment; filename=\"a\tb\"", "attachment-2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, HeaderValuesComeOnlyFromTheirExactKeyword)
{
    nntp.SetSubject("before");
    nntp.SetFrom("before");
    Serve(Wire({"subject: lower", "Subject:NoSpace", "From:NoSpace", "X-Subject: Hello", "", "body"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(nntp.Subject(), "before");
    EXPECT_EQ(nntp.From(), "before");
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"body"});
    Finish();
}

struct BrokenCase {
    const char* name;
    std::string article; // without its "." line
    std::vector<std::string> body;
    std::vector<std::string> attachments;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenMultipartTest : public DecodeTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenMultipartTest, IsReadToItsEndAndNoFurther)
{
    const BrokenCase& c = GetParam();
    Serve(c.article);
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()), c.body);
    EXPECT_EQ(Items(nntp.Attachments()), c.attachments);
    for (const auto& name : c.attachments)
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(statuses.back(), "Message Retrieved");
    Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Articles, BrokenMultipartTest,
    ::testing::Values(
        // The text stays when no boundary is ever found.
        BrokenCase{"NoBoundaryParameter", Wire({"Content-Type: multipart/mixed", "", "just text", "--x"}),
                   {"just text", "--x"}, {}},
        // Unfolded, the boundary on the continuation line is found.
        BrokenCase{"BoundaryOnContinuationLine",
                   Wire({"Content-Type: multipart/mixed;", "\tboundary=\"=_qx\"", "", "text", "--=_qx", "", "t2"}),
                   {"t2"}, {}},
        BrokenCase{"BoundaryNeverComes", kMultipartHeader + Wire({"text only"}), {"text only"}, {}},
        // A part cut off by the article's end is still finished as a part.
        BrokenCase{"NoClosingBoundary",
                   kMultipartHeader + kTextPart + FilePart("cut.bin", "base64", Base64Lines("cut off")),
                   {"Hello,", ".one dot", "bye", "\r\nFile \"cut.bin\" extracted"}, {"cut.bin"}},
        BrokenCase{"ClosingBoundaryWithTrailingBlanks", kMultipartHeader + kTextPart + Wire({"--=_qx--  "}),
                   {"Hello,", ".one dot", "bye"}, {}},
        BrokenCase{"OnlyTheTextPartUnclosed", kMultipartHeader + kTextPart, {"Hello,", ".one dot", "bye"}, {}},
        // A bare boundary parameter ends where the next parameter starts.
        BrokenCase{"BareBoundaryBeforeAnotherParameter",
                   Wire({"Content-Type: multipart/mixed; boundary==_qx; charset=us-ascii", ""}) + kTextPart
                       + Wire({"--=_qx--"}),
                   {"Hello,", ".one dot", "bye"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, LongLinesLoseNothing)
{
    const std::string longBody(600, 'b');
    const std::string crAt255(254, 'c'); // its CR is the 255th byte of the piece
    const std::string longHeader = "X-Long: " + std::string(247, 'h'); // 255 bytes: its CR LF comes apart
    const std::string partText = std::string(700, 'p') + "\r\n" + std::string(254, 'q') + "\r\nend\r\n";
    Serve(Wire({"Content-Type: multipart/mixed; boundary=\"=_qx\"", longHeader, "Subject: after long", "",
                "--=_qx", "", longBody, crAt255, crAt255 + "\rz", "x\ry"})
          + FilePart("long.txt", "", partText) + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(nntp.Subject(), "after long"); // the long header line did not end the header
    ASSERT_EQ(nntp.Head().Count(), 4);
    EXPECT_EQ(nntp.Head()[1], longHeader);
    // A line longer than a read's 255 bytes is one item; a CR that is data,
    // not the start of the line end, is kept.
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{longBody, crAt255, crAt255 + "\rz", "x\ry", Note("long.txt")}));
    EXPECT_EQ(FileText("long.txt"), partText);
    Finish();
}

// A line whose pieces arrive far apart (300 ms: a lost packet sent again)
// is one line all the same: the header lines that make the article a
// multipart one, a body line, a stuffed dot, a part's header, a part's line
// that starts like a boundary, the boundaries and the article's "." line
// each come in two pieces.
TEST_F(DecodeTest, LinesWhosePiecesArriveFarApartAreWholeLines)
{
    Greet()
        .Expect("ARTICLE 1")
        .SendPieces({"220 1 <a@test>\r\nFrom:",
                     " Ann <a@b>\r\nSubject: Slow\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; bou",
                     "ndary=\"=_qx\"\r\n\r\npreamble\r\n--=_",
                     "qx\r\nContent-Type: text/plain\r\n\r\nHello, sl", "ow world\r\n.",
                     ".dot line\r\n--=_qx\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; file",
                     "name=\"slow.bin\"\r\n\r\nQUJDREVG\r\n--=_qx\r\n"
                     "Content-Disposition: attachment; filename=\"note.txt\"\r\n\r\n--=_",
                     "qu is no boundary\r\n--=_qx-", "-\r\nepilogue\r\n.", "\r\n"},
                    ScriptedPeer::Ms(300))
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(1);
    EXPECT_EQ(nntp.From(), "Ann <a@b>");
    EXPECT_EQ(Items(nntp.Head()), (std::vector<std::string>{"From: Ann <a@b>", "Subject: Slow", "MIME-Version: 1.0",
                                                            "Content-Type: multipart/mixed; boundary=\"=_qx\"", ""}));
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"Hello, slow world", ".dot line", Note("slow.bin"), Note("note.txt")}));
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"slow.bin", "note.txt"}));
    EXPECT_EQ(FileText("slow.bin"), "ABCDEF");
    // A line start that might have been a boundary keeps its bytes.
    EXPECT_EQ(FileText("note.txt"), "--=_qu is no boundary\r\n");
    Finish();
}

TEST_F(DecodeTest, AbortInsideAPartLeavesItUnlisted)
{
    nntp.SetTimeOut(0); // only the abort can end the wait
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + kMultipartHeader + kTextPart + FilePart("a.bin", "base64", "QUJD\r\n"))
        .Silent();
    StartAndConnect();
    WriteFile("Temp.mme", std::string(5000, 'z')); // not the component's
    During(100, [this] { nntp.Abort(); });
    EXPECT_THROW(nntp.RetrieveArticle(1), ESockError);
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(nntp.Body()[nntp.Body().Count() - 1], Note("a.bin"));
    // The part's file and its text are gone.
    EXPECT_FALSE(fs::exists("a.bin"));
    EXPECT_EQ(FileText("Temp.mme"), std::string(5000, 'z'));
    EXPECT_EQ(tmp->Left(), std::vector<std::string>{});
}

TEST_F(DecodeTest, CloseInsideAPartIsConnectionClosed)
{
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + kMultipartHeader + kTextPart + FilePart("a.bin", "base64", "QUJD\r\n"))
        .Close();
    StartAndConnect();
    try {
        nntp.RetrieveArticle(1);
        ADD_FAILURE() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed");
    }
    EXPECT_FALSE(nntp.Connected());
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"Hello,", ".one dot", "bye", Note("a.bin")}));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// The files an article writes: only ever new ones, under a free name, in
// AttachmentFolder, through no link, and none left half written.

// What stands at an attachment's name before the article comes.
enum class TEntry { File, LinkOutside, DanglingLink, Directory, Fifo };

struct CollisionCase {
    const char* name;
    TEntry entry;
    std::string encoding;
    std::string file;    // the part's filename
    std::string written; // the name the file must get
};

void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class CollisionTest : public DecodeTest, public ::testing::WithParamInterface<CollisionCase> {
protected:
    CollisionTest() { fs::create_directories(outside); }
    ~CollisionTest() override { fs::remove_all(outside); }

    // A folder beside the download folder, which reading must not touch.
    const fs::path outside = fs::path(dir.string() + "-outside");
};

TEST_P(CollisionTest, ExistingEntryStaysAndTheFileGetsTheFreeName)
{
    const CollisionCase& c = GetParam();
    WriteFile(outside / "target", "outside");
    switch (c.entry) {
    case TEntry::File: WriteFile(c.file, "old"); break;
    case TEntry::LinkOutside: fs::create_symlink(outside / "target", c.file); break;
    case TEntry::DanglingLink: fs::create_symlink(outside / "created", c.file); break;
    case TEntry::Directory: fs::create_directory(c.file); break;
    case TEntry::Fifo: ASSERT_EQ(::mkfifo(c.file.c_str(), 0644), 0); break;
    }
    const fs::file_type before = fs::symlink_status(c.file).type();
    const bool base64 = c.encoding == "base64";
    Serve(kMultipartHeader + kTextPart + FilePart(c.file, c.encoding, base64 ? Base64Lines("new") : "new\r\n")
          + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{c.written});
    EXPECT_EQ(nntp.Body()[nntp.Body().Count() - 1], Note(c.written));
    EXPECT_EQ(fs::symlink_status(c.written).type(), fs::file_type::regular);
    EXPECT_EQ(FileText(c.written), base64 ? "new" : "new\r\n");
    // The entry that was there, and everything outside, as they were.
    EXPECT_EQ(fs::symlink_status(c.file).type(), before);
    if (c.entry == TEntry::File) {
        EXPECT_EQ(FileText(c.file), "old");
    }
    EXPECT_EQ(FileText(outside / "target"), "outside");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(outside))
        out.push_back(e.path().filename().string());
    EXPECT_EQ(out, std::vector<std::string>{"target"});
    Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CollisionTest,
    ::testing::Values(
        CollisionCase{"FileBase64", TEntry::File, "base64", "data.bin", "data (1).bin"},
        CollisionCase{"FileOther", TEntry::File, "7bit", "data.bin", "data (1).bin"},
        CollisionCase{"NoExtension", TEntry::File, "base64", "README", "README (1)"},
        CollisionCase{"LinkOutsideBase64", TEntry::LinkOutside, "base64", "data.bin", "data (1).bin"},
        CollisionCase{"LinkOutsideOther", TEntry::LinkOutside, "", "data.bin", "data (1).bin"},
        CollisionCase{"DanglingLinkBase64", TEntry::DanglingLink, "base64", "data.bin", "data (1).bin"},
        CollisionCase{"DanglingLinkOther", TEntry::DanglingLink, "7bit", "data.bin", "data (1).bin"},
        CollisionCase{"DirectoryBase64", TEntry::Directory, "base64", "data.bin", "data (1).bin"},
        CollisionCase{"DirectoryOther", TEntry::Directory, "", "data.bin", "data (1).bin"},
        CollisionCase{"FifoBase64", TEntry::Fifo, "base64", "pipe", "pipe (1)"},
        CollisionCase{"FifoOther", TEntry::Fifo, "7bit", "pipe", "pipe (1)"},
        CollisionCase{"DotfileLink", TEntry::LinkOutside, "base64", "bashrc", "bashrc (1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, NamesLoseTheirLeadingDotsAndRepeatsCountOn)
{
    WriteFile("data.bin", "old");
    WriteFile("attachment-2", "old");
    Serve(kMultipartHeader + kTextPart + FilePart(".bashrc", "base64", Base64Lines("1"))
          + FilePart("..profile", "", "2\r\n") + FilePart("...", "base64", Base64Lines("3"))
          + FilePart("data.bin", "base64", Base64Lines("4")) + FilePart("data.bin", "", "5\r\n")
          + FilePart("", "", "6\r\n") + FilePart("", "", "7\r\n") + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    const std::vector<std::string> names{"bashrc",       "profile",      "attachment-1", "data (1).bin",
                                         "data (2).bin", "attachment-3", "attachment-4"};
    EXPECT_EQ(Items(nntp.Attachments()), names);
    EXPECT_FALSE(fs::exists(".bashrc"));
    EXPECT_EQ(FileText("bashrc"), "1");
    EXPECT_EQ(FileText("profile"), "2\r\n");
    EXPECT_EQ(FileText("attachment-1"), "3");
    EXPECT_EQ(FileText("data (2).bin"), "5\r\n");
    EXPECT_EQ(FileText("attachment-2"), "old");
    EXPECT_EQ(FileText("attachment-4"), "7\r\n");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(nntp.Body()[3 + static_cast<int>(i)], Note(names[i]));
    Finish();
}

TEST_F(DecodeTest, TemporaryFileNamesInTheFolderAreNeverWrittenThrough)
{
    // Links named like the temporary files of reading and posting, one to a
    // file outside, one dangling: neither is followed.
    const fs::path outside = fs::path(dir.string() + "-outside");
    fs::create_directories(outside);
    WriteFile(outside / "target", "outside");
    fs::create_symlink(outside / "target", "Temp.mme");
    fs::create_symlink(outside / "created", "temp.mim");
    WriteFile("att.bin", RandomBytes(3000, 5));
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + kMultipartHeader + kTextPart + FilePart("a.bin", "base64", Base64Lines("abc"))
              + Wire({"--=_qx--", "."}))
        .Expect("POST")
        .Send("340 send it\r\n")
        .ReadUntilDotLine()
        .Send("240 ok\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(1);
    EXPECT_EQ(FileText("a.bin"), "abc");
    nntp.SetFrom("me");
    nntp.SetPostNewsGroups("local.test");
    nntp.PostAttachments().Add("att.bin");
    nntp.PostArticle();
    EXPECT_EQ(nntp.ReplyNumber(), 240);
    EXPECT_EQ(FileText(outside / "target"), "outside");
    EXPECT_FALSE(fs::exists(outside / "created"));
    EXPECT_TRUE(fs::is_symlink("Temp.mme"));
    EXPECT_TRUE(fs::is_symlink("temp.mim"));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Temp.mme", "a.bin", "att.bin", "temp.mim"}));
    Finish();
    fs::remove_all(outside);
}

TEST_F(DecodeTest, AttachmentFolderIsMadeWhenFirstNeededAndHoldsOnlyTheFiles)
{
    nntp.SetAttachmentFolder("downloads/news");
    EXPECT_EQ(nntp.AttachmentFolder(), "downloads/news");
    Serve(kMultipartHeader + kTextPart + FilePart("a.bin", "base64", Base64Lines("abc"))
          + FilePart("", "", "text\r\n") + Wire({"--=_qx--"}));
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"a.bin", "attachment-1"}));
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files.push_back(fs::relative(e.path(), dir).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"downloads", "downloads/news", "downloads/news/a.bin",
                                               "downloads/news/attachment-1"}));
    EXPECT_EQ(FileText("downloads/news/a.bin"), "abc");
    EXPECT_EQ(FileText("downloads/news/attachment-1"), "text\r\n");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status("downloads/news").permissions()), 0755 & ~mask);
    Finish();
}

TEST_F(DecodeTest, ManyPartsWithoutNamesTakeLinearTime)
{
    // Each generated name used to be searched from attachment-1 again: 5,000
    // parts took over 20 s of processor time.
    constexpr int kParts = 5000;
    std::string parts;
    for (int i = 0; i < kParts; ++i)
        parts += Wire({"--=_qx", "", "x"});
    Serve(kMultipartHeader + kTextPart + parts + Wire({"--=_qx--"}));
    const std::clock_t start = std::clock();
    nntp.RetrieveArticle(1);
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    ASSERT_EQ(nntp.Attachments().Count(), kParts);
    EXPECT_EQ(nntp.Attachments()[kParts - 1], "attachment-" + std::to_string(kParts));
    EXPECT_LT(seconds, 5.0);
    Finish();
}

// A file that cannot be written whole: removed, not listed, its note taken
// out of Body, and the failure raised. Files finished before it stay.
struct FullCase {
    const char* name;
    std::string encoding;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public DecodeTest, public ::testing::WithParamInterface<FullCase> {
protected:
    void ReadAndExpectNothingHalfWritten(const std::string& folder)
    {
        const bool base64 = GetParam().encoding == "base64";
        // Lines of text: random bytes could hold a "." line that ends the
        // article early.
        std::string big;
        for (int i = 0; i < 3000; ++i)
            big += std::string(70, 'a' + i % 26) + "\r\n";
        // The failure leaves the article's end unread: no QUIT.
        Greet().Expect("ARTICLE 1").Send("220 1 <a@test>\r\n" + kMultipartHeader + kTextPart
                                         + FilePart("small.bin", "base64", Base64Lines("small"))
                                         + FilePart("big.bin", GetParam().encoding, base64 ? Base64Lines(big) : big)
                                         + Wire({"--=_qx--", "."}));
        StartAndConnect();
        bool raised = false;
        try {
            nntp.RetrieveArticle(1);
        } catch (const EWriteError&) {
            raised = true;
        } catch (const EInOutError& e) {
            raised = true;
            EXPECT_TRUE(e.ErrorCode == ENOSPC || e.ErrorCode == EFBIG) << e.Message();
        }
        EXPECT_TRUE(raised) << "no write failure";
        EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"small.bin"});
        EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"Hello,", ".one dot", "bye", Note("small.bin")}));
        for (const auto& s : statuses)
            EXPECT_EQ(s.find("big.bin"), std::string::npos) << s;
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"small.bin"});
        EXPECT_EQ(FileText(fs::path(folder) / "small.bin"), "small");
        EXPECT_EQ(tmp->Left(), std::vector<std::string>{});
        EXPECT_FALSE(nntp.Connected()); // the rest of the article is not taken for a reply
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    }
};

TEST_P(FullDiskTest, OnASmallFileSystem)
{
    const std::string full = (dir / "full").string();
    fs::create_directory(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{full};
    nntp.SetAttachmentFolder(full);
    ReadAndExpectNothingHalfWritten(full);
}

TEST_P(FullDiskTest, BeyondTheFileSizeLimit)
{
    // The limit holds for every file of the process, Temp.mme included: a
    // base64 part fails while its text is stored.
    TFileSizeLimit limit(64 * 1024);
    ReadAndExpectNothingHalfWritten(dir.string());
}

INSTANTIATE_TEST_SUITE_P(Parts, FullDiskTest,
                         ::testing::Values(FullCase{"Base64", "base64"}, FullCase{"Other", "7bit"}),
                         [](const auto& info) { return std::string(info.param.name); });

// OnBodyItem: the items Body would keep, handed over in order as soon as
// they are final, so that a reader can print a long article as it comes.

struct HandOverCase {
    const char* name;
    std::string article;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOverTest : public DecodeTest, public ::testing::WithParamInterface<HandOverCase> {
protected:
    // What OnBodyItem got, and how many lines Head had at its first call.
    std::vector<std::string> handed;
    int headAtFirst = -1;

    void Stream()
    {
        nntp.OnBodyItem = [this](std::string_view item) {
            if (handed.empty())
                headAtFirst = nntp.Head().Count();
            handed.emplace_back(item);
        };
    }
};

TEST_P(HandOverTest, ItemsComeAsBodyWouldKeepThem)
{
    const std::string& article = GetParam().article;
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + article + ".\r\n")
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + article + ".\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    // Each reading writes its files into a folder of its own, so that
    // both give the same names.
    fs::create_directory("kept");
    fs::create_directory("streamed");
    nntp.SetAttachmentFolder("kept");
    nntp.RetrieveArticle(1);
    const std::vector<std::string> kept = Items(nntp.Body());
    const std::vector<std::string> keptFiles = Items(nntp.Attachments());
    ASSERT_GT(kept.size(), 1u);
    Stream();
    nntp.SetAttachmentFolder("streamed");
    nntp.RetrieveArticle(1);
    EXPECT_EQ(handed, kept);
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{});
    EXPECT_EQ(headAtFirst, nntp.Head().Count());
    EXPECT_EQ(Items(nntp.Attachments()), keptFiles);
    for (const auto& name : keptFiles)
        EXPECT_EQ(FileText(fs::path("streamed") / name), FileText(fs::path("kept") / name)) << name;
    Finish();
}

std::string YencBlock(const std::string& name, const std::string& data)
{
    std::string out;
    TYencEncoder enc([&](const char* t, std::size_t n) { out.append(t, n); });
    enc.BeginFile(name, data.size());
    enc.Feed(data.data(), data.size());
    enc.Finish();
    return out;
}

const HandOverCase kHandOverCases[] = {
    {"TextAndBase64Parts", kMultipartHeader + kTextPart + FilePart("first.bin", "base64", Base64Lines("first"))
                               + FilePart("second.bin", "base64", Base64Lines(RandomBytes(3000, 3)))
                               + Wire({"--=_qx--"})},
    // The note of a uuencoded part is rewritten when the part ends ("is
    // damaged"): the note handed over is the final one.
    {"DamagedUuencodePartAndAYencBlock",
     kMultipartHeader + Wire({"--=_qx", "Content-Type: text/plain", "", "before"})
         + YencBlock("y.bin", RandomBytes(20000, 4)) + Wire({"after"})
         + FilePart("u.bin", "x-uuencode", Wire({"begin 644 u.bin", "#86)C", "`"})) + Wire({"--=_qx--"})},
    {"PlainText", Wire({"Subject: plain", "", "one", "two", "..three"})},
};

INSTANTIATE_TEST_SUITE_P(Articles, HandOverTest, ::testing::ValuesIn(kHandOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandOverTest, AFailureLeavesWhatWasNotHandedOverInBody)
{
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + kMultipartHeader + kTextPart + FilePart("a.bin", "base64", "QUJD\r\n"))
        .Close();
    StartAndConnect();
    Stream();
    EXPECT_THROW(nntp.RetrieveArticle(1), ESockError);
    // The note of the part cut short stays, as it does without the event.
    EXPECT_EQ(handed, (std::vector<std::string>{"Hello,", ".one dot", "bye"}));
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{Note("a.bin")});
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
