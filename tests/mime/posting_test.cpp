// Posting text that is not ASCII: encoded words in the header, the text
// part labelled UTF-8 (quoted-printable for a line too long for the wire),
// RFC 2231 attachment names; each article read back by the component.
#include "nntptest.h"
#include "scopedtmpdir.h"
#include "testdata.h"

#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Cuts at CR LF and leaves the line ends out. Text after the last CR LF is dropped, and a text
// ending in CR LF gives no extra empty entry: "a\r\n\r\nb" gives "a" and "".
std::vector<std::string> SplitCrlf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

class PostingTest : public NntpTest {
protected:
    PostingTest()
    {
        fs::create_directories(dir);
        nntp.SetFrom("J\xC3\xB6rg M\xC3\xBCller <jm@example.test>");
        // The literal is broken after \x9C because a hex escape takes in as many hex digits as
        // follow it: the "b" and "e" of "ber" would otherwise be read as part of the byte.
        nntp.SetSubject("\xC3\x9C" "ber das Wetter in M\xC3\xBCnchen und anderswo, ein langer Betreff mit "
                        "\xE2\x82\xAC-Zeichen");
        nntp.SetOrganization("Gr\xC3\xBC\xC3\x9F" "e GmbH");
        nntp.SetPostNewsGroups("local.test");
    }
    ~PostingTest() override { fs::remove_all(dir); }

    // Posts, and returns the article as the server got it (without ".").
    std::string Post()
    {
        Greet().Expect("POST").Send("340 send\r\n").ReadUntilDotLine().Send("240 ok\r\n").Expect("QUIT").Send(
            "205 bye\r\n");
        StartAndConnect();
        nntp.PostArticle();
        nntp.Disconnect();
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        const std::string article = peer.Captures().at(0);
        // Takes off the closing dot line, three bytes with its CR LF; the CR LF of the last text
        // line stays. Dots doubled for the wire stay doubled, so ReadBack can serve the string
        // unchanged.
        return article.substr(0, article.size() - 3);
    }

    // Serves the article to a fresh component, which reads it.
    void ReadBack(const std::string& article, TQXNNTP& reader)
    {
        ScriptedPeer server;
        server.Send("200 ready\r\n").Expect("ARTICLE 1").Send("220 1 <p@x>\r\n" + article + ".\r\n").Expect("QUIT").Send(
            "205 bye\r\n");
        server.Start();
        reader.SetHost("127.0.0.1");
        reader.SetPort(server.Port());
        reader.SetTimeOut(4000);
        // The posted file lies in dir itself under the same name; a separate folder keeps the
        // extracted copy from being mistaken for the source.
        reader.SetAttachmentFolder((dir / "in").string());
        reader.Connect();
        reader.RetrieveArticle(1);
        reader.Disconnect();
        EXPECT_TRUE(server.Wait()) << server.ErrorText();
    }

    // The process id keeps test programs running side by side apart. Being a member initialiser,
    // it is set before the constructor body creates the folder.
    fs::path dir = fs::temp_directory_path() / ("qxnntp-posting-" + std::to_string(::getpid()));
    TScopedTmpDir tmp;
};

