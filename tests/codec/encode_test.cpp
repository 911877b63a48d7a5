/*
 * Checks what TQXUUProcessor::Encode writes for base64 and for uuencode. Most tests go through the
 * Encode helper, which runs one string through a new processor between two memory streams, and
 * compare the result with fixed text, with the output of the base64 program or with a small
 * decoder inside the test. The line kernels in qxcodec are also called directly and compared with
 * each other. TTrickyStream plays a source that reads short or fails and a destination that takes
 * too little, so that errors and partial output can be checked.
 */
#include "base64lines.h"
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/codec/qxuuprocessor.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;

extern char** environ;

namespace {

std::string Encode(const std::string& data, UUMethods method = uuMime)
{
    TQXUUProcessor codec(nullptr);
    codec.SetMethod(method);
    TMemoryStream src, dst;
    src.SetData(data);
    codec.SetDestinationStream(&dst);
    EXPECT_EQ(codec.Encode(src), &dst);
    return dst.Data();
}

// The standard fixes the output of std::mt19937, so the same n and seed give the same bytes in
// each run and a failure can be repeated. Each byte is the low 8 bits of one draw.
std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Runs a program with its output going to a file; no shell is involved.
bool RunTo(const std::vector<std::string>& args, const std::string& outFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer. The other pointers refer
    // to the strings in args, which must outlive the call, and args must not be empty because
    // argv[0] is the program looked up in PATH.
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // pid means something only when rc is 0, so the wait comes second. A program that is missing,
    // killed by a signal or ends with a nonzero code gives false. The wait also means that the
    // output file is complete on return.
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadAll(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A stream that hands out at most FStep bytes per read and can fail after
// FFailAfter bytes, or refuse writes after FWriteLimit bytes.
class TTrickyStream : public TMemoryStream {
public:
    int64_t FStep = 1 << 30;
    int64_t FFailAfter = -1;
    int64_t FWriteLimit = -1;
    int64_t Read(void* buffer, int64_t count) override
    {
        if (FFailAfter >= 0 && Position() >= FFailAfter)
            throw EReadError("Stream read error");
        int64_t n = std::min(count, FStep);
        // Cuts the read off at the failure point: with FFailAfter 100 the reads hand out exactly
        // 100 bytes, and the next one throws, whatever sizes are asked for.
        if (FFailAfter >= 0)
            n = std::min(n, FFailAfter - Position());
        return TMemoryStream::Read(buffer, n);
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        // The limit is measured against the stream's size. A write that crosses it is passed on
        // with a smaller count, and one beyond it with 0; nothing is thrown here, so the caller
        // has to notice the shortfall.
        if (FWriteLimit >= 0)
            count = std::min(count, std::max<int64_t>(0, FWriteLimit - Size()));
        return TMemoryStream::Write(buffer, count);
    }
};

} // namespace

// Empty input gives no line at all, not a bare CR LF. The other inputs step through the endings:
// one byte left over gives two characters and "==", two give three and "=", none gives no padding.
TEST(Encode, Rfc4648VectorsGiveOneCrLfLineEach)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {"foob", "Zm9vYg==\r\n"},
        {"fooba", "Zm9vYmE=\r\n"},
        {"foobar", "Zm9vYmFy\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(Encode, LinesHoldFortyFiveBytesAndOnlyTheLastIsShort)
{
    // All bits set makes each 6-bit value 63, which is "/", and 45 bytes make 15 groups or 60
    // characters. One byte left over splits into 63 and 48, "/w"; two split into 63, 63 and 60,
    // "//8".
    std::string block(45, '\xFF');
    std::string line = std::string(60, '/') + "\r\n";
    std::string expected[] = {"", line, line + "/w==\r\n", line + line, line + line + "//8=\r\n"};
    std::string sources[] = {"", block, block + '\xFF', block + block, block + block + "\xFF\xFF"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Encode(sources[i]), expected[i]) << sources[i].size() << " bytes";
}

// A value v is written as the character v + 32, and 0 as "`". For "a" the length 1 gives "!", and
// its bits 011000 010000 give 24 and 16, so "8" and "0". The missing half of the group is not
// filled up, unlike the "=" of base64.
TEST(Encode, UuencodeHasLengthCharactersUnfilledLastGroupsAndAClosingLine)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "`\r\n"},
        {"a", "!80\r\n`\r\n"},
        {"abc", "#86)C\r\n`\r\n"},
        {"abcd", "$86)C9`\r\n`\r\n"},
        {std::string(45, '\0'), "M" + std::string(60, '`') + "\r\n`\r\n"},
        {std::string(46, '\xFF'), "M" + std::string(60, '_') + "\r\n!_P\r\n`\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.in, uuCode), c.out) << c.in.size() << " bytes";
}

TEST(Encode, MatchesCoreutilsBase64OnRandomData)
{
    // The reference: coreutils' unwrapped output cut into CR LF lines of 60.
    auto dir = std::filesystem::temp_directory_path();
    std::string in = (dir / ("qx-codec-ref-in-" + std::to_string(::getpid()))).string();
    std::string out = (dir / ("qx-codec-ref-out-" + std::to_string(::getpid()))).string();
    for (size_t n : {1u, 44u, 45u, 46u, 1000u, 65536u, 200003u}) {
        std::string data = RandomBytes(n, static_cast<uint32_t>(n));
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child process reads it.
        std::ofstream(in, std::ios::binary).write(data.data(), static_cast<std::streamsize>(n));
        // GTEST_SKIP leaves the test at once, so this branch has to remove both files itself.
        if (!RunTo({"base64", "-w", "0", in}, out)) {
            std::remove(in.c_str());
            std::remove(out.c_str());
            GTEST_SKIP() << "coreutils base64 is not available";
        }
        std::string flat = ReadAll(out), expected;
        for (size_t i = 0; i < flat.size(); i += 60)
            expected += flat.substr(i, 60) + "\r\n";
        EXPECT_EQ(Encode(data), expected) << n << " bytes";
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Encode, UuencodeLinesDecodeBackToTheSource)
{
    // An independent reading of the form: length character, then groups of
    // (character - 32) mod 64, the grave accent standing for 0.
    for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 91u, 100000u}) {
        std::string data = RandomBytes(n, static_cast<uint32_t>(n) + 7);
        std::string text = Encode(data, uuCode), back;
        size_t pos = 0;
        for (;;) {
            size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos);
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            // "M" is 77, and 77 - 32 gives 45 bytes. "`" is 96, and the mask turns 64 into 0,
            // which ends the loop below. For 44 bytes the size check then wants 1 + 56 + 3 = 60
            // characters.
            size_t len = static_cast<size_t>((line[0] - 32) & 63);
            ASSERT_EQ(line.size(), 1 + len / 3 * 4 + (len % 3 ? len % 3 + 1 : 0)) << line;
            if (len == 0)
                break;
            uint32_t acc = 0;
            int bits = 0;
            for (size_t i = 1; i < line.size(); ++i) {
                // Old bits fall off the top of acc, which does no harm: at most 12 are pending,
                // and the cast keeps the low 8 after the shift. Both variables start anew on each
                // line, so the fill bits of a short group are dropped.
                acc = acc << 6 | ((line[i] - 32) & 63);
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    back += static_cast<char>(acc >> bits);
                }
            }
        }
        // Nothing may follow the zero-length line.
        EXPECT_EQ(pos, text.size());
        EXPECT_EQ(back, data) << n << " bytes";
    }
}

