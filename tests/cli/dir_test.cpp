// qxnntp -d: the attachments of an article go into the folder given, under
// the names shown, and nowhere else; the folder must exist.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both attachment names are already taken in the folder, one by a file and one by a symlink, so
// each attachment must get a free name with a number before the extension: data.bin becomes data
// (1).bin.
TEST_F(CliTest, DirReceivesTheAttachmentsUnderTheNamesShown)
{
    const fs::path cwd = MakeDir("cwd");
    const fs::path dir = MakeDir("cwd/dir");
    const fs::path outside = WriteFile("outside.txt", "outside");
    WriteFile("cwd/dir/data.bin", "old");
    // The link leads out of the folder: writing through it would change outside.txt, whose bytes
    // are compared at the end.
    fs::create_symlink(outside, dir / "link.txt");
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 1 1 1 g\r\n").Expect("ARTICLE 1");
    peer.Send("220 1 <id>\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n\r\ntext\r\n"
              "--B\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
              "\r\naGVsbG8=\r\n--B\r\nContent-Disposition: attachment; filename=\"link.txt\"\r\n\r\nplain\r\n"
              "--B--\r\n.\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    peer.Start();
    TCliCall call;
    call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "-t", "2000", "-d", "dir", "article", "g", "1"};
    call.Cwd = cwd.string();
    call.UnsetEnv = {"NNTPSERVER"};
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "attachment: data (1).bin\nattachment: link (1).txt\n");
    EXPECT_NE(r.Out.find("\nFile \"data (1).bin\" extracted\n"), std::string::npos);
    EXPECT_NE(r.Out.find("\nFile \"link (1).txt\" extracted\n"), std::string::npos);
    EXPECT_EQ(FolderNames(cwd), std::vector<std::string>{"dir"});
    // The names are compared in order: a space (0x20) sorts before a dot (0x2e), so the numbered
    // name comes first.
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"data (1).bin", "data.bin", "link (1).txt", "link.txt"}));
    EXPECT_EQ(ReadFileBytes(dir / "data.bin"), "old");
    EXPECT_EQ(ReadFileBytes(dir / "data (1).bin"), "hello");
    // Sent without a transfer encoding, this part keeps its CR LF; the base64 part ends at its
    // last decoded byte.
    EXPECT_EQ(ReadFileBytes(dir / "link (1).txt"), "plain\r\n");
    EXPECT_EQ(ReadFileBytes(outside), "outside");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

// One path lacks even its parent folder, the other names a plain file; neither may be created or
// replaced on the way to the error.
TEST_F(CliTest, DirThatIsNoFolderFailsBeforeConnecting)
{
    WriteFile("file", "x");
    for (const std::string d : {"missing/sub", "file"}) {
        SCOPED_TRACE(d);
        TCliCall call;
        // Nothing listens there: only a failure before connecting names the folder.
        call.Args = {"-H", "127.0.0.1", "-p", "1", "-d", d, "group", "g"};
        call.Cwd = Scratch.string();
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        const std::string line = ExpectOneLineFailure(r);
        // rfind from position 0 tests a prefix only, so the reason after the colon may differ
        // between the two cases.
        EXPECT_EQ(line.rfind("Cannot use folder " + d + ": ", 0), 0u) << line;
        EXPECT_EQ(FolderNames(Scratch), std::vector<std::string>{"file"});
    }
}

} // namespace
