/*
 * Checks TNewsrc, which parses newsrc text, answers and edits the read ranges and subscriptions of
 * its groups, and writes the text back. The first tests work on strings alone: Parse, some edits,
 * then Text compared as a whole, so that a change to an unrelated line shows up. The NewsrcFile
 * tests go through Load and Save in a folder made for each test, and two of them call
 * ReplaceFileAtomically with a write function of their own. Two rules run through them: lines that
 * were not edited keep their bytes, and a failed save leaves the old file and its backup alone.
 */
#include <qxnntp/reader/newsrc.h>

#include <qxnntp/platform/exceptions.h>

#include "atomicfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qx;
namespace fs = std::filesystem;

namespace {

// A file as other readers leave it: spaces after the mark or none, an
// option line, a comment, a blank line, trailing commas, "0" entries,
// ranges in reverse order and overlapping, a malformed line, CR LF on one
// line, and no line end after the last one.
const std::string OtherReaders =
    "options -n all !alt.binaries.*\n"
    "comp.lang.c: 1-20,25,30-31\n"
    "comp.lang.c++:1-5\n"
    "# a comment\n"
    "\n"
    "alt.test! 1-3,\n"
    "news.answers: 0\n"
    "misc.test: 30-31,25,20-1\n"
    "rec.arts: 1-10,5-15\n"
    "this is: not a group line\n"
    "sci.math: 1-x\n"
    "dos.group: 1-2\r\n"
    "comp.lang.c: 1-999\n"
    "last.group:";

TEST(Newsrc, UntouchedFileRoundTripsByteForByte)
{
    // The texts differ in how they end: without a line end, with one, empty, blank lines only, and
    // a last group line cut off after its list. A Text() that tidied line ends, trailing commas or
    // overlapping ranges would fail here.
    for (const std::string& text : {OtherReaders, OtherReaders + "\n", std::string(), std::string("\n\n"),
                                    std::string("a: 1\nb! 2")}) {
        EXPECT_EQ(TNewsrc::Parse(text).Text(), text);
    }
}

TEST(Newsrc, ReadsGroupsAndMarks)
{
    const TNewsrc rc = TNewsrc::Parse(OtherReaders);
    // Groups come in file order and once each. The second comp.lang.c line adds no entry, and the
    // lines that cannot be parsed add none either.
    EXPECT_EQ(rc.Groups(), (std::vector<std::string>{"comp.lang.c", "comp.lang.c++", "alt.test", "news.answers",
                                                     "misc.test", "rec.arts", "dos.group", "last.group"}));
    EXPECT_TRUE(rc.IsSubscribed("comp.lang.c"));
    EXPECT_TRUE(rc.IsSubscribed("comp.lang.c++"));
    EXPECT_FALSE(rc.IsSubscribed("alt.test"));
    EXPECT_FALSE(rc.HasGroup("sci.math")); // its list is broken: kept, not used
    EXPECT_FALSE(rc.HasGroup("this is"));
    EXPECT_FALSE(rc.HasGroup("options -n all !alt.binaries.*"));

    // The numbers sit on both sides of a range's end. In misc.test the reversed 20-1 counts as
    // 1-20, so 20 is read and 21 is not; in rec.arts 1-10 and 5-15 overlap, so reading ends at 15.
    struct { const char* Group; int64_t Number; bool Read; } table[] = {
        {"comp.lang.c", 20, true}, {"comp.lang.c", 21, false}, {"comp.lang.c", 25, true},
        {"comp.lang.c", 31, true}, {"comp.lang.c", 32, false},
        {"comp.lang.c", 500, false}, // the second line of the group does not count
        {"alt.test", 3, true}, {"alt.test", 4, false},
        {"news.answers", 1, false},
        {"misc.test", 1, true}, {"misc.test", 20, true}, {"misc.test", 21, false}, {"misc.test", 31, true},
        {"rec.arts", 15, true}, {"rec.arts", 16, false},
        {"dos.group", 2, true},
        {"last.group", 1, false}, {"no.such.group", 1, false},
    };
    for (const auto& row : table)
        EXPECT_EQ(rc.IsRead(row.Group, row.Number), row.Read) << row.Group << " " << row.Number;
}

TEST(Newsrc, UpdateRewritesOnlyTheChangedLines)
{
    TNewsrc rc = TNewsrc::Parse(OtherReaders);
    rc.MarkRead("misc.test", 21, 24);     // joins 1-20, 25 into 1-25
    // Taking 3 out of the merged range 1-15 splits it into 1-2 and 4-15.
    rc.MarkUnread("rec.arts", 3, 3);
    rc.Unsubscribe("comp.lang.c++");
    // The new mark forces this line to be rewritten, which also drops its trailing comma:
    // "alt.test! 1-3," becomes "alt.test: 1-3".
    rc.Subscribe("alt.test");
    rc.Subscribe("comp.lang.c");          // already subscribed: untouched
    EXPECT_TRUE(rc.AddGroup("new.group"));
    EXPECT_FALSE(rc.AddGroup("comp.lang.c"));
    // Marking in a group that has no line yet adds one, but unsubscribed, whereas AddGroup
    // subscribes.
    rc.MarkRead("marked.only", 7, 9);
    // Lines without a real change keep odd forms such as the "0" entry, the CR LF and the second
    // comp.lang.c line. The last.group line gains a line end because new lines now follow it.
    EXPECT_EQ(rc.Text(),
              "options -n all !alt.binaries.*\n"
              "comp.lang.c: 1-20,25,30-31\n"
              "comp.lang.c++! 1-5\n"
              "# a comment\n"
              "\n"
              "alt.test: 1-3\n"
              "news.answers: 0\n"
              "misc.test: 1-25,30-31\n"
              "rec.arts: 1-2,4-15\n"
              "this is: not a group line\n"
              "sci.math: 1-x\n"
              "dos.group: 1-2\r\n"
              "comp.lang.c: 1-999\n"
              "last.group:\n"
              "new.group:\n"
              "marked.only! 7-9\n");
    EXPECT_FALSE(rc.IsSubscribed("marked.only"));
    EXPECT_TRUE(rc.IsRead("marked.only", 8));
}

TEST(Newsrc, MarksUseSixtyFourBits)
{
    TNewsrc rc = TNewsrc::Parse("big: 1-4294967295\n");
    // The new range starts at 2^32, right after the old end of 2^32 - 1, so the two join into one.
    // Held in 32 bits, 4294967296 would wrap to 0.
    rc.MarkRead("big", 4294967296, 6000000000);
    EXPECT_TRUE(rc.IsRead("big", 5999999999));
    EXPECT_EQ(rc.Text(), "big: 1-6000000000\n");
    // Clearing everything leaves the group in the file, with its mark and no space after it.
    rc.MarkUnread("big", 1, 6000000000);
    EXPECT_EQ(rc.Text(), "big:\n");
}

TEST(Newsrc, RefusesNamesThatCannotBeWritten)
{
    TNewsrc rc;
    // Blanks, ":", "!" and "," have a meaning in a group line, so such a name could not be read
    // back. AddGroup answers false, while Subscribe throws.
    for (const char* name : {"", "two words", "a:b", "a!b", "a,b"}) {
        EXPECT_FALSE(rc.AddGroup(name)) << name;
        EXPECT_THROW(rc.Subscribe(name), Exception) << name;
    }
    // A refused name must not leave a partial line behind.
    EXPECT_EQ(rc.Text(), "");
}

TEST(NewsrcFileName, PerServer)
{
    EXPECT_EQ(NewsrcFileName("/home/u", ""), "/home/u/.newsrc");
    EXPECT_EQ(NewsrcFileName("/home/u/", "news.example.org"), "/home/u/.newsrc-news.example.org");
    // The third argument names the server that gets the plain .newsrc; host names are compared
    // without regard to case.
    EXPECT_EQ(NewsrcFileName("/home/u", "News.Example.org", "news.example.ORG"), "/home/u/.newsrc");
    EXPECT_EQ(NewsrcFileName("/home/u", "news.example.org", "other.example.org"), "/home/u/.newsrc-news.example.org");
    // The slash becomes "_", so a server name cannot lead out of the home folder.
    EXPECT_EQ(NewsrcFileName("/home/u", "../evil"), "/home/u/.newsrc-.._evil");
    EXPECT_EQ(NewsrcFileName("/", "h"), "/.newsrc-h");
}

// Gives each test a folder of its own, named after the process and the test so that parallel runs
// do not meet. FPath is only a name at first: a test that needs an existing file has to Write it.
class NewsrcFile : public testing::Test {
protected:
    void SetUp() override
    {
        FFolder = fs::temp_directory_path() / ("reader_newsrc_" + std::to_string(::getpid()) + "_"
                  + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, and files left by an earlier run would show up in Names().
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
        FPath = (FFolder / ".newsrc").string();
    }
    void TearDown() override { fs::remove_all(FFolder); }

    // Binary mode keeps CR LF as it is. A file that cannot be opened reads as an empty string, so
    // compare with a text that is not empty to prove that it exists.
    static std::string Read(const std::string& Path)
    {
        std::ifstream in(Path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Write(const std::string& Path, const std::string& Text)
    {
        // The temporary stream is closed at the end of this statement, so the text has reached the
        // file before the caller goes on.
        std::ofstream(Path, std::ios::binary) << Text;
    }
    // Every name in the folder, so that a test sees left-over files.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(FFolder))
            names.push_back(e.path().filename().string());
        // A directory iterator promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path FFolder;
    std::string FPath;
};

TEST_F(NewsrcFile, MissingFileIsAnEmptyStart)
{
    // Starts with a group in it, to show that Load empties the object when it finds no file and
    // returns false.
    TNewsrc rc = TNewsrc::Parse("x: 1\n");
    EXPECT_FALSE(TNewsrc::Load(FPath, rc));
    EXPECT_TRUE(rc.Groups().empty());
    rc.AddGroup("first.group");
    rc.Save(FPath);
    EXPECT_EQ(Read(FPath), "first.group:\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{".newsrc"})); // no backup of nothing, no temporary left
}

TEST_F(NewsrcFile, SaveKeepsThePreviousFileAsBackup)
{
    Write(FPath, OtherReaders);
    ::chmod(FPath.c_str(), 0640);
    TNewsrc rc;
    ASSERT_TRUE(TNewsrc::Load(FPath, rc));
    rc.MarkRead("comp.lang.c++", 6, 6);
    rc.Save(FPath);
    EXPECT_EQ(Read(FPath + ".bak"), OtherReaders);
    EXPECT_NE(Read(FPath).find("comp.lang.c++: 1-6\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    // The mask removes the file type bits. The new file has to take over the mode of the old one
    // instead of getting the default of a newly created file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The next save moves the backup on by one.
    const std::string second = Read(FPath);
    rc.MarkRead("comp.lang.c++", 7, 7);
    rc.Save(FPath);
    // Only one backup is kept: it now holds the text of the first save, and OtherReaders is gone.
    EXPECT_EQ(Read(FPath + ".bak"), second);
    EXPECT_EQ(Names(), (std::vector<std::string>{".newsrc", ".newsrc.bak"}));
}

TEST_F(NewsrcFile, SaveThroughASymbolicLinkReplacesItsTarget)
{
    const std::string real = (FFolder / "shared-newsrc").string();
    Write(real, "a: 1\n");
    fs::create_symlink(real, FPath);
    TNewsrc rc;
    ASSERT_TRUE(TNewsrc::Load(FPath, rc));
    rc.MarkRead("a", 2, 2);
    rc.Save(FPath);
    // Renaming a new file onto the link itself would turn it into a plain file and leave the
    // shared one with the old text.
    EXPECT_TRUE(fs::is_symlink(FPath));
    EXPECT_EQ(Read(real), "a: 1-2\n");
    // The backup lies beside the target, not beside the link.
    EXPECT_EQ(Read(real + ".bak"), "a: 1\n");
}

// The temporary file cannot be made (its name is taken by a folder): the
// old file and its backup stay as they were.
TEST_F(NewsrcFile, FailedCreateLeavesTheOldFile)
{
    Write(FPath, OtherReaders);
    Write(FPath + ".bak", "old backup\n");
    fs::create_directory(FPath + ".tmp");
    TNewsrc rc = TNewsrc::Parse(OtherReaders);
    rc.MarkRead("comp.lang.c", 1, 100);
    EXPECT_THROW(rc.Save(FPath), EFCreateError);
    EXPECT_EQ(Read(FPath), OtherReaders);
    // A save that renewed the backup before it had its temporary file would have lost this text.
    EXPECT_EQ(Read(FPath + ".bak"), "old backup\n");
}

// The disk fills up half way through the new text: the old file stays,
// and no temporary file is left behind.
TEST_F(NewsrcFile, FailedWriteLeavesTheOldFile)
{
    Write(FPath, OtherReaders);
    Write(FPath + ".bak", "old backup\n");
    const std::string text = std::string(100000, 'x');
    size_t written = 0;
    // Takes at most 4096 bytes a call and fails once 50000 or more are written. If offered the
    // whole rest each time, it accepts 13 calls, 53248 bytes, and fails on the 14th. It sets errno
    // because the exception's message is expected to carry the system's text for it.
    auto halfThenFull = [&](int Fd, const void* Data, size_t Size) -> ssize_t {
        if (written >= text.size() / 2) {
            errno = ENOSPC;
            return -1;
        }
        const size_t n = std::min<size_t>(Size, 4096);
        written += n;
        return ::write(Fd, Data, n);
    };
    try {
        ReplaceFileAtomically(FPath, text, halfThenFull);
        FAIL() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    // Without this, a failure before the first byte would pass as a half-written file.
    EXPECT_GT(written, 0u);
    EXPECT_EQ(Read(FPath), OtherReaders);
    EXPECT_EQ(Read(FPath + ".bak"), "old backup\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{".newsrc", ".newsrc.bak"}));
}

// Short writes are continued, not taken for the end.
TEST_F(NewsrcFile, ShortWritesAreContinued)
{
    const std::string text(10000, 'y');
    // Seven bytes a call means 1429 calls for 10000 bytes, the last one writing 4.
    auto dribble = [](int Fd, const void* Data, size_t Size) { return ::write(Fd, Data, std::min<size_t>(Size, 7)); };
    ReplaceFileAtomically(FPath, text, dribble);
    EXPECT_EQ(Read(FPath), text);
}

} // namespace