TEST(Encode, FastKernelsWriteWhatThePlainLineEncoderWrites)
{
    std::string data = RandomBytes(45 * 300, 3);
    // Puts each byte value at the start of a three-byte group, so no value depends on the random
    // draw. The largest index is 255 * 3 = 765.
    for (int c = 0; c < 256; ++c)
        data[static_cast<size_t>(c) * 3 % data.size()] = static_cast<char>(c);
    auto src = reinterpret_cast<const uint8_t*>(data.data());
    for (bool uu : {false, true}) {
        std::string plain;
        char line[qxcodec::kMaxLine];
        for (size_t b = 0; b < 300; ++b)
            plain.append(line, qxcodec::EncodeLine(src + b * 45, 45, line, qxcodec::Alphabet(uu), uu));
        for (auto kernel : {qxcodec::TKernel::Best, qxcodec::TKernel::Scalar}) {
            std::string fast(300 * qxcodec::kMaxLine, '\0');
            fast.resize(qxcodec::EncodeFullLines(src, 300, fast.data(), uu, kernel));
            EXPECT_EQ(fast, plain) << "uu " << uu << ", kernel " << int(kernel);
        }
    }
}

TEST(Encode, ReadsFromTheSourcePositionAndAppendsAtTheDestinationPosition)
{
    TQXUUProcessor codec(nullptr);
    EXPECT_EQ(codec.Method(), uuMime);
    EXPECT_EQ(codec.FileName(), "Attachment");
    EXPECT_EQ(codec.SourceStream(), nullptr);
    EXPECT_EQ(codec.DestinationStream(), nullptr);
    EXPECT_EQ(codec.InputFile(), "");
    EXPECT_EQ(codec.OutputFile(), "");

    TMemoryStream src, dst, other;
    src.SetData("..foobar");
    dst.SetData("kept\r\n");
    // Without the seek to the end, the encoded text would be written over "kept".
    dst.Seek(0, TSeekOrigin::soEnd);
    codec.SetDestinationStream(&dst);
    // Neither of these reaches the output.
    codec.SetFileName("x.bin");
    codec.SetSourceStream(&other);
    src.SetPosition(2);
    EXPECT_EQ(codec.Encode(src), &dst);
    // Position 5 is the "b" of "bar". The first call has moved the position, so it is set again,
    // and the second result must land right behind the first.
    src.SetPosition(5);
    codec.SetMethod(uuCode); // takes effect at the next call
    codec.Encode(src);
    EXPECT_EQ(dst.Data(), "kept\r\nZm9vYmFy\r\n#8F%R\r\n`\r\n");
    EXPECT_EQ(codec.FileName(), "x.bin");
    EXPECT_EQ(codec.SourceStream(), &other);
    EXPECT_EQ(other.Size(), 0);
}

