/*
 * Checks base64 decoding along two paths, through real files with TQXUUProcessor and in memory
 * with FeedDecoder, and measures both against ReferenceDecode. A table of small texts with their
 * expected bytes sets out the line rules and ties the reference itself to them. The wider tests
 * can then lean on the reference alone: odd characters at each position of a line, random texts,
 * and lines far longer than the buffer. The remaining tests cover files: round trips, failures
 * raised as EInOutError, descriptors closed again, and decoding into a file the caller has opened.
 */
#include <qxnntp/platform/exceptions.h>
#include "feeddecoder.h"
#include <qxnntp/codec/qxuuprocessor.h>
#include "referencedecode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

using namespace qx;

using qxcodec::TKernel;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void WriteAll(const std::string& name, const std::string& data)
{
    // The temporary stream is closed at the end of this statement, so the data is in the file
    // before the caller opens it again.
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Counts the process's descriptors through Linux's /proc. The one used for reading the folder is
// counted as well, in every call alike, so only a comparison of two results means anything.
size_t OpenFiles() { return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})); }

// Keeps NULs and other unprintable bytes readable when a comparison fails.
std::string Hex(const std::string& s)
{
    std::string h;
    for (unsigned char c : s)
        h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
    return h;
}

// Every way of running the streaming decoder must give the reference's bytes.
void ExpectAllDecodersAgree(const std::string& text, const std::string& what)
{
    const std::string want = ReferenceDecode(text);
    // Scalar is asked for by name, so it is held to the reference even where Best selects
    // something else.
    for (auto kernel : {TKernel::Best, TKernel::Scalar}) {
        ASSERT_EQ(Hex(FeedDecoder(text, 1 << 20, kernel)), Hex(want)) << what;
        ASSERT_EQ(Hex(FeedDecoder(text, 16, kernel, 5)), Hex(want)) << what << ", small buffer";
        ASSERT_EQ(Hex(FeedDecoder(text, 100, kernel, 77)), Hex(want)) << what << ", pieces";
    }
}

class DecodeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string; the paths are
        // built from the result only after it has succeeded.
        std::string tmpl = (fs::temp_directory_path() / "qx-codec-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        FIn = FDir + "/part.txt";
        FOut = FDir + "/file.bin";
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Decodes text through real files; the output file starts out holding
    // other, longer content, which must be replaced.
    std::string DecodeText(const std::string& text)
    {
        WriteAll(FIn, text);
        WriteAll(FOut, std::string(1000, 'x'));
        TQXUUProcessor codec(nullptr);
        codec.SetInputFile(FIn);
        codec.SetOutputFile(FOut);
        codec.Decode();
        return ReadAll(FOut);
    }

    // Both files lie inside FDir, so removing that folder clears them and whatever else a test
    // puts there.
    std::string FDir, FIn, FOut;
};

} // namespace

// Each row goes through real files, the reference and the streaming decoder. "Zm9v" is "foo" and
// "YmFy" is "bar", so the expected bytes show which groups were read.
TEST_F(DecodeFile, FollowsTheLineRules)
{
    // Two rows need arithmetic. In "Zm*v" the "*" counts as 255: the low bits of m give 0x60 |
    // 0x3F = 0x7F, and v gives 0xC0 | 0x2F = 0xEF. In "Zg==Zm9v" the first pad ends the group
    // after "f", and the next group is "=Zm9" with the pad as zero: values 0, 25, 38, 61 make 01
    // 99 BD. The left-over "v" yields nothing, and the next line is not read.
    struct Case {
        const char* what;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"one line", "Zm9vYmFy\r\n", "foobar"},
        {"last line without a line end", "Zm9v\r\nYmFy", "foobar"},
        {"LF line ends", "Zm9v\nYmFy\n", "foobar"},
        {"CR at the end of the file", "Zm9vYmFy\r", "foobar"},
        {"empty file", "", ""},
        {"padded line ends decoding", "Zm8=\r\nYmFy\r\n", "fo"},
        {"double pad ends decoding", "Zg==\r\nZm9v\r\n", "f"},
        {"boundary line ends decoding before it", "Zm9v\r\n--=_b1\r\nYmFy\r\n", "foo"},
        {"pad in the leading scan", "Zm9v\r\n=Zm9v\r\nYmFy", "foo"},
        {"three pads are not four", "===\r\nZm9v", ""},
        {"short and ==== lines skipped", "\r\nZm\r\nab\r\n====\r\n====Zm9v\r\nZm9v", "foo"},
        {"leading junk skipped", " -\tZm9v\r\n", "foo"},
        {"bytes outside the table are junk", "Zm9v\r\n\x80\xFF" "Zm9v", "foofoo"},
        {"only data character is the last", "   Z\r\nZm9v", "foo"},
        {"lone CR in the leading scan", "\rZm9v\r\nZm9v", ""},
        {"junk between groups skipped", "Zm9v YmFy", "foobar"},
        {"junk inside a group used as it stands", "Zm*vYmFy", "f\x7F\xEF" "bar"},
        {"group on the second-last character", "Zm9vYm", "foob"},
        {"group on the third-last character", "Zm9vYmF", "fooba"},
        {"pad in a cut group", "Zm9vYm=\r\nZm9v", "foob"},
        {"groups go on after a pad", "Zg==Zm9v\r\nZm9v", std::string("f\x01\x99\xBD")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(DecodeText(c.text)), Hex(c.bytes)) << c.what;
        // The reference is checked against the table as well, because later tests have no other
        // measure.
        EXPECT_EQ(Hex(ReferenceDecode(c.text)), Hex(c.bytes)) << c.what << " (reference)";
        ExpectAllDecodersAgree(c.text, c.what);
    }
}

