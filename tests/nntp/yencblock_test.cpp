// yEnc and uuencoded blocks in an article's text: the file each yields, the
// text around it kept, multi-part yEnc files put together from several
// articles in any order, and damaged or missing parts reported as such.
#include "nntptest.h"
#include "filesizelimit.h"
#include "scopedtmpdir.h"

#include <qxnntp/codec/yencencoder.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Part Part of Total of Data (parts of PartSize bytes), yEnc with CR LF.
std::string YencPart(const std::string& Name, const std::string& Data, uint32_t Part, uint32_t Total,
                     std::size_t PartSize)
{
    std::string out;
    TYencEncoder enc([&](const char* t, std::size_t n) { out.append(t, n); });
    if (Total == 1) {
        enc.BeginFile(Name, Data.size());
        enc.Feed(Data.data(), Data.size());
        enc.Finish();
        return out;
    }
    // The CRC of the whole file, which the last part carries.
    TYencEncoder whole([&](const char*, std::size_t) {});
    whole.BeginFile(Name, Data.size());
    whole.Feed(Data.data(), Data.size());
    whole.Finish();
    enc.SetFileCrc32(whole.PartCrc32());
    const std::size_t offset = (Part - 1) * PartSize;
    const std::size_t size = std::min(PartSize, Data.size() - offset);
    enc.BeginPart(Name, Data.size(), Part, Total, offset, size);
    enc.Feed(Data.data() + offset, size);
    enc.Finish();
    return out;
}

// Replaces the value of Key= on the =yend line with Value.
std::string WithYendValue(std::string Text, const std::string& Key, const std::string& Value)
{
    const std::size_t yend = Text.find("=yend ");
    const std::size_t at = Text.find(" " + Key + "=", yend);
    const std::size_t end = Text.find_first_of(" \r", at + 1);
    return Text.replace(at + Key.size() + 2, end - at - Key.size() - 2, Value);
}

// Classic uuencode: lines of 45 bytes, "`" for a zero, then the "`" line
// (when asked for) and "end".
std::string UUBlock(const std::string& Name, const std::string& Data, bool GraveLine)
{
    auto ch = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
    std::string out = "begin 644 " + Name + "\r\n";
    for (std::size_t i = 0; i < Data.size(); i += 45) {
        const std::size_t n = std::min<std::size_t>(45, Data.size() - i);
        out += ch(static_cast<unsigned>(n));
        for (std::size_t k = 0; k < n; k += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (std::size_t j = 0; j < 3 && k + j < n; ++j)
                b[j] = static_cast<unsigned char>(Data[i + k + j]);
            out += ch(b[0] >> 2);
            out += ch(((b[0] & 3) << 4) | (b[1] >> 4));
            out += ch(((b[1] & 15) << 2) | (b[2] >> 6));
            out += ch(b[2] & 63);
        }
        out += "\r\n";
    }
    if (GraveLine)
        out += "`\r\n";
    return out + "end\r\n";
}

// Dot-stuffing as a server does it.
std::string Stuffed(const std::string& Text)
{
    std::string out;
    std::size_t start = 0;
    while (start < Text.size()) {
        if (Text[start] == '.')
            out += '.';
        const std::size_t lf = Text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? Text.size() : lf + 1;
        out.append(Text, start, end - start);
        start = end;
    }
    return out;
}

const std::string kHeader = "From: Ann\r\nSubject: Files\r\n\r\n";