TEST(Encode, ShortReadsStillGiveFullLines)
{
    std::string data = RandomBytes(1000, 9);
    TTrickyStream src;
    src.SetData(data);
    // 7 does not divide 45, so a block has to be gathered from several reads. Taking each read as
    // a block would give lines of 7 bytes.
    src.FStep = 7;
    TQXUUProcessor codec(nullptr);
    TMemoryStream dst;
    codec.SetDestinationStream(&dst);
    codec.Encode(src);
    EXPECT_EQ(dst.Data(), Encode(data));
}

TEST(Encode, StreamFailuresReachTheCallerAndKeepTheLinesBeforeThem)
{
    std::string data = RandomBytes(500, 11);
    TQXUUProcessor codec(nullptr);

    TTrickyStream failing;
    failing.SetData(data);
    failing.FFailAfter = 100; // two whole blocks and part of a third
    TMemoryStream dst;
    codec.SetDestinationStream(&dst);
    EXPECT_THROW(codec.Encode(failing), EReadError);
    // The 10 bytes already read of the third block are not written: a short line there would look
    // like the end of the data.
    EXPECT_EQ(dst.Data(), Encode(data.substr(0, 90)));

    TMemoryStream src;
    src.SetData(data);
    TTrickyStream full;
    // Less than one line of 62 characters, so the first line cannot be stored whole.
    full.FWriteLimit = 10;
    codec.SetDestinationStream(&full);
    EXPECT_THROW(codec.Encode(src), EWriteError);

    codec.SetDestinationStream(nullptr);
    src.SetPosition(0);
    EXPECT_THROW(codec.Encode(src), EWriteError);
}

TEST(Encode, AFileThatCannotBeReadRaisesInsteadOfEndingAsAnEmptyPart)
{
    // A folder opens as a file stream, but reading it fails. Encode must not
    // take that for the end of an empty file: no lines and, for uuencode, no
    // closing line that would make an empty part look complete.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qx-encode-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directory(folder);
    for (UUMethods method : {uuMime, uuCode}) {
        SCOPED_TRACE(static_cast<int>(method));
        TFileStream source(folder.string(), fmOpenRead);
        TQXUUProcessor codec(nullptr);
        codec.SetMethod(method);
        TMemoryStream dst;
        codec.SetDestinationStream(&dst);
        // Caught by hand rather than with EXPECT_THROW, because the error code is checked too.
        // EISDIR is what reading a folder's descriptor gives.
        try {
            codec.Encode(source);
            ADD_FAILURE() << "Encode raised nothing and wrote " << dst.Size() << " bytes";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, EISDIR) << e.Message();
        }
        EXPECT_EQ(dst.Data(), "");
    }
    std::filesystem::remove(folder);
}
