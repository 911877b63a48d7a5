// qxnntp fetch and --compress against the real news server: the mbox is
// read back with Python's mailbox module (as a mail tool reads it), one
// file per article with --dir, and the same output compressed.
#include "clifixture.h"

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace {

// Python's mailbox module over an mbox: per message its Message-ID, then
// its body lines, then "--".
const char kReadMbox[] = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1]):
    print(m['Message-ID'])
    sys.stdout.write(m.get_payload())
    print('--')
)";

struct TPyResult {
    int Status = -1;
    std::string Out;
};

// Runs kReadMbox over the file with the system's python3.
TPyResult ReadMbox(const std::filesystem::path& Script, const std::filesystem::path& Mbox)
{
    TPyResult r;
    const std::string command = "python3 '" + Script.string() + "' '" + Mbox.string() + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.Out.append(buf, n);
    const int status = pclose(p);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

TEST_F(CliServerTest, FetchWritesAnMboxThatMailToolsRead)
{
    const auto mbox = Scratch / "out.mbox";
    const auto script = WriteFile("read.py", kReadMbox);
    const TCliResult r = Qx({"fetch", "local.test", "1-7", "--mbox", mbox.string()});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "");
    // The numbers past the group's end are reported, and the fetch went on.
    EXPECT_NE(r.Err.find("missing: 6: 423"), std::string::npos);
    EXPECT_NE(r.Err.find("missing: 7: 423"), std::string::npos);
    const TPyResult py = ReadMbox(script, mbox);
    ASSERT_EQ(py.Status, 0) << py.Out;
    const std::vector<std::string> lines = SplitLines(py.Out);
    std::vector<std::string> ids;
    for (const auto& l : lines)
        if (l.rfind("<test-", 0) == 0)
            ids.push_back(l);
    EXPECT_EQ(ids, (std::vector<std::string>{"<test-1@qxnews.test>", "<test-2@qxnews.test>", "<test-3@qxnews.test>",
                                             "<test-4@qxnews.test>", "<test-5@qxnews.test>"}));
    // The body of article 3 as the article command prints it.
    const TCliResult one = Qx({"article", "local.test", "3"});
    const std::string body3 = one.Out.substr(one.Out.find("\n\n") + 2);
    EXPECT_NE(py.Out.find("<test-3@qxnews.test>\n" + body3), std::string::npos) << py.Out;
}

TEST_F(CliServerTest, FromLinesInABodyAreQuotedAsMboxrd)
{
    const std::string subject = UniqueSubject("fetch-from");
    const TCliResult post = Qx({"post", "--newsgroups", "local.post", "--from", "Fetch <fetch@qxnews.test>",
                                "--subject", subject},
                               "From the start.\n>From quoted once.\nplain\n");
    ASSERT_EQ(post.Status, 0) << post.Err;
    const TCliResult headers = Qx({"headers", "local.post"});
    std::string number;
    for (const auto& l : SplitLines(headers.Out))
        if (l.find("\t" + subject + "\t") != std::string::npos)
            number = l.substr(0, l.find('\t'));
    ASSERT_FALSE(number.empty());
    const TCliResult r = Qx({"fetch", "local.post", number});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\n>From the start.\n>>From quoted once.\nplain\n"), std::string::npos) << r.Out;
    // One message for a mail tool: no body line was taken for a new one.
    const auto mbox = WriteFile("one.mbox", r.Out);
    const auto script = WriteFile("read.py", kReadMbox);
    const TPyResult py = ReadMbox(script, mbox);
    ASSERT_EQ(py.Status, 0) << py.Out;
    const std::vector<std::string> lines = SplitLines(py.Out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("--")), 1) << py.Out;
    EXPECT_NE(py.Out.find(">From the start.\n>>From quoted once.\n"), std::string::npos) << py.Out;
}

TEST_F(CliServerTest, FetchWithDirWritesOneFilePerArticleLikeTheArticleCommand)
{
    const auto dir = MakeDir("articles");
    const TCliResult r = Qx({"-d", dir.string(), "fetch", "local.test", "2-3,5,<test-1@qxnews.test>"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    // By message-id the server gives no number: the file is named after the id.
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"2.eml", "3.eml", "5.eml", "test-1@qxnews.test.eml"}));
    for (const char* n : {"2", "3", "5"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadFileBytes(dir / (std::string(n) + ".eml")), Qx({"article", "local.test", n}).Out);
    }
}

TEST_F(CliServerTest, CompressedOutputIsTheSameAndABadModeIsAUsageError)
{
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"headers", "local.test"}, {"list"}, {"fetch", "local.test", "1-5"}}) {
        std::vector<std::string> on = {"--compress=on"};
        on.insert(on.end(), cmd.begin(), cmd.end());
        std::vector<std::string> off = {"--compress", "off"};
        off.insert(off.end(), cmd.begin(), cmd.end());
        const TCliResult a = Qx(on), b = Qx(off);
        ASSERT_EQ(a.Status, 0) << a.Err;
        ASSERT_EQ(b.Status, 0) << b.Err;
        if (cmd[0] == "fetch") {
            // The From lines carry the time of the fetch.
            auto strip = [](const std::string& s) {
                std::string out;
                for (const auto& l : SplitLines(s))
                    if (l.rfind("From qxnntp ", 0) != 0)
                        out += l + "\n";
                return out;
            };
            EXPECT_EQ(strip(a.Out), strip(b.Out));
        } else if (cmd[0] == "list") {
            // Other tests post to local.post meanwhile: its numbers move.
            auto strip = [](const std::string& s) {
                std::string out;
                for (const auto& l : SplitLines(s))
                    if (l.rfind("local.post ", 0) != 0)
                        out += l + "\n";
                return out;
            };
            EXPECT_EQ(strip(a.Out), strip(b.Out));
        } else {
            EXPECT_EQ(a.Out, b.Out) << cmd[0];
        }
    }
    const TCliResult v = Qx({"-v", "8", "--compress=on", "group", "local.test"});
    EXPECT_NE(v.Err.find("Compression active"), std::string::npos) << v.Err;
    const TCliResult bad = Qx({"--compress=sometimes", "list"});
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Err.find("invalid value for --compress: sometimes"), std::string::npos) << bad.Err;
}