class YencBlockTest : public NntpTest {
protected:
    YencBlockTest()
    {
        static std::atomic<int> counter{0};
        old = fs::current_path();
        dir = fs::temp_directory_path()
              / ("qxnntp-yblock-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        tmp.emplace();
    }
    ~YencBlockTest() override
    {
        fs::current_path(old);
        fs::remove_all(dir);
    }

    // Serves the articles as numbers 1, 2, ..., each read in turn by Check.
    void Serve(const std::vector<std::string>& Articles)
    {
        Greet();
        for (std::size_t i = 0; i < Articles.size(); ++i)
            peer.Expect("ARTICLE " + std::to_string(i + 1))
                .Send("220 " + std::to_string(i + 1) + " <a" + std::to_string(i) + "@test>\r\n"
                      + Stuffed(Articles[i]) + ".\r\n");
        peer.Expect("QUIT").Send("205 bye\r\n");
        StartAndConnect();
    }
    void Finish()
    {
        nntp.Disconnect();
        EXPECT_EQ(nntp.TransactionReply(), "205 bye\r\n");
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    }
    static std::string FileText(const std::string& Name)
    {
        std::ifstream in(Name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string Note(const std::string& Text) { return "\r\n" + Text; }

    fs::path old, dir;
    std::optional<TScopedTmpDir> tmp;
};

TEST_F(YencBlockTest, SinglePartYencAndTextAroundIt)
{
    const std::string data = RandomBytes(20000, 1);
    Serve({kHeader + "Hello,\r\n.here it is:\r\n" + YencPart("dir/pic.bin", data, 1, 1, 0) + "bye\r\n"});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"Hello,", ".here it is:", Note("File \"pic.bin\" extracted (yEnc)"), "bye"}));
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"pic.bin"});
    EXPECT_TRUE(nntp.DamagedAttachments().Count() == 0);
    EXPECT_EQ(FileText("pic.bin"), data);
    Finish();
}

TEST_F(YencBlockTest, PartsOutOfOrderBuildTheFile)
{
    const std::string data = RandomBytes(10000, 2);
    auto part = [&](uint32_t p) { return kHeader + "part " + std::to_string(p) + "\r\n" + YencPart("f.bin", data, p, 3, 4000); };
    Serve({part(3), part(1), part(2)});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"part 3",
                                        Note("File \"f.bin\" is incomplete: part 3 of 3 written (yEnc), 1 of 3 parts so far")}));
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    nntp.RetrieveArticle(2);
    EXPECT_EQ(Items(nntp.IncompleteAttachments()), std::vector<std::string>{"f.bin: 2 of 3 parts"});
    nntp.RetrieveArticle(3);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"part 2", Note("File \"f.bin\" extracted (yEnc, 3 parts)")}));
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(nntp.IncompleteAttachments().Count(), 0);
    EXPECT_EQ(nntp.DamagedAttachments().Count(), 0);
    EXPECT_EQ(FileText("f.bin"), data);
    Finish();
}

TEST_F(YencBlockTest, MissingPartLeavesTheFileIncompleteAndUnchecked)
{
    const std::string data = RandomBytes(10000, 3);
    // The last part's file CRC is wrong too: were the whole file checked
    // with a part missing, it would be reported damaged.
    Serve({kHeader + YencPart("f.bin", data, 1, 3, 4000),
           kHeader + WithYendValue(YencPart("f.bin", data, 3, 3, 4000), "crc32", "00000000")});
    nntp.RetrieveArticle(1);
    nntp.RetrieveArticle(2);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{Note("File \"f.bin\" is incomplete: part 3 of 3 written (yEnc), 2 of 3 parts so far")}));
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(nntp.DamagedAttachments().Count(), 0);
    EXPECT_EQ(Items(nntp.IncompleteAttachments()), std::vector<std::string>{"f.bin: 2 of 3 parts"});
    const std::string file = FileText("f.bin");
    ASSERT_EQ(file.size(), data.size()); // part 3 at its place, part 2 a hole
    EXPECT_EQ(file.substr(0, 4000), data.substr(0, 4000));
    EXPECT_EQ(file.substr(8000), data.substr(8000));
    Finish();
}

struct DamageCase {
    const char* Label;
    std::string Article; // the article's body
    std::string Bytes;   // what the file holds
    std::string Reason;  // the start of the reason given
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.Label;
}

class YencDamageTest : public YencBlockTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(YencDamageTest, FileIsKeptButReportedDamaged)
{
    const DamageCase& c = GetParam();
    Serve({kHeader + "before\r\n" + c.Article});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    ASSERT_EQ(nntp.DamagedAttachments().Count(), 1);
    const std::string damaged = nntp.DamagedAttachments()[0];
    EXPECT_EQ(damaged.rfind("f.bin: " + c.Reason, 0), 0u) << damaged;
    ASSERT_EQ(nntp.Body().Count(), 2);
    EXPECT_EQ(nntp.Body()[0], "before");
    EXPECT_EQ(nntp.Body()[1], Note("File \"f.bin\" is damaged: " + damaged.substr(7)));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "File \"f.bin\" is damaged: " + damaged.substr(7)),
              statuses.end());
    EXPECT_EQ(FileText("f.bin"), c.Bytes);
    Finish();
}

