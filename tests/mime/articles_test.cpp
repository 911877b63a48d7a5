// The fixture articles read through the component: each served by the
// scripted peer, its text, files and decoded header values checked.
#include "articlecases.h"
#include "nntptest.h"
#include "scopedtmpdir.h"
#include "testdata.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ArticleCaseTest : public NntpTest, public ::testing::WithParamInterface<TArticleCase> {
protected:
    ArticleCaseTest() { nntp.SetAttachmentFolder(dir.string()); }
    ~ArticleCaseTest() override { fs::remove_all(dir); }

    static fs::path MakeDir()
    {
        static std::atomic<int> counter{0};
        fs::path d = fs::temp_directory_path()
                     / ("qxnntp-mime-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }

    // Made before the temporary folder is pointed elsewhere.
    fs::path dir = MakeDir();
    TScopedTmpDir tmp;
};

TEST_P(ArticleCaseTest, ShowsItsTextAndWritesItsFiles)
{
    const TArticleCase& c = GetParam();
    const std::string article = ArticleFile(c.file);
    ASSERT_FALSE(article.empty()) << c.file;
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + WireArticle(article) + ".\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.BodyText()), c.text);
    std::vector<std::string> names;
    for (const auto& f : c.files)
        names.push_back(f.first);
    EXPECT_EQ(Items(nntp.Attachments()), names);
    for (const auto& [name, bytes] : c.files)
        EXPECT_EQ(FileText(dir / name), bytes) << name;
    // Nothing else in the folder, nothing left in the temporary one.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, c.files.size());
    const std::vector<std::string> head(nntp.Head().begin(), nntp.Head().end());
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "Subject")), c.subject);
    EXPECT_EQ(mime::DecodeHeaderText(mime::FieldValue(head, "From")), c.from);
    EXPECT_EQ(statuses.back(), "Message Retrieved");
    nntp.Disconnect();
    EXPECT_EQ(nntp.TransactionReply(), "205 bye\r\n"); // read to its "." line and no further
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(tmp.Left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ArticleCaseTest, ::testing::ValuesIn(ArticleCases()), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Body keeps the bytes of the text as the article gave them (transfer
// encoding undone); BodyCharset says what they are in.
TEST_F(NntpTest, BodyKeepsTheBytesAndNamesTheirCharset)
{
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\n" + WireArticle(ArticleFile("latin1.eml")) + ".\r\n")
        .Expect("ARTICLE 2")
        .Send("220 2 <b@test>\r\n" + WireArticle(ArticleFile("html-only.eml")) + ".\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"Caf\xE9 cr\xE8me", "\x93Quoted\x94 \x96 dash"}));
    EXPECT_EQ(nntp.BodyCharset(), "ISO-8859-1");
    nntp.RetrieveArticle(2);
    EXPECT_EQ(nntp.BodyCharset(), "UTF-8");
    EXPECT_EQ(Items(nntp.Body()), Items(nntp.BodyText()));
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