TEST_F(DecodeFile, RoundTripsEveryLengthAndEveryByteValue)
{
    std::mt19937 rng(1);
    std::vector<std::string> sources;
    // Lengths 0 to 200 meet each remainder of division by three, and so each form of padding, many
    // times.
    for (size_t n = 0; n <= 200; ++n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        sources.push_back(s);
    }
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    sources.push_back(all);
    // The same values moved up by one place, which changes their position within a group of three:
    // byte 65 goes from index 65, the last of its group, to index 64, the middle.
    sources.push_back(all.substr(1) + all.substr(0, 1));
    for (const auto& s : sources) {
        TQXUUProcessor codec(nullptr);
        TMemoryStream src, dst;
        src.SetData(s);
        codec.SetDestinationStream(&dst);
        codec.Encode(src);
        codec.SetMethod(uuCode); // decoding reads base64 whatever the method
        EXPECT_EQ(Hex(DecodeText(dst.Data())), Hex(s)) << s.size() << " bytes";
    }
}

TEST(LineDecoder, AnyCharacterAtAnyPositionGivesTheReferenceResult)
{
    // A 64-character line (two whole vectors), its line end, and a next line.
    const std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2";
    const std::string base = line + "\r\nZm9vYmFy\r\n";
    // 64 + 4 positions: the whole line, its CR and LF, and the first two characters of the next
    // line. Overwriting the CR or LF tests a damaged line end.
    for (size_t pos = 0; pos < line.size() + 4; ++pos) {
        for (int c = 0; c < 256; ++c) {
            std::string text = base;
            text[pos] = static_cast<char>(c);
            ExpectAllDecodersAgree(text, "char " + std::to_string(c) + " at " + std::to_string(pos));
        }
    }
}