const std::string kData = RandomBytes(3000, 4);
const std::string kSingle = YencPart("f.bin", kData, 1, 1, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, YencDamageTest,
    ::testing::Values(
        DamageCase{"BadCrc", WithYendValue(kSingle, "crc32", "12345678"), kData, "CRC-32 of the file is"},
        DamageCase{"WrongSize", WithYendValue(kSingle, "size", "2999"), kData, "3000 bytes decoded where =yend"},
        // Cut before =yend: the article ends in the data.
        DamageCase{"Truncated", kSingle.substr(0, kSingle.find("=yend")), kData, "no =yend line"},
        DamageCase{"UUWithoutEnd", [] {
                       std::string uu = UUBlock("f.bin", kData, true);
                       return uu.substr(0, uu.find("`\r\nend"));
                   }(), kData, "no end line"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(YencBlockTest, DamagedPartMakesTheWholeFileDamaged)
{
    const std::string data = RandomBytes(10000, 5);
    const std::string bad = WithYendValue(YencPart("f.bin", data, 2, 3, 4000), "pcrc32", "deadbeef");
    Serve({kHeader + YencPart("f.bin", data, 1, 3, 4000), kHeader + bad, kHeader + YencPart("f.bin", data, 3, 3, 4000)});
    nntp.RetrieveArticle(1);
    nntp.RetrieveArticle(2);
    ASSERT_EQ(nntp.DamagedAttachments().Count(), 1);
    EXPECT_EQ(nntp.DamagedAttachments()[0].rfind("f.bin: part 2: CRC-32 of the part is", 0), 0u)
        << nntp.DamagedAttachments()[0];
    nntp.RetrieveArticle(3);
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    ASSERT_EQ(nntp.DamagedAttachments().Count(), 1);
    EXPECT_EQ(nntp.DamagedAttachments()[0].rfind("f.bin: part 2: CRC-32 of the part is", 0), 0u);
    EXPECT_EQ(nntp.IncompleteAttachments().Count(), 0);
    EXPECT_EQ(FileText("f.bin"), data); // the bytes are kept, only the label was wrong
    Finish();
}

TEST_F(YencBlockTest, UUBlocksWithAndWithoutTheGraveLine)
{
    const std::string a = RandomBytes(1000, 6), b = RandomBytes(90, 7);
    Serve({kHeader + "one\r\n" + UUBlock("a.bin", a, true) + "two\r\n" + UUBlock("c:\\x\\b.bin", b, false)
           + "three\r\n"});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"one", Note("File \"a.bin\" extracted (uuencode)"), "two",
                                        Note("File \"b.bin\" extracted (uuencode)"), "three"}));
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(FileText("a.bin"), a);
    EXPECT_EQ(FileText("b.bin"), b);
    Finish();
}

TEST_F(YencBlockTest, BlocksInAMimeTextPartAndAnXUuencodePart)
{
    const std::string a = RandomBytes(5000, 8), b = RandomBytes(700, 9);
    Serve({"From: Ann\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
           "--=_b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nsee:\r\n"
           + YencPart("a.bin", a, 1, 1, 0) + "end of text\r\n"
           + "--=_b\r\nContent-Type: application/octet-stream; name=\"b.bin\"\r\n"
             "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
           + UUBlock("b.bin", b, true) + "--=_b--\r\n"});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"see:", Note("File \"a.bin\" extracted (yEnc)"), "end of text",
                                        Note("File \"b.bin\" extracted (uuencode)")}));
    EXPECT_EQ(Items(nntp.Attachments()), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(FileText("a.bin"), a);
    EXPECT_EQ(FileText("b.bin"), b);
    Finish();
}

// The bytes of yEnc data lines (no line ends), as a decoder must give them:
// "=" escapes the next character, and a "=" that ends a line is dropped.
std::string YencDecoded(const std::vector<std::string>& Lines)
{
    std::string out;
    for (const std::string& line : Lines)
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=')
                out += static_cast<char>(line[i] - 42);
            else if (i + 1 < line.size())
                out += static_cast<char>(line[++i] - 42 - 64);
        }
    return out;
}

