/*
 * Checks file streams, memory streams and text files against real files in the temporary
 * directory. A memory stream serves as the model for a file stream: both get the same operations
 * and must agree on results, position and content. Other tests pin down which exception a failed
 * open or read raises, and how a text file is cut into lines. The tests create their own files,
 * close them by leaving a block or calling Close before reopening them, and remove them at the
 * end.
 */
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/stream.h>
#include <qxnntp/platform/textfile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

using namespace qx;

namespace {
// The process id keeps test processes running at the same time apart, and the tag does so for
// names within one process.
std::string TempName(const char* tag)
{
    return (std::filesystem::temp_directory_path() / (std::string("qx-") + tag + "-" + std::to_string(::getpid()))).string();
}
} // namespace

TEST(FileStream, MixedReadsWritesAndSeeksMatchAMemoryStream)
{
    // Random operations on a file and on memory must leave the same bytes.
    std::string name = TempName("fs");
    // The fixed seed repeats the same sequence on each run, so the step number printed on a
    // mismatch can be reached again.
    std::mt19937 rng(7);
    TMemoryStream mem;
    {
        // The inner block destroys f before the file is reopened below, so the final comparison
        // sees what reached the disk.
        TFileStream f(name, fmCreate);
        for (int step = 0; step < 3000; ++step) {
            int op = rng() % 3;
            if (op == 0) {
                std::string data(rng() % (step % 50 == 0 ? 200000 : 300), char('a' + rng() % 26));
                EXPECT_EQ(f.Write(data.data(), static_cast<int64_t>(data.size())), mem.Write(data.data(), static_cast<int64_t>(data.size())));
            } else if (op == 1) {
                // Both buffers start zero-filled, so comparing them whole also covers the bytes
                // behind a short read.
                std::string a(rng() % 100000, 0), b(a.size(), 0);
                ASSERT_EQ(f.Read(a.data(), static_cast<int64_t>(a.size())), mem.Read(b.data(), static_cast<int64_t>(b.size())));
                ASSERT_EQ(a, b);
            } else {
                // The target lies from 0 to Size - 1; an empty stream uses 0, since a modulo by
                // zero is undefined.
                int64_t pos = mem.Size() ? static_cast<int64_t>(rng() % mem.Size()) : 0;
                f.SetPosition(pos);
                mem.SetPosition(pos);
            }
            ASSERT_EQ(f.Position(), mem.Position()) << step;
        }
        EXPECT_EQ(f.Size(), mem.Size());
    }
    TFileStream back(name, fmOpenRead);
    std::string all(static_cast<size_t>(back.Size()), 0);
    back.ReadBuffer(all.data(), static_cast<int64_t>(all.size()));
    EXPECT_EQ(all, mem.Data());
    std::remove(name.c_str());
}

TEST(FileStream, OpenFailuresNameTheFile)
{
    try {
        TFileStream f("/nonexistent-dir/x", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("Cannot open file \"/nonexistent-dir/x\""), std::string::npos);
    }
    EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
    TMemoryStream m;
    char c;
    // ReadBuffer demands the full count: one byte wanted from an empty stream raises EReadError,
    // where Read would report a short count.
    EXPECT_THROW(m.ReadBuffer(&c, 1), EReadError);
}

TEST(FileStream, AFailedReadRaisesWithTheSystemsReasonAndIsNotTheEnd)
{
    // A folder opens for reading, but every read of it fails; a file opened
    // for writing only cannot be read either. Neither may pass for an empty
    // file, whichever way it is read.
    const std::string folder = TempName("fs-dir");
    const std::string writeOnly = TempName("fs-wo");
    std::filesystem::create_directory(folder);
    {
        TFileStream make(writeOnly, fmCreate);
        make.WriteString("data");
    }
    struct Case {
        std::string name;
        unsigned mode;
        int error;
    } cases[] = {
        {folder, fmOpenRead, EISDIR},
        {writeOnly, fmOpenWrite, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "I/O error " + std::to_string(c.error) + ": " + std::strerror(c.error);
        TFileStream f(c.name, c.mode);
        char buf[100];
        try {
            f.Read(buf, 1);
            // ADD_FAILURE lets the test go on to the other reads and the cleanup, whereas FAIL
            // would return from it.
            ADD_FAILURE() << "Read raised nothing";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, c.error);
            EXPECT_EQ(e.Message(), text);
        }
        // A read larger than the stream's buffer goes another way.
        std::vector<char> big(1 << 17);
        EXPECT_THROW(f.Read(big.data(), static_cast<int64_t>(big.size())), EInOutError);
        EXPECT_THROW(f.ReadBuffer(buf, sizeof buf), EInOutError);
        TMemoryStream copy;
        EXPECT_THROW(copy.CopyFrom(f, 1), EInOutError);
        // Four failed reads, direct and through ReadBuffer and CopyFrom, must not have moved the
        // position.
        EXPECT_EQ(f.Position(), 0);
    }

    // The end of a readable file is still 0 bytes, not a failure.
    TFileStream r(writeOnly, fmOpenRead);
    char buf[10];
    // The file holds the four bytes of "data", so asking for ten gives 4, and the next read gives
    // 0.
    EXPECT_EQ(r.Read(buf, sizeof buf), 4);
    EXPECT_EQ(r.Read(buf, sizeof buf), 0);
    std::filesystem::remove(folder);
    std::remove(writeOnly.c_str());
}

TEST(TextFile, LinesLoseLfAndCrLfButKeepALoneCr)
{
    std::string name = TempName("tf");
    std::string longLine(200000, 'x');
    {
        TTextWriter w(name);
        w.WriteLn("one");
        // One Write carries two line ends, and the lone CR between them must stay inside
        // "three\rfour".
        w.Write("two\nthree\rfour\n");
        w.WriteLn(longLine);
        // The last line has no line end, yet ReadLn must still deliver it before returning false.
        w.Write("last");
        w.Close();
    }
    TTextFile t(name);
    std::vector<std::string> lines;
    std::string line;
    while (t.ReadLn(line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\rfour", longLine, "last"}));
    EXPECT_TRUE(t.Eof());
    std::remove(name.c_str());
    EXPECT_THROW(TTextFile("/nonexistent-dir/y"), EInOutError);
}
