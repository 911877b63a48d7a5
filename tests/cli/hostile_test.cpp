// qxnntp against a hostile server: the nastiest answers of the component's
// hostile rounds, fixed. Whatever comes, qxnntp ends by itself with 0 or 1
// (never a signal, never the time limit) and writes files only as plain
// files of --dir.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

struct THostileCase {
    const char* Name;
    std::vector<std::string> Args; // after -H, -p, -t and -d
    // Queues this case's exchange on the peer, after the greeting that the test has queued for
    // every case but HugeGreeting.
    std::function<void(ScriptedPeer&)> Script;
};

// Builds an ARTICLE answer with one base64 part, "hello", per name. Names go into the quoted
// filename unescaped, so a backslash or ESC byte is sent raw.
std::string Multipart(const std::vector<std::string>& Names)
{
    std::string s = "220 1 <id>\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\ntext\r\n";
    for (const auto& n : Names)
        s += "--B\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + n
             + "\"\r\n\r\naGVsbG8=\r\n";
    return s + "--B--\r\n.\r\n";
}

const THostileCase kCases[] = {
    {"FileNamesThatLeaveTheFolder", {"article", "g", "1"},
     [](ScriptedPeer& p) {
         p.Expect("GROUP g").Send("211 1 1 1 g\r\n").Expect("ARTICLE 1");
         p.Send(Multipart({"../up.bin", "../../up2", "/abs.bin", "C:\\x\\win.bin", "..", ".", "Temp.mme",
                           "temp.mim", "esc\x1b[2J", std::string(5000, 'L')}));
     }},
    {"ArticleWithoutEnd", {"article", "g", "1"},
     [](ScriptedPeer& p) {
         p.Expect("GROUP g").Send("211 1 1 1 g\r\n").Expect("ARTICLE 1");
         p.Send("220 1 <id>\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\n" + std::string(300000, 'A'))
             .Close();
     }},
    {"ListOfNulsAndDotsThenReset", {"list"},
     [](ScriptedPeer& p) {
         // The length 15 is needed because the literal begins with a NUL: without it the string
         // would be empty. Count again when the bytes change.
         p.Expect("LIST").Send("215 x\r\n" + std::string("\0\0\r\n..\r\n.x\r\n\r\r\n", 15) + std::string(100000, 'n'))
             .Reset();
     }},
    {"OverviewThatStopsMidLine", {"headers", "g"},
     [](ScriptedPeer& p) {
         // Two entries are announced, but the first breaks off without CR LF, so qxnntp has to
         // give up waiting by itself.
         p.Expect("GROUP g").Send("211 2 1 2 g\r\n").Expect("XOVER 1-2").Send("224 o\r\n1\tsub\tfrom").Silent();
     }},
    {"HugeGreeting", {"group", "g"},
     [](ScriptedPeer& p) {
         p.Send("200 " + std::string(100000, 'w') + "\r\n").Expect("GROUP g").Send("211 1 1 1 g\r\n");
     }},
};

class CliHostileTest : public CliTest, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(CliHostileTest, EndsByItselfAndWritesOnlyIntoItsFolder)
{
    const THostileCase& c = GetParam();
    ScriptedPeer peer;
    if (std::string(c.Name) != "HugeGreeting")
        peer.Send("200 ready\r\n");
    c.Script(peer);
    peer.Start();
    const fs::path cwd = MakeDir("cwd");
    const fs::path dir = MakeDir("cwd/dir");
    TCliCall call;
    call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "-t", "1000", "-d", dir.string()};
    call.Args.insert(call.Args.end(), c.Args.begin(), c.Args.end());
    call.Cwd = cwd.string();
    call.UnsetEnv = {"NNTPSERVER"};
    call.Limit = 15s;
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    EXPECT_FALSE(r.KilledAtLimit);
    EXPECT_TRUE(r.Status == 0 || r.Status == 1);
    // From cwd/dir, ../up.bin would land in cwd and ../../up2 in Scratch; this listing and the
    // next catch them.
    EXPECT_EQ(FolderNames(cwd), std::vector<std::string>{"dir"});
    EXPECT_EQ(FolderNames(Scratch), std::vector<std::string>{"cwd"});
    // A /abs.bin last written over a minute ago is taken as there before this run and does not
    // count.
    EXPECT_FALSE(fs::exists("/abs.bin") && fs::last_write_time("/abs.bin") > fs::file_time_type::clock::now() - 60s);
    for (const auto& name : FolderNames(dir)) {
        // lstat does not follow links, so a symlink in the folder fails the check for a plain
        // file.
        struct stat st {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        // As signed char, bytes from 0x80 up would be negative and fail the comparison with 0x20.
        for (unsigned char ch : name)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "control character in a file name";
    }
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of THostileCase;
// failures then show the case's name instead of raw bytes.
void PrintTo(const THostileCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The case names become part of the test names, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliHostileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<THostileCase>& i) { return std::string(i.param.Name); });

} // namespace
