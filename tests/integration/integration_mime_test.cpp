// The fixture articles of tests/mime/articles posted to the real news
// server as they are (a raw POST, only Newsgroups and Message-ID set), read
// back with the component: the same text, files and header values as from
// the scripted peer.
#include "articlecases.h"
#include "newsserver.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>
#include <qxnntp/nntp/qxnntp.h>

#include "testdata.h"

#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qx;

namespace {

namespace fs = std::filesystem;

// Posts Article (wire form, without its "." line) with a raw socket; returns
// the server's reply to it.
std::string RawPost(const NewsServer& server, const std::string& article)
{
    // A plain socket, not the component, sends the article, so the bytes reach the server exactly
    // as given.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.Port));
    ::inet_pton(AF_INET, server.Host.c_str(), &a.sin_addr);
    // A server that stays silent for 10 s makes recv fail. readLine then returns what it has,
    // perhaps nothing, and the post ends with that as its reply.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "connect failed";
    }
    // Reads byte by byte so that nothing beyond the line feed is taken. The line keeps its CR LF;
    // a closed connection gives a partial or empty line.
    auto readLine = [fd] {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    };
    auto send = [fd](const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return where SIGPIPE would end the whole test program.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    };
    std::string reply = readLine();
    // Each step goes on only after the right code: 200 (posting allowed), then 340 (send the
    // article). Any other reply is returned unchanged, so the caller can show where it stopped.
    if (reply.substr(0, 3) == "200") {
        send("POST\r\n");
        reply = readLine();
        if (reply.substr(0, 3) == "340") {
            // The dot must stand on a line of its own, so the article has to end with a line
            // break.
            send(article + ".\r\n");
            reply = readLine();
        }
        send("QUIT\r\n");
    }
    ::close(fd);
    return reply;
}

// The fixture with its own Newsgroups and Message-ID lines replaced.
std::string ForPosting(const std::string& text, const std::string& id)
{
    std::string out = "Newsgroups: local.post\nMessage-ID: " + id + "\n";
    std::size_t start = 0;
    bool inHeader = true;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        // The line keeps its line feed: with start 0 and lf 4 it is five characters long. A last
        // line without one runs to the end of the text.
        const std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf + 1 - start);
        start = lf == std::string::npos ? text.size() : lf + 1;
        // The first empty line ends the header, so a body line that begins with "Newsgroups:" is
        // kept.
        if (inHeader && line == "\n")
            inHeader = false;
        if (inHeader && (line.rfind("Newsgroups:", 0) == 0 || line.rfind("Message-ID:", 0) == 0))
            continue;
        out += line;
    }
    return WireArticle(out);
}

// Holds no state: each fixture article is one run of the test, which makes its own server
// settings, connection and folder.
class MimeInnTest : public ::testing::TestWithParam<TArticleCase> {};

TEST_P(MimeInnTest, PostedAsWrittenReadsBackAsShown)
{
    const NewsServer server = NewsServer::FromEnvironment();
    REQUIRE_NEWS_SERVER(server);
    const TArticleCase& c = GetParam();
    // Shared by all the cases. Several can run within one second in the same process, and the
    // counter still gives each its own Message-ID and folder.
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + "-"
                            + std::to_string(counter++);
    const std::string id = "<mime-" + tag + "@qxnews.test>";
    const std::string reply = RawPost(server, ForPosting(ArticleFile(c.file), id));
    ASSERT_EQ(reply.substr(0, 3), "240") << reply;

    const fs::path dir = fs::temp_directory_path() / ("qxnntp-mime-inn-" + tag);
    fs::remove_all(dir);
    TQXNNTP nntp(nullptr);
    nntp.SetHost(server.Host);
    nntp.SetPort(server.Port);
    nntp.SetTimeOut(10000);
    nntp.SetAttachmentFolder(dir.string());
    nntp.Connect();
    int32_t number = 0;
    // The accepted article may not be in the overview at once. Up to 20 tries with 100 ms pauses
    // wait about two seconds, selecting the group anew each time so that its marks are current.
    for (int attempt = 0; attempt < 20 && number == 0; ++attempt) {
        nntp.SelectGroup("local.post");
        nntp.RetrieveHeaders();
        const int i = nntp.HeaderId().IndexOf(id);
        if (i >= 0)
            number = StrToInt(nntp.HeaderNumber()[i]);
        else
            usleep(100000);
    }
    ASSERT_NE(number, 0) << "posted article not found";
    nntp.RetrieveArticle(number);
    const TStringList text = nntp.BodyText();
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.end()), c.text);
    std::vector<std::string> names;
    for (const auto& f : c.files)
        names.push_back(f.first);
    // The order of the names counts too, not just which files were found.
    EXPECT_EQ(std::vector<std::string>(nntp.Attachments().begin(), nntp.Attachments().end()), names);
    for (const auto& [name, bytes] : c.files)
        EXPECT_EQ(FileText(dir / name), bytes) << name;
    const std::vector<std::string> head(nntp.Head().begin(), nntp.Head().end());
    // The raw header may hold encoded words, so the value is decoded before it is compared with
    // the readable text.
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "Subject")), c.subject);
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "From")), c.from);
    // The overview's subject decodes the same.
    const int i = nntp.HeaderId().IndexOf(id);
    ASSERT_GE(i, 0);
    EXPECT_EQ(mime::DecodeHeaderText(nntp.HeaderSubject()[i]), c.subject);
    EXPECT_FALSE(nntp.HeaderBytes()[i].empty());
    nntp.Disconnect();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MimeInnTest, ::testing::ValuesIn(ArticleCases()), [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, so "a-b.txt" becomes
    // "a_b". The names must also be unique, so two fixtures may not differ only after the first
    // dot.
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

} // namespace