TEST_F(PostingTest, Utf8HeaderTextAndLongLinesGoOutEncodedAndReadBack)
{
    // 400 times three bytes plus the five of "= end" make 1205 bytes, more than the 998 a line may
    // have, which forces quoted-printable. The literal "=" comes back intact only if it was
    // escaped itself.
    const std::string longLine = [] {
        std::string s;
        for (int i = 0; i < 400; ++i)
            s += "\xC3\xA4 ";
        return s + "= end";
    }();
    nntp.PostMessage().Add("Gr\xC3\xBC\xC3\x9F" "e,");
    nntp.PostMessage().Add(longLine);
    nntp.PostMessage().Add(".dot and trailing blank ");
    const std::string name = "\xC3\x9C" "bersicht \"2024\".txt";
    {
        // The temporary stream is closed at the end of the statement, so the contents are in the
        // file before Post needs them.
        std::ofstream(dir / name, std::ios::binary) << "file body";
    }
    nntp.PostAttachments().Add((dir / name).string());
    const std::string article = Post();

    const std::vector<std::string> lines = SplitCrlf(article);
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 998u) << l.substr(0, 80);
        EXPECT_TRUE(mime::IsAscii(l)) << l; // nothing 8-bit left anywhere: QP text, encoded words
    }
    std::vector<std::string> head;
    std::string field; // of the line, continuation lines included
    for (const std::string& l : lines) {
        if (l.empty())
            break;
        // Reading l[0] relies on the check for an empty line above. A folded line begins with a
        // blank and keeps the name found last, so the limit below covers it too.
        if (l[0] != ' ')
            field = l.substr(0, l.find(':'));
        // Encoded words, folded, keep the lines of these fields short.
        if (field == "Subject" || field == "From" || field == "Organization") {
            // RFC 2047 allows 76 characters for a header line that holds an encoded word.
            EXPECT_LE(l.size(), 76u) << l;
        }
        head.push_back(l);
    }
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "Subject")), nntp.Subject());
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "From")), nntp.From());
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "Organization")), nntp.Organization());
    EXPECT_NE(article.find("Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
                           "quoted-printable\r\n\r\n"),
              std::string::npos);
    // In the plain name the two bytes of the umlaut become one "_", and the quotes inside are
    // escaped with backslashes.
    EXPECT_NE(article.find("name=\"_bersicht \\\"2024\\\".txt\"\r\n"), std::string::npos) << article;
    EXPECT_NE(article.find("; filename=\"_bersicht \\\"2024\\\".txt\";\r\n filename*=UTF-8''%C3%9Cbersicht%20%222024%22.txt\r\n"),
              std::string::npos)
        << article;

    TQXNNTP reader(nullptr);
    ReadBack(article, reader);
    // The trailing blank was encoded, so it survives; the part's last empty
    // line is the one posting adds before the next boundary.
    EXPECT_EQ(Items(reader.BodyText()),
              (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e,", longLine, ".dot and trailing blank ", "",
                                        "\r\nFile \"" + name + "\" extracted"}));
    // The name comes back with its umlaut although the plain filename has "_" there, so the reader
    // took the filename* form.
    EXPECT_EQ(Items(reader.Attachments()), std::vector<std::string>{name});
    EXPECT_EQ(FileText(dir / "in" / name), "file body");
}

TEST_F(PostingTest, Utf8TextOfShortLinesIs8Bit)
{
    nntp.SetSubject("plain");
    nntp.SetFrom("a@b");
    nntp.SetOrganization("");
    nntp.PostMessage().Add("caf\xC3\xA9");
    nntp.PostMessage().Add("caf\xE9 in Latin-1"); // not UTF-8: sent as given, read as windows-1252
    const std::string article = Post();
    // The empty organization leaves out its line, while an empty Reply-To is still sent. With no
    // attachment the text is the article's whole body, without boundaries.
    EXPECT_EQ(article, "From: a@b\r\nSubject: plain\r\nReply-To: \r\nNewsGroups: local.test\r\nMime-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                       "caf\xC3\xA9\r\ncaf\xE9 in Latin-1\r\n");
    TQXNNTP reader(nullptr);
    ReadBack(article, reader);
    // The charset fallback works line by line: the valid first line is kept, and the lone E9 of
    // the second becomes C3 A9. Reading the whole text as windows-1252 would have spoiled the
    // first.
    EXPECT_EQ(Items(reader.BodyText()), (std::vector<std::string>{"caf\xC3\xA9", "caf\xC3\xA9 in Latin-1"}));
}

TEST_F(PostingTest, AnAsciiLineTooLongForTheWireMakesThePartQuotedPrintable)
{
    nntp.SetSubject("long");
    nntp.SetFrom("a@b");
    nntp.SetOrganization("");
    // Pure ASCII, so the label stays us-ascii; the length alone rules out sending the line as it
    // is.
    const std::string line(2500, 'y');
    nntp.PostMessage().Add(line);
    const std::string article = Post();
    EXPECT_NE(article.find("Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: "
                           "quoted-printable\r\n\r\n"),
              std::string::npos);
    for (const std::string& l : SplitCrlf(article))
        EXPECT_LE(l.size(), 76u);
    TQXNNTP reader(nullptr);
    ReadBack(article, reader);
    // One item back means that the soft breaks put in by posting were all joined again.
    EXPECT_EQ(Items(reader.Body()), std::vector<std::string>{line});
}

} // namespace
