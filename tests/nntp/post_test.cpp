// POST: the exact bytes of plain and multipart articles, dot-stuffing, long
// lines, the reply codes, the checks made before anything is sent, and the
// closing of the connection when a post fails half-way.
#include "nntptest.h"
#include "scopedtmpdir.h"
#include "testdata.h"

#include <qxnntp/platform/stream.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace qx;

namespace fs = std::filesystem;

namespace {

const std::string kTextPlain = "Content-Type: text/plain; charset=\"us-ascii\"\r\n";

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& name, const std::string& data)
{
    std::ofstream(name, std::ios::binary) << data;
}

// Each test runs in a fresh folder of its own, so that a file posting
// writes there would show.
class PostTest : public NntpTest {
protected:
    void SetUp() override
    {
        oldDir = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "post_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        nntp.SetFrom("Poster <poster@example.test>");
        nntp.SetSubject("A subject");
        nntp.SetReplyTo("reply@example.test");
        nntp.SetPostNewsGroups("local.post");
    }
    void TearDown() override
    {
        fs::current_path(oldDir);
        fs::remove_all(dir);
    }

    // The usual exchange: POST, 340, the article up to ".", the reply to
    // it, then QUIT.
    void ScriptPost(const std::string& articleReply = "240 article received\r\n")
    {
        Greet().Expect("POST").Send("340 send it\r\n").ReadUntilDotLine().Send(articleReply).Expect("QUIT").Send(
            "205 bye\r\n");
    }

    std::string Article()
    {
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        const auto captures = peer.Captures();
        return captures.empty() ? std::string() : captures[0];
    }

    fs::path oldDir, dir;
};

struct PlainCase {
    const char* name;
    std::string replyTo, distribution, organization, subject;
    std::vector<std::string> message;
    std::string expected; // the article as the server receives it
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainPostTest : public PostTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainPostTest, ServerReceivesExactlyTheseBytes)
{
    const PlainCase& c = GetParam();
    nntp.SetReplyTo(c.replyTo);
    nntp.SetDistribution(c.distribution);
    nntp.SetOrganization(c.organization);
    if (!c.subject.empty())
        nntp.SetSubject(c.subject);
    TStringList message;
    for (const auto& line : c.message)
        message.Add(line);
    nntp.SetPostMessage(message);
    ScriptPost();
    StartAndConnect();

    nntp.PostArticle();
    EXPECT_EQ(nntp.ReplyNumber(), 240);
    EXPECT_TRUE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_EQ(Items(nntp.PostMessage()), c.message); // posting leaves it as it was
    nntp.Disconnect();
    EXPECT_EQ(Article(), c.expected);
    EXPECT_FALSE(fs::exists("temp.mim"));
}

const std::string kHeader = "From: Poster <poster@example.test>\r\nSubject: A subject\r\n";
const std::string kTail = "NewsGroups: local.post\r\nMime-Version: 1.0\r\n" + kTextPlain + "\r\n";
const std::string kLongSubject(300, 'S');
const std::string kLongLine(998, 'x');