TEST_F(YencBlockTest, DataLinesThatLookLikeOtherLinesAreData)
{
    // Lines that begin as a uuencoded block's begin line would, but are
    // none, an empty line and a line that ends in a lone "=", amid plain
    // data lines that come in runs: all of them are the file's bytes.
    std::vector<std::string> lines;
    const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,-/:;<>?@[]^_{|}~";
    for (int i = 0; i < 300; ++i)
        lines.push_back(plain.substr(static_cast<std::size_t>(i) % 7));
    const std::vector<std::string> odd = {"begin 644 ", "begin 644", "begin 64 x", "begin 64444 x", "b",
                                          "", "abc=", "x=}y", "\tbegin 644 x"};
    lines.insert(lines.begin() + 150, odd.begin(), odd.end());
    const std::string data = YencDecoded(lines);
    std::string block = "=ybegin line=128 size=" + std::to_string(data.size()) + " name=odd.bin\r\n";
    for (const std::string& line : lines)
        block += line + "\r\n";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    block += "=yend size=" + std::to_string(data.size()) + " crc32=" + crc + "\r\n";
    Serve({kHeader + "before\r\n" + block + "after\r\n"});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"before", Note("File \"odd.bin\" extracted (yEnc)"), "after"}));
    EXPECT_EQ(FileText("odd.bin"), data);
    Finish();
}

TEST_F(YencBlockTest, LinesThatEndTheDataAreFoundAtEveryOffset)
{
    // An =yend line, and a begin line that cuts a part short, end the data
    // wherever in a run of lines they stand (a scan of many bytes at a
    // time must miss none).
    constexpr int kOffsets = 40;
    const std::string uu = RandomBytes(100, 24);
    std::vector<std::string> articles;
    std::vector<std::vector<std::string>> bodies;
    std::vector<std::string> datas;
    for (int pad = 0; pad < kOffsets; ++pad) {
        const std::vector<std::string> lines = {std::string(static_cast<std::size_t>(pad) + 1, 'x'),
                                                std::string(37, 'y'), std::string(37, 'z')};
        const std::string data = YencDecoded(lines);
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx",
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const std::string n = std::to_string(pad);
        std::string text = "=ybegin line=128 size=" + std::to_string(data.size()) + " name=a" + n + ".bin\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        text += "=yend size=" + std::to_string(data.size()) + " crc32=" + crc + "\r\nafter\r\n";
        text += "=ybegin line=128 size=99999 name=b" + n + ".bin\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        articles.push_back(kHeader + text + UUBlock("u" + n + ".bin", uu, true) + "end\r\n");
        const std::string why = "no =yend line: the part is cut short after " + std::to_string(data.size()) + " bytes";
        bodies.push_back({Note("File \"a" + n + ".bin\" extracted (yEnc)"), "after",
                          Note("File \"b" + n + ".bin\" is damaged: " + why),
                          Note("File \"u" + n + ".bin\" extracted (uuencode)"), "end"});
        datas.push_back(data);
    }
    Serve(articles);
    for (int pad = 0; pad < kOffsets; ++pad) {
        SCOPED_TRACE(pad);
        nntp.RetrieveArticle(pad + 1);
        EXPECT_EQ(Items(nntp.Body()), bodies[static_cast<std::size_t>(pad)]);
        EXPECT_EQ(FileText("a" + std::to_string(pad) + ".bin"), datas[static_cast<std::size_t>(pad)]);
        EXPECT_EQ(FileText("u" + std::to_string(pad) + ".bin"), uu);
    }
    Finish();
}

TEST_F(YencBlockTest, ABeginLineAmidTheDataEndsTheBlock)
{
    // A uuencoded block that begins among the data lines cuts the yEnc
    // part short there; what came before it is kept, reported damaged.
    std::vector<std::string> lines(200, "abcdefghijklmnopqrstuvwxyz0123456789");
    const std::string data = YencDecoded(lines), uu = RandomBytes(500, 12);
    std::string block = "=ybegin line=128 size=99999 name=y.bin\r\n";
    for (const std::string& line : lines)
        block += line + "\r\n";
    Serve({kHeader + block + UUBlock("u.bin", uu, true) + "after\r\n"});
    nntp.RetrieveArticle(1);
    const std::string why = "no =yend line: the part is cut short after " + std::to_string(data.size()) + " bytes";
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{Note("File \"y.bin\" is damaged: " + why),
                                        Note("File \"u.bin\" extracted (uuencode)"), "after"}));
    EXPECT_EQ(Items(nntp.DamagedAttachments()), std::vector<std::string>{"y.bin: " + why});
    EXPECT_EQ(FileText("y.bin"), data);
    EXPECT_EQ(FileText("u.bin"), uu);
    Finish();
}

