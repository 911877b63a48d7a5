// qxnntp post against the real news server, read back with qxnntp headers and article: the
// message comes back byte for byte, attachments come back decoded into --dir and nowhere else.
// Posts go to local.post only, each under a subject of its own.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class CliPostTest : public CliServerTest {
protected:
    // The number of the article in local.post with this subject; 0 when there is none.
    int FindPosted(const std::string& Subject)
    {
        TCliResult r = Qx({"headers", "local.post"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        for (const auto& line : SplitLines(r.Out)) {
            std::size_t tab = line.find('\t');
            if (tab != std::string::npos && line.compare(tab + 1, Subject.size() + 1, Subject + "\t") == 0)
                return std::stoi(line.substr(0, tab));
        }
        return 0;
    }

    // Head and body of the article, split at the first empty line.
    static void Split(const std::string& Out, std::vector<std::string>& Head, std::vector<std::string>& Body)
    {
        bool inBody = false;
        for (const auto& line : SplitLines(Out)) {
            if (!inBody && line.empty())
                inBody = true;
            else
                (inBody ? Body : Head).push_back(line);
        }
    }

    static bool Has(const std::vector<std::string>& Lines, const std::string& Line)
    {
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
};

TEST_F(CliPostTest, PlainPostComesBackByteForByte)
{
    const std::string subject = UniqueSubject("plain");
    // Lines with dots (dot-stuffing both ways), an empty line, 8-bit bytes that must pass
    // unconverted, and a last line without its LF.
    const std::vector<std::string> lines = {"First line.", ".", ".hidden", "..two dots", "",
                                            "caf\xc3\xa9 and a lone \xe9 byte", "last line without LF"};
    std::string message;
    for (const auto& l : lines)
        message += l + "\n";
    message.pop_back();

    TCliResult r = Qx({"post", "--newsgroups", "local.post", "--from", "Cli Test <cli@qxnews.test>",
                       "--subject", subject, "--reply-to", "reply@qxnews.test", "--organization",
                       "CLI Test Org"},
                      message);
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(FolderNames(Cwd), std::vector<std::string>{}) << "a plain post writes no file";

    const int n = FindPosted(subject);
    ASSERT_GT(n, 0) << "the post is not in local.post";
    r = Qx({"article", "local.post", std::to_string(n)});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    std::vector<std::string> head, body;
    Split(r.Out, head, body);
    EXPECT_TRUE(Has(head, "Subject: " + subject));
    EXPECT_TRUE(Has(head, "From: Cli Test <cli@qxnews.test>"));
    EXPECT_TRUE(Has(head, "Reply-To: reply@qxnews.test"));
    EXPECT_TRUE(Has(head, "Organization: CLI Test Org"));
    EXPECT_EQ(body, lines);

    // The same text as JSON: valid UTF-8 as it is, the lone Latin-1 byte replaced by U+FFFD.
    r = Qx({"article", "local.post", std::to_string(n), "--json"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find(R"("body":["First line.",".",".hidden","..two dots","",)"
                         "\"caf\xc3\xa9 and a lone \xef\xbf\xbd byte\",\"last line without LF\"]"),
              std::string::npos)
        << r.Out;
}

TEST_F(CliPostTest, WholeArticleFromStdinComesBackWithItsHeaders)
{
    const std::string subject = UniqueSubject("article");
    // Header names in any case, a folded header, the MIME headers the component sends itself,
    // a CR LF file, and the options after the command.
    const std::string article = "newsgroups: local.post\r\n"
                                "From: Cli Article <cli-article@qxnews.test>\r\n"
                                "Subject: " + subject + "\r\n"
                                "Organization: Folded\r\n"
                                "  Org\r\n"
                                "Mime-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=\"US-ASCII\"\r\n"
                                "\r\n"
                                "Body line 1.\r\n"
                                "Subject: not a header, a body line\r\n"
                                ".\r\n";
    TCliResult r = Qx({"post", "--article"}, article);
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");

    const int n = FindPosted(subject);
    ASSERT_GT(n, 0) << "the post is not in local.post";
    r = Qx({"article", "local.post", std::to_string(n)});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    std::vector<std::string> head, body;
    Split(r.Out, head, body);
    EXPECT_TRUE(Has(head, "From: Cli Article <cli-article@qxnews.test>"));
    EXPECT_TRUE(Has(head, "Organization: Folded  Org"));
    EXPECT_EQ(body, (std::vector<std::string>{"Body line 1.", "Subject: not a header, a body line", "."}));
}

// An article that cannot go out as it is fails before connecting (the port is one nothing
// listens on), with status 1 and a line that says why.
TEST_F(CliTest, WholeArticleThatCannotBePostedAsItIsIsRefused)
{
    const std::string good = "Newsgroups: local.post\nFrom: a@b\nSubject: s\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"From: a@b\nSubject: s\n\nbody\n", "article lacks a Newsgroups header"},
        {"Newsgroups: local.post\nSubject: s\n\nbody\n", "article lacks a From header"},
        {"Newsgroups: local.post\nFrom: a@b\n\nbody\n", "article lacks a Subject header"},
        {"Newsgroups: local.post\nFrom: a@b\nSubject:   \n\nbody\n", "article's Subject header is empty"},
        {good + "from: c@d\n\nbody\n", "article has more than one From header"},
        {good + "X-Face: abc\n\nbody\n", "article header X-Face cannot be posted"},
        {good + "References: <a@b>\n\nbody\n", "article header References cannot be posted"},
        {good + "Content-Type: text/plain; charset=utf-8\n\nbody\n", "article header Content-Type"},
        {good + "Content-Type: multipart/mixed; boundary=x\n\nbody\n", "article header Content-Type"},
        {good + "Mime-Version: 2.0\n\nbody\n", "article header Mime-Version"},
        {"just a message without headers\n", "not a header line"},
        {" folded\n" + good + "\nbody\n", "article begins with a continuation line"},
        {"", "article lacks a Newsgroups header"},
    };
    for (const auto& [article, want] : cases) {
        SCOPED_TRACE(article);
        TCliCall c;
        c.Args = {"-H", "127.0.0.1", "-p", std::to_string(ScriptedPeer::UnusedPort()), "post", "--article"};
        c.Stdin = article;
        c.UnsetEnv = {"NNTPSERVER"};
        TCliResult r = RunCli(c);
        QX_TRACE(r);
        EXPECT_EQ(ExpectOneLineFailure(r).substr(0, want.size()), want);
    }
}

TEST_F(CliPostTest, AttachmentsGoOutAndComeBackIntoDirOnly)
{
    const std::string subject = UniqueSubject("attach");
    // Every byte value, and a length that leaves a partial base64 group; and an empty file.
    std::string data;
    for (int i = 0; i < 256 * 40 + 7; ++i)
        data += static_cast<char>((i * 7 + i / 256) & 0xff);
    const fs::path src = MakeDir("src");
    WriteFile("src/data.bin", data);
    WriteFile("src/empty.dat", "");
    const fs::path postDir = MakeDir("post-dir");
    const fs::path readDir = MakeDir("read-dir");

    // Run from the folder of the files, with paths relative to it: --dir must not change
    // what a relative --attach names.
    TCliCall post;
    post.Args = {"-H", News.Host, "-p", News.Port, "-d", postDir.string(), "post", "--newsgroups",
                 "local.post", "--from", "cli@qxnews.test", "--subject", subject, "--attach",
                 "data.bin", "--attach", (src / "empty.dat").string()};
    post.Stdin = "The files follow.\n";
    post.Cwd = src.string();
    post.UnsetEnv = {"NNTPSERVER"};
    TCliResult r = RunCli(post);
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(FolderNames(src), (std::vector<std::string>{"data.bin", "empty.dat"}))
        << "post wrote into the caller's folder";
    EXPECT_EQ(FolderNames(postDir), std::vector<std::string>{}) << "post writes no file into --dir";

    const int n = FindPosted(subject);
    ASSERT_GT(n, 0) << "the post is not in local.post";
    r = Qx({"-d", readDir.string(), "article", "local.post", std::to_string(n)});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "attachment: data.bin\nattachment: empty.dat\n");
    EXPECT_EQ(FolderNames(Cwd), std::vector<std::string>{}) << "article wrote outside --dir";
    EXPECT_EQ(ReadFileBytes(readDir / "data.bin"), data);
    ASSERT_TRUE(fs::exists(readDir / "empty.dat"));
    EXPECT_EQ(fs::file_size(readDir / "empty.dat"), 0u);
    for (const auto& name : FolderNames(readDir))
        EXPECT_TRUE(name == "data.bin" || name == "empty.dat") << name;

    std::vector<std::string> head, body;
    Split(r.Out, head, body);
    EXPECT_TRUE(Has(head, "Subject: " + subject));
    EXPECT_TRUE(Has(body, "The files follow."));
    EXPECT_TRUE(Has(body, "File \"data.bin\" extracted"));
    EXPECT_TRUE(Has(body, "File \"empty.dat\" extracted"));
    // The base64 text is in the files, not on stdout.
    EXPECT_LT(r.Out.size(), 2000u);
}

TEST_F(CliPostTest, RefusedPostIsStatusOneWithTheServersLine)
{
    TCliResult r = Qx({"post", "--newsgroups", "no.such.group", "--from", "cli@qxnews.test", "--subject",
                       UniqueSubject("refused")},
                      "Nobody reads this.\n");
    QX_TRACE(r);
    EXPECT_EQ(ExpectOneLineFailure(r).substr(0, 4), "441 ");
}

TEST_F(CliPostTest, MissingAttachmentFailsPromptlyAndPostsNothing)
{
    const std::string subject = UniqueSubject("missing");
    TCliResult r = Qx({"post", "--newsgroups", "local.post", "--from", "cli@qxnews.test", "--subject", subject,
                       "--attach", (Scratch / "no-such-file.bin").string()},
                      "Never complete.\n");
    QX_TRACE(r);
    EXPECT_NE(ExpectOneLineFailure(r).find("no-such-file.bin"), std::string::npos);
    EXPECT_LT(r.Elapsed.count(), 5000);
    EXPECT_EQ(FindPosted(subject), 0) << "a half article reached the group";
}

TEST_F(CliTest, PostUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"post"},
        {"post", "--newsgroups", "local.post", "--from", "a@b"},               // no --subject
        {"post", "--from", "a@b", "--subject", "s"},                           // no --newsgroups
        {"post", "--newsgroups", "local.post", "--subject", "s"},              // no --from
        {"post", "--newsgroups", "local.post", "--from", "a@b", "--subject"},  // no value
        {"post", "--newsgroups", "local.post", "--from", "a@b", "--subject", "s", "--attach"},
        {"post", "--newsgroups", "local.post", "--from", "a@b", "--subject", "s", "--bogus", "x"},
        {"post", "--newsgroups", "local.post", "--from", "a@b", "--subject", "s", "extra"},
        {"post", "--article", "--from", "a@b"},  // the article's headers or the options, not both
        {"--subject", "s", "post", "--article"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TCliCall c;
        c.Args = {"-H", "127.0.0.1", "-p", "1"};
        c.Args.insert(c.Args.end(), args.begin(), args.end());
        c.Stdin = "text\n";
        TCliResult r = RunCli(c);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find("qxnntp [OPTIONS] COMMAND [ARGS]"), std::string::npos);
    }
}