TEST(LineDecoder, RandomTextsGiveTheReferenceResult)
{
    // Mostly data characters, with every kind of character the rules treat
    // specially mixed in, and lines of every length.
    const std::string special = "=\r\n -\t\x7F\x80*`_";
    std::mt19937 rng(42);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every hundredth round may reach 19999 characters, the others at most 399.
        size_t len = rng() % (round % 100 == 0 ? 20000 : 400);
        // From 2 to 61, so special characters make up anything from about half of the text to one
        // in 61.
        unsigned rate = 2 + rng() % 60;
        for (size_t i = 0; i < len; ++i) {
            if (rng() % rate == 0)
                text += special[rng() % special.size()];
            else
                text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
        }
        ExpectAllDecodersAgree(text, "round " + std::to_string(round));
        // A fatal failure inside the helper returns only from the helper; without this check the
        // remaining rounds would run on.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(DecodeFile, LinesLongerThanTheBufferDecodeExactly)
{
    // Three lines of 3 MB with junk and pads inside; the second one sets the
    // end flag halfway, so decoding stops after it.
    std::mt19937 rng(3);
    std::string text;
    for (int l = 0; l < 3; ++l) {
        for (int i = 0; i < 3000000; ++i)
            text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
        // Counted back from the end of the line, whose CRLF is not yet added. The varying offset
        // lets the space fall between two groups or inside one.
        text[text.size() - 1000000 - rng() % 7] = ' ';
        if (l == 1) // three pads: one of them falls on a group's third or fourth place
            text.replace(text.size() - 1500000, 3, "===");
        text += "\r\n";
    }
    std::string want = ReferenceDecode(text);
    // A full line decodes to about 3000000 * 3 / 4 = 2.25 million bytes. A result between 4 and 5
    // million therefore means two lines: the pads did not cut the second short, and the third was
    // left out.
    EXPECT_GT(want.size(), 4000000u);
    EXPECT_LT(want.size(), 5000000u);
    EXPECT_EQ(DecodeText(text), want);
    EXPECT_EQ(FeedDecoder(text, 4096, TKernel::Best), want);
}

// One codec object goes through all the failures and must still decode at the end.
TEST_F(DecodeFile, FileFailuresRaiseInOutErrorAndCloseBothFiles)
{
    const size_t before = OpenFiles();
    TQXUUProcessor codec(nullptr);
    WriteAll(FIn, "Zm9v\r\n");

    codec.SetInputFile(FDir + "/missing.txt");
    codec.SetOutputFile(FOut);
    EXPECT_THROW(codec.Decode(), EInOutError);
    EXPECT_FALSE(fs::exists(FOut)) << "no output without input";

    codec.SetInputFile(FIn);
    // Here the input can be opened and only the output fails, so the descriptor count shows
    // whether the input was closed again.
    codec.SetOutputFile(FDir + "/no/such/dir/file.bin");
    EXPECT_THROW(codec.Decode(), EInOutError);
    EXPECT_EQ(OpenFiles(), before);

    // Opening the same file for output would empty it before it was read, so the refusal has to
    // come before that.
    codec.SetOutputFile(FIn);
    EXPECT_THROW(codec.Decode(), EInOutError);
    EXPECT_EQ(ReadAll(FIn), "Zm9v\r\n") << "the input must survive";

    // Linux lets a folder be opened for reading; the error comes only with the first read.
    codec.SetInputFile(FDir);
    codec.SetOutputFile(FOut);
    EXPECT_THROW(codec.Decode(), EInOutError) << "a folder cannot be read";

    if (fs::exists("/dev/full")) {
        // Linux's /dev/full opens normally and fails each write with ENOSPC, which tests the
        // writing itself; the check is left out where the device is missing.
        codec.SetInputFile(FIn);
        codec.SetOutputFile("/dev/full");
        try {
            codec.Decode();
            ADD_FAILURE() << "writing to a full device succeeded";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, ENOSPC) << e.Message();
        }
    }

    codec.SetInputFile(FIn);
    codec.SetOutputFile(FOut);
    codec.Decode();
    EXPECT_EQ(ReadAll(FOut), "foo");
    EXPECT_EQ(OpenFiles(), before);
}

// DecodeInto: the caller's open file, written from its position, left open
// for the caller; OutputFile is neither made nor touched.
TEST_F(DecodeFile, DecodeIntoWritesTheHandedOverFileAndLeavesItOpen)
{
    const size_t before = OpenFiles();
    WriteAll(FIn, "Zm9vYmFy\r\n");
    const int fd = ::open(FOut.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Moves the file position to 1, so decoding that started from the beginning would overwrite
    // the "<". The ">" written afterwards shows that the position was left right behind the last
    // decoded byte.
    ASSERT_EQ(::write(fd, "<", 1), 1);
    TQXUUProcessor codec(nullptr);
    codec.SetInputFile(FIn);
    codec.SetOutputFile(FDir + "/unused.bin");
    codec.DecodeInto(fd);
    ASSERT_EQ(::write(fd, ">", 1), 1) << "the file must still be open";
    // Closing succeeds only if the codec has not closed the descriptor itself.
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ReadAll(FOut), "<foobar>");
    EXPECT_FALSE(fs::exists(FDir + "/unused.bin"));
    EXPECT_EQ(OpenFiles(), before);

    // Handing over the input itself is refused before a byte is written.
    const int in = ::open(FIn.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // The descriptor was opened for reading and writing, so the refusal cannot be due to missing
    // write access.
    EXPECT_THROW(codec.DecodeInto(in), EInOutError);
    ::close(in);
    EXPECT_EQ(ReadAll(FIn), "Zm9vYmFy\r\n");
    // The next Decode uses OutputFile again.
    codec.SetOutputFile(FDir + "/second.bin");
    // Neither the descriptor handed over earlier nor the refusal may linger in the codec.
    codec.Decode();
    EXPECT_EQ(ReadAll(FDir + "/second.bin"), "foobar");
}