TEST_F(YencBlockTest, ExistingFileIsNeverWrittenInto)
{
    // A later run's part of a file that exists starts a free variant.
    std::ofstream("f.bin") << "mine";
    const std::string data = RandomBytes(8000, 10);
    Serve({kHeader + YencPart("f.bin", data, 2, 2, 4000), kHeader + YencPart("f.bin", data, 1, 2, 4000)});
    nntp.RetrieveArticle(1);
    nntp.RetrieveArticle(2);
    EXPECT_EQ(FileText("f.bin"), "mine");
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"f (1).bin"});
    EXPECT_EQ(FileText("f (1).bin"), data);
    Finish();
}

TEST_F(YencBlockTest, OnlyTheNewestMultiPartFilesAreHeldOpen)
{
    // Part 1 of 2 of 65 files: the one begun first is let go, and its
    // second part starts a file of its own rather than reopening it.
    const std::string data = RandomBytes(200, 11);
    std::vector<std::string> articles;
    for (int i = 0; i < 65; ++i)
        articles.push_back(kHeader + YencPart(std::string("f").append(std::to_string(i)).append(".bin"), data, 1, 2, 100));
    articles.push_back(kHeader + YencPart("f0.bin", data, 2, 2, 100));
    articles.push_back(kHeader + YencPart("f64.bin", data, 2, 2, 100));
    Serve(articles);
    for (int i = 1; i <= 65; ++i)
        nntp.RetrieveArticle(i);
    EXPECT_EQ(nntp.IncompleteAttachments().Count(), 64);
    nntp.RetrieveArticle(66);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{
                  Note("File \"f0 (1).bin\" is incomplete: part 2 of 2 written (yEnc), 1 of 2 parts so far")}));
    EXPECT_EQ(FileText("f0.bin").size(), 100u);
    nntp.RetrieveArticle(67);
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"f64.bin"});
    EXPECT_EQ(FileText("f64.bin"), data);
    Finish();
}

// Parts of a megabyte and more are decoded on a thread of their own while
// the article is read on; what the user sees must be what a small part
// gives.
constexpr std::size_t kLarge = std::size_t(3) << 20;

TEST_F(YencBlockTest, LargePartsWithKeywordLinesWhereverTheyStand)
{
    const std::string data = RandomBytes(kLarge, 20);
    const std::string whole = YencPart("big.bin", data, 1, 1, 0);
    // A part whose =ypart comes amid its data: its first bytes found no
    // place, so it has none, as for a small part.
    std::string late = YencPart("late.bin", data, 1, 2, kLarge / 2);
    const std::size_t ypart = late.find("=ypart ");
    const std::string ypartLine = late.substr(ypart, late.find('\n', ypart) + 1 - ypart);
    late.erase(ypart, ypartLine.size());
    const std::size_t mid = late.find('\n', late.size() / 2) + 1;
    late.insert(mid, ypartLine);
    // A part cut short by the next =ybegin, which is read on as its own.
    const std::string cut = whole.substr(0, whole.find("=yend"));
    // A wrong CRC: the one computed beside the writes is the one checked.
    const std::string wrongCrc = WithYendValue(whole, "crc32", "00000000");
    Serve({kHeader + "Hello,\r\n" + whole + "between\r\n" + late + "bye\r\n", kHeader + cut + whole,
           kHeader + wrongCrc});
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{"Hello,", Note("File \"big.bin\" extracted (yEnc)"), "between",
                                        Note("File \"late.bin\" is damaged: part 1: its =ypart line came after its data"), "bye"}));
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(FileText("big.bin"), data);
    EXPECT_FALSE(fs::exists("late.bin"));
    nntp.RetrieveArticle(2);
    const std::string why = "no =yend line: the part is cut short after " + std::to_string(kLarge) + " bytes";
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{Note("File \"big (1).bin\" is damaged: " + why),
                                                            Note("File \"big (2).bin\" extracted (yEnc)")}));
    EXPECT_EQ(Items(nntp.DamagedAttachments()), std::vector<std::string>{"big (1).bin: " + why});
    EXPECT_EQ(FileText("big (1).bin"), data);
    EXPECT_EQ(FileText("big (2).bin"), data);
    nntp.RetrieveArticle(3);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string bad = std::string("CRC-32 of the file is ") + crc + ", crc32 says 00000000";
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{Note("File \"big (3).bin\" is damaged: " + bad)});
    EXPECT_EQ(FileText("big (3).bin"), data);
    Finish();
}