INSTANTIATE_TEST_SUITE_P(
    Articles, PlainPostTest,
    ::testing::Values(
        PlainCase{"AllHeaders", "reply@example.test", "local", "The Org", "", {"Hello,", "", "bye"},
                  kHeader + "Reply-To: reply@example.test\r\nNewsGroups: local.post\r\nDistribution: local\r\n"
                            "Organization: The Org\r\nMime-Version: 1.0\r\n" + kTextPlain + "\r\nHello,\r\n\r\nbye\r\n.\r\n"},
        PlainCase{"EmptyReplyToDistributionOrganization", "", "", "", "", {"text"},
                  kHeader + "Reply-To: \r\n" + kTail + "text\r\n.\r\n"},
        PlainCase{"EmptyMessage", "", "", "", "", {}, kHeader + "Reply-To: \r\n" + kTail + ".\r\n"},
        // RFC 3977 3.1.1: a line that begins with "." gets one more.
        PlainCase{"DotStuffing", "", "", "", "", {".", ".x", "..", "a.b", " .", "."},
                  kHeader + "Reply-To: \r\n" + kTail + "..\r\n..x\r\n...\r\na.b\r\n .\r\n..\r\n.\r\n"},
        // Lines longer than 255 bytes go out whole with their CR LF, up to
        // the 998 bytes a line may hold (RFC 5322 2.1.1).
        PlainCase{"LongLinesSentWhole", "", "", "", kLongSubject, {kLongLine, "." + kLongLine.substr(1), "end"},
                  "From: Poster <poster@example.test>\r\nSubject: " + kLongSubject + "\r\nReply-To: \r\n" + kTail
                      + kLongLine + "\r\n.." + kLongLine.substr(1) + "\r\nend\r\n.\r\n"},
        // A line holding a line break is the lines it holds, each stuffed.
        PlainCase{"LineBreaksInsideALine", "", "", "", "", {"one\r\n.two\nthree"},
                  kHeader + "Reply-To: \r\n" + kTail + "one\r\n..two\r\nthree\r\n.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Attachment {
    std::string path; // as given in PostAttachments
    std::string name; // as the part names it
    std::string data;
};

struct MultipartCase {
    const char* name;
    std::vector<std::string> message;
    std::string stuffedText; // the text part's lines as sent
    std::vector<Attachment> attachments;
};
void PrintTo(const MultipartCase& c, std::ostream* os) { *os << c.name; }

class MultipartPostTest : public PostTest, public ::testing::WithParamInterface<MultipartCase> {
protected:
    void SetUp() override
    {
        PostTest::SetUp();
        tmp.emplace();
    }
    // Where the component's temporary files go while the test runs.
    std::optional<TScopedTmpDir> tmp;
};

TEST_P(MultipartPostTest, TextPartFirstThenOneBase64PartPerFile)
{
    const MultipartCase& c = GetParam();
    for (const auto& a : c.attachments) {
        fs::path p(a.path);
        if (p.has_parent_path())
            fs::create_directories(p.parent_path());
        WriteFile(a.path, a.data);
        nntp.PostAttachments().Add(a.path);
    }
    for (const auto& line : c.message)
        nntp.PostMessage().Add(line);
    ScriptPost();
    StartAndConnect();

    nntp.PostArticle();
    EXPECT_EQ(nntp.ReplyNumber(), 240);
    nntp.Disconnect();
    const std::string article = Article();

    std::smatch m;
    ASSERT_TRUE(std::regex_search(article, m, std::regex("boundary=\"([^\"]*)\"\r\n"))) << article;
    const std::string b = m[1];
    EXPECT_TRUE(std::regex_match(b, std::regex("={20}54535[0-9]{2}:[0-9]{2}:[0-9]{2}===="))) << b;

    std::string expected = "From: Poster <poster@example.test>\r\nSubject: A subject\r\n"
                           "Reply-To: reply@example.test\r\nNewsGroups: local.post\r\nMime-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n"
                           "--" + b + "\r\n" + kTextPlain + "\r\n" + c.stuffedText + "\r\n";
    for (const auto& a : c.attachments)
        expected += "--" + b + "\r\nContent-Type: application/octet-stream; name=\"" + a.name
                    + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\""
                    + a.name + "\"\r\n\r\n" + Base64Lines(a.data, 60);
    expected += "--" + b + "--\r\n.\r\n";
    EXPECT_EQ(article, expected);

    // The temporary file was neither in the folder nor left behind.
    EXPECT_FALSE(fs::exists("temp.mim"));
    EXPECT_EQ(tmp->Left(), std::vector<std::string>{});
    EXPECT_EQ(nntp.PostAttachments().Count(), static_cast<int>(c.attachments.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Articles, MultipartPostTest,
    ::testing::Values(
        // Folder and drive are dropped: after the last "/", "\" or ":". 100
        // bytes end in "==", 46 bytes give a full line and a short one.
        MultipartCase{"TwoFiles",
                      {"See the files.", ".hidden", ""},
                      "See the files.\r\n..hidden\r\n\r\n",
                      {{"sub/x.bin", "x.bin", RandomBytes(100, 1)}, {"d:\\y.txt", "y.txt", RandomBytes(46, 2)}}},
        MultipartCase{"EmptyMessageAndEmptyFile", {}, "", {{"empty.bin", "empty.bin", ""}}},
        MultipartCase{"QuoteInTheName", {"x"}, "x\r\n", {{"a\"b.txt", "a\\\"b.txt", "abc"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing at all goes out when the post cannot be made: not even POST.
struct RefusedBeforeCase {
    const char* name;
    std::function<void(TQXNNTP&)> setup;
    std::string message; // the start of the failure's message
};
void PrintTo(const RefusedBeforeCase& c, std::ostream* os) { *os << c.name; }

class RefusedBeforePostTest : public PostTest, public ::testing::WithParamInterface<RefusedBeforeCase> {};

TEST_P(RefusedBeforePostTest, FailsAndSendsNothing)
{
    const RefusedBeforeCase& c = GetParam();
    WriteFile("there.bin", "data");
    WriteFile("temp.mim", "the caller's own file");
    c.setup(nntp);
    Greet().Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    try {
        nntp.PostArticle();
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message) << e.Message();
    }
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_TRUE(nntp.Connected());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), "QUIT\r\n");
    EXPECT_EQ(ReadFile("temp.mim"), "the caller's own file");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforePostTest,
    ::testing::Values(
        RefusedBeforeCase{"MissingAttachment",
                          [](TQXNNTP& n) {
                              n.PostAttachments().Add("there.bin");
                              n.PostAttachments().Add("missing.bin");
                          },
                          "Cannot open file \"missing.bin\""},
        // Only a regular file is read: a folder would go out as an empty
        // part, a FIFO would hold the post while it waits for a writer.
        RefusedBeforeCase{"AttachmentIsAFolder",
                          [](TQXNNTP& n) {
                              fs::create_directory("folder");
                              n.PostAttachments().Add("there.bin");
                              n.PostAttachments().Add("folder");
                          },
                          "Cannot open file \"folder\". Is a directory"},
        RefusedBeforeCase{"AttachmentIsAFifo",
                          [](TQXNNTP& n) {
                              ASSERT_EQ(mkfifo("pipe", 0600), 0);
                              n.PostAttachments().Add("pipe");
                          },
                          "Cannot open file \"pipe\". Not a regular file"},
        // Creating the temporary file would destroy the file to be sent.
        RefusedBeforeCase{"AttachmentIsTheTemporaryFile",
                          [](TQXNNTP& n) { n.PostAttachments().Add((fs::current_path() / "temp.mim").string()); },
                          "Cannot create file \"temp.mim\""},
        // A line break in a value would end the header, or the article.
        RefusedBeforeCase{"LineBreakInAHeaderValue",
                          [](TQXNNTP& n) { n.SetSubject("x\r\n.\r\nQUIT"); }, "Invalid header value"},
        RefusedBeforeCase{"LineBreakInAnOptionalValue", [](TQXNNTP& n) { n.SetOrganization("o\nX-Evil: 1"); },
                          "Invalid header value"},
        RefusedBeforeCase{"LineBreakInTheReferences", [](TQXNNTP& n) { n.SetReferences("<a@x>\r\n.\r\nQUIT"); },
                          "Invalid header value"},
        RefusedBeforeCase{"LineBreakInAnAttachmentName",
                          [](TQXNNTP& n) {
                              WriteFile("bad\nname", "x");
                              n.PostAttachments().Add("bad\nname");
                          },
                          "Invalid attachment name"}),
    [](const auto& info) { return std::string(info.param.name); });

// POST refused (400 and more) fails; another code but 340 ends quietly;
// either way no article follows and the connection stays usable.
struct PostReplyCase {
    const char* name;
    std::string reply;
    bool fails;
};
void PrintTo(const PostReplyCase& c, std::ostream* os) { *os << c.name; }

class PostReplyTest : public PostTest, public ::testing::WithParamInterface<PostReplyCase> {};

TEST_P(PostReplyTest, NoArticleFollows)
{
    const PostReplyCase& c = GetParam();
    nntp.PostMessage().Add("text");
    Greet().Expect("POST").Send(c.reply).Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    bool failed = false;
    try {
        nntp.PostArticle();
    } catch (const Exception& e) {
        failed = true;
        EXPECT_EQ(e.Message(), c.reply);
    }
    EXPECT_EQ(failed, c.fails);
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_TRUE(nntp.Connected());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), "POST\r\nQUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Codes, PostReplyTest,
                         ::testing::Values(PostReplyCase{"NotAllowed", "440 posting not allowed\r\n", true},
                                           PostReplyCase{"Exactly400", "400 service discontinued\r\n", true},
                                           PostReplyCase{"OtherCodeBelow400", "399 odd\r\n", false},
                                           PostReplyCase{"Code341", "341 not quite\r\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply to POST or to the article's "." that is no status line is no
// acceptance: read as a number, "+340" would be 0 and "2400" pass.
// A follow-up names the thread it answers; a long thread is folded
// between its identifiers, each header line within 78 characters.
TEST_F(PostTest, ReferencesGoOutFoldedBetweenTheirIdentifiers)
{
    std::string refs;
    for (int i = 0; i < 5; ++i)
        refs += "<thread-message-" + std::to_string(i) + "@news.example.test> ";
    nntp.SetReferences(refs);
    nntp.SetReplyTo("");
    nntp.PostMessage().Add("text");
    ScriptPost();
    StartAndConnect();
    nntp.PostArticle();
    nntp.Disconnect();
    EXPECT_EQ(Article(), kHeader + "Reply-To: \r\nNewsGroups: local.post\r\n"
                             "References: <thread-message-0@news.example.test>\r\n"
                             " <thread-message-1@news.example.test> <thread-message-2@news.example.test>\r\n"
                             " <thread-message-3@news.example.test> <thread-message-4@news.example.test>\r\n"
                             "Mime-Version: 1.0\r\n" + kTextPlain + "\r\ntext\r\n.\r\n");
    // Posted once, the value stays for the caller to clear.
    EXPECT_EQ(nntp.References(), refs);
}

TEST_F(PostTest, ReplyThatIsNoStatusLineFailsThePost)
{
    struct Case {
        std::string PostReply, DotReply;
    };
    for (const Case& c : {Case{"+340 send it", ""}, Case{"340 send it", "2400 article received"},
                          Case{"340 send it", "4294967536 article received"}}) {
        SCOPED_TRACE(c.PostReply + " / " + c.DotReply);
        ScriptedPeer server;
        server.Send("200 ready\r\n").Expect("POST").Send(c.PostReply + "\r\n");
        if (!c.DotReply.empty())
            server.ReadUntilDotLine().Send(c.DotReply + "\r\n");
        server.ExpectClose();
        server.Start();
        TQXNNTP other(nullptr);
        other.SetHost("127.0.0.1");
        other.SetPort(server.Port());
        other.SetTimeOut(4000);
        other.SetPostNewsGroups("local.post");
        other.Connect();
        try {
            other.PostArticle();
            ADD_FAILURE() << "posted";
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), "Invalid reply: " + (c.DotReply.empty() ? c.PostReply : c.DotReply));
        }
        EXPECT_FALSE(other.Connected());
        EXPECT_TRUE(server.Wait()) << server.ErrorText();
        EXPECT_EQ(server.Captures().size(), c.DotReply.empty() ? 0u : 1u);
    }
}

// A refused article was complete: the failure carries the reply line and
// the conversation goes on on the same connection.
TEST_F(PostTest, RefusedArticleFailsWithTheReplyLine)
{
    nntp.PostMessage().Add("text");
    ScriptPost("441 Missing required From header field\r\n");
    StartAndConnect();
    try {
        nntp.PostArticle();
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "441 Missing required From header field\r\n");
    }
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_TRUE(nntp.Connected());
    nntp.Disconnect(); // the script expects QUIT next
    EXPECT_NE(Article().find("text\r\n.\r\n"), std::string::npos);
}

TEST_F(PostTest, CallWhileAnotherOperationRunsReturnsAtOnce)
{
    nntp.PostMessage().Add("outer");
    Greet()
        .Expect("POST")
        .Pause(ScriptedPeer::Ms(300))
        .Send("340 send it\r\n")
        .ReadUntilDotLine()
        .Send("240 ok\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    bool inside = false;
    During(100, [&] {
        inside = nntp.TransInProgress();
        nntp.SetSubject("changed inside");
        nntp.PostArticle(); // must neither send nor raise
    });
    nntp.PostArticle();
    EXPECT_TRUE(inside);
    EXPECT_EQ(nntp.ReplyNumber(), 240);
    nntp.Disconnect();
    const std::string article = Article();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"POST", "QUIT"}));
    // The outer post sends the values it began with.
    EXPECT_NE(article.find("Subject: A subject\r\n"), std::string::npos);
    EXPECT_NE(article.find("outer\r\n.\r\n"), std::string::npos);
}

// Handlers run nested in the waits of a post and may change what is to be
// posted. The post goes on with what the properties held when it began: a
// list that moves under the sending loop, an attachment without an opened
// file, or a value that was never checked would read freed memory, read
// past the opened files or break the article.
struct ChangedMidwayCase {
    const char* name;
    bool attached; // one attachment from the start
    std::function<void(TQXNNTP&)> change;
};
void PrintTo(const ChangedMidwayCase& c, std::ostream* os) { *os << c.name; }

class ChangedMidwayTest : public PostTest, public ::testing::WithParamInterface<ChangedMidwayCase> {};

TEST_P(ChangedMidwayTest, PostsWhatItBeganWith)
{
    const ChangedMidwayCase& c = GetParam();
    WriteFile("a.bin", "abc");
    WriteFile("b.bin", "defgh");
    nntp.PostMessage().Add("one");
    nntp.PostMessage().Add("two");
    if (c.attached)
        nntp.PostAttachments().Add("a.bin");
    ScriptPost();
    StartAndConnect();
    nntp.SetReportLevel(2);
    bool changed = false;
    nntp.OnStatus = [&](TComponent*, const std::string& status) {
        if (status == "Sending" && !changed) {
            changed = true;
            c.change(nntp);
        }
    };
    nntp.PostArticle();
    EXPECT_TRUE(changed);
    EXPECT_EQ(nntp.ReplyNumber(), 240);
    nntp.Disconnect();
    const std::string article = Article();
    if (!c.attached) {
        EXPECT_EQ(article, kHeader + "Reply-To: reply@example.test\r\nNewsGroups: local.post\r\nMime-Version: 1.0\r\n"
                               + kTextPlain + "\r\none\r\ntwo\r\n.\r\n");
    } else {
        EXPECT_NE(article.find("\r\n\r\none\r\ntwo\r\n\r\n--"), std::string::npos) << article;
        EXPECT_NE(article.find("filename=\"a.bin\"\r\n\r\nYWJj\r\n--"), std::string::npos) << article;
        EXPECT_EQ(article.find("b.bin"), std::string::npos) << article;
        EXPECT_EQ(article.substr(article.size() - 7), "--\r\n.\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedMidwayTest,
    ::testing::Values(
        ChangedMidwayCase{"ManyLinesAdded", false,
                          [](TQXNNTP& n) {
                              for (int i = 0; i < 5000; ++i)
                                  n.PostMessage().Add("added " + std::to_string(i));
                          }},
        ChangedMidwayCase{"MessageCleared", false, [](TQXNNTP& n) { n.PostMessage().Clear(); }},
        ChangedMidwayCase{"AttachmentAddedToAPlainPost", false, [](TQXNNTP& n) { n.PostAttachments().Add("b.bin"); }},
        ChangedMidwayCase{"AttachmentAdded", true, [](TQXNNTP& n) { n.PostAttachments().Add("b.bin"); }},
        ChangedMidwayCase{"AttachmentsCleared", true, [](TQXNNTP& n) { n.PostAttachments().Clear(); }},
        // Checked at the start, the value must also be what is sent.
        ChangedMidwayCase{"SubjectGivenALineBreak", false,
                          [](TQXNNTP& n) { n.SetSubject("x\r\n.\r\nQUIT"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A post that fails after the 340 reply closes the socket without QUIT, so
// that the server drops the unfinished article; the failure reaches the
// caller and the next Connect starts afresh.
struct BrokenPostCase {
    const char* name;
    std::size_t attachmentSize;
    std::function<void(ScriptedPeer&)> script; // after the 340 reply
    std::function<void(TQXNNTP&)> during;
    std::string message; // empty: any socket failure
    bool dotSent;        // whether the article was complete
};
void PrintTo(const BrokenPostCase& c, std::ostream* os) { *os << c.name; }

class BrokenPostTest : public PostTest, public ::testing::WithParamInterface<BrokenPostCase> {};

void AbortAfter(TQXNNTP& n, int ms)
{
    EventCore().AddTimer(ms, [&n] { n.Abort(); });
}

TEST_P(BrokenPostTest, ClosesWithoutQuitAndFails)
{
    const BrokenPostCase& c = GetParam();
    nntp.PostMessage().Add("text");
    if (c.attachmentSize > 0) {
        WriteFile("big.bin", RandomBytes(c.attachmentSize, 3));
        nntp.PostAttachments().Add("big.bin");
    }
    Greet().Expect("POST").Send("340 send it\r\n");
    c.script(peer);
    peer.AcceptNext().Send("200 again\r\n").Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    if (c.during)
        c.during(nntp);

    const auto start = std::chrono::steady_clock::now();
    try {
        nntp.PostArticle();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        if (!c.message.empty()) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)); // no time-out wait
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());

    nntp.Connect();
    EXPECT_TRUE(nntp.Connected());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("QUIT"), received.rfind("QUIT")) << "QUIT sent on the broken connection";
    EXPECT_EQ(received.find("\r\n.\r\n") != std::string::npos, c.dotSent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPostTest,
    ::testing::Values(
        // The server goes away while the attachment is being sent.
        BrokenPostCase{"ResetDuringTheAttachment", 8 << 20,
                       [](ScriptedPeer& p) { p.ExpectBytes(1000).Reset(); }, nullptr, "", false},
        BrokenPostCase{"ClosedDuringTheAttachment", 8 << 20,
                       [](ScriptedPeer& p) { p.ExpectBytes(1000).Close(); }, nullptr, "", false},
        BrokenPostCase{"ClosedInsteadOfTheReplyToTheDot", 0,
                       [](ScriptedPeer& p) { p.ReadUntilDotLine().Close(); }, nullptr, "Connection Closed", true},
        // Abort from a handler that runs while the attachment is sent: the
        // base component's chunk event, after the stream's 20th step.
        BrokenPostCase{"AbortFromAHandlerDuringTheAttachment", 1 << 20,
                       [](ScriptedPeer& p) { p.Silent(ScriptedPeer::Ms(500)); },
                       [](TQXNNTP& n) {
                           int steps = 0;
                           n.TWirecore::OnPacketRecvd = [&n, steps](TComponent*) mutable {
                               if (++steps == 20)
                                   n.Abort();
                           };
                       },
                       "Write Canceled", false},
        // Abort while waiting for a server that does not read.
        BrokenPostCase{"AbortWhileTheServerDoesNotRead", 16 << 20,
                       [](ScriptedPeer& p) { p.Pause(ScriptedPeer::Ms(1500)); },
                       [](TQXNNTP& n) { AbortAfter(n, 600); }, "Write Canceled", false},
        BrokenPostCase{"AbortWhileWaitingForTheReplyToTheDot", 0,
                       [](ScriptedPeer& p) { p.ReadUntilDotLine().Pause(ScriptedPeer::Ms(500)); },
                       [](TQXNNTP& n) { AbortAfter(n, 200); }, "Read Canceled", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