TEST_F(YencBlockTest, LargePartsOutOfOrderBuildTheFile)
{
    const std::string data = RandomBytes(kLarge + 1000, 21);
    const std::size_t partSize = kLarge / 2;
    auto part = [&](uint32_t p) { return kHeader + YencPart("f.bin", data, p, 3, partSize); };
    Serve({part(2), part(3), part(1)});
    nntp.RetrieveArticle(1);
    nntp.RetrieveArticle(2);
    EXPECT_EQ(Items(nntp.Body()),
              (std::vector<std::string>{Note("File \"f.bin\" is incomplete: part 3 of 3 written (yEnc), 2 of 3 parts so far")}));
    nntp.RetrieveArticle(3);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{Note("File \"f.bin\" extracted (yEnc, 3 parts)")}));
    EXPECT_EQ(nntp.DamagedAttachments().Count(), 0);
    EXPECT_EQ(FileText("f.bin"), data);
    Finish();
}

// A large part whose file cannot be written: the failure comes from the
// thread that writes it, and is raised as when the reading wrote it itself.
struct FailedWriteCase {
    const char* name;
    uint32_t part, total; // 1 of 1: a file of its own
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class LargePartWriteTest : public YencBlockTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(LargePartWriteTest, FailsAndLeavesNoFile)
{
    const std::string data = RandomBytes(kLarge, 22);
    Greet().Expect("ARTICLE 1").Send("220 1 <a@test>\r\n" + Stuffed(kHeader + "Hello,\r\n"
                                     + YencPart("f.bin", data, GetParam().part, GetParam().total, kLarge / 2)
                                     + "bye\r\n") + ".\r\n");
    StartAndConnect();
    {
        TFileSizeLimit limit(64 * 1024);
        EXPECT_THROW(nntp.RetrieveArticle(1), EWriteError);
    }
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"Hello,"});
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(nntp.IncompleteAttachments().Count(), 0);
    EXPECT_FALSE(fs::exists("f.bin"));
    EXPECT_EQ(tmp->Left(), std::vector<std::string>{});
    // The rest of the article is not taken for a reply. (Whether the
    // server could send all of it before the close depends on the socket
    // buffers, so its side is not checked.)
    EXPECT_FALSE(nntp.Connected());
}

INSTANTIATE_TEST_SUITE_P(Parts, LargePartWriteTest,
                         ::testing::Values(FailedWriteCase{"FileOfItsOwn", 1, 1}, FailedWriteCase{"FirstOfTwoParts", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An abort amid a large part, while its data may still wait to be decoded:
// the reading ends at once and the part's file goes.
struct AbortCase {
    const char* name;
    bool pauseMidway; // else the server falls silent once all is sent
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class LargePartAbortTest : public YencBlockTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(LargePartAbortTest, LeavesNoFile)
{
    nntp.SetTimeOut(0); // only the abort can end the wait
    const std::string data = RandomBytes(kLarge, 23);
    const std::string part = YencPart("f.bin", data, 1, 2, kLarge / 2);
    const std::string text = Stuffed(kHeader + part.substr(0, part.find("=yend")));
    const std::size_t half = text.find('\n', text.size() / 2) + 1;
    Greet().Expect("ARTICLE 1");
    if (GetParam().pauseMidway)
        peer.Send("220 1 <a@test>\r\n" + text.substr(0, half)).Pause(std::chrono::seconds(5)).Send(text.substr(half));
    else
        peer.Send("220 1 <a@test>\r\n" + text);
    peer.Silent();
    StartAndConnect();
    During(300, [this] { nntp.Abort(); });
    EXPECT_THROW(nntp.RetrieveArticle(1), ESockError);
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(nntp.IncompleteAttachments().Count(), 0);
    EXPECT_FALSE(fs::exists("f.bin"));
    EXPECT_EQ(tmp->Left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(When, LargePartAbortTest,
                         ::testing::Values(AbortCase{"Midway", true}, AbortCase{"OnceSilent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
