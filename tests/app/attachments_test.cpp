// Where the files of an article go (the downloads folder setting), an
// article read twice, and the attachments box: opening a file, Save as.
#include "apptest.h"

#include "handler.h"
#include "settings.h"
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// An article of misc.test with two files: a.bin (base64 of "hello") and
// b.txt (a plain text part).
std::string ArticleWithFiles(int n)
{
    const std::string id = "<f" + std::to_string(n) + "@test>";
    return "220 " + std::to_string(n) + " " + id + " article\r\n" +
           MultiLine({"From: Ann <ann@test>", "Subject: Files", "Message-ID: " + id,
                      "Content-Type: multipart/mixed; boundary=\"=_b\"", "", "--=_b", "Content-Type: text/plain", "",
                      "See the files.", "--=_b", "Content-Type: application/octet-stream; name=\"a.bin\"",
                      "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"a.bin\"", "",
                      "aGVsbG8=", "--=_b", "Content-Type: text/plain; name=\"b.txt\"",
                      "Content-Disposition: attachment; filename=\"b.txt\"", "", "plain text", "--=_b--"});
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The names in a folder; empty when it does not exist.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

class Attachments : public AppTest {
protected:
    // Reads article n by number and shows it.
    void Read(int n)
    {
        nntp().RetrieveArticle(n);
        Form1->ShowArticle();
    }
};

TEST_F(Attachments, GoToTheDownloadsFolderMadeWhenFirstNeededNotTheCurrentOne)
{
    // Start-up hands the stored folder to the component and makes nothing.
    EXPECT_EQ(Form1->DownloadsFolder(), Q(downloads));
    EXPECT_EQ(nntp().AttachmentFolder(), downloads.string());
    EXPECT_FALSE(fs::exists(downloads));

    Greet().Expect("ARTICLE 3").Send(ArticleWithFiles(3));
    StartPeer();
    nntp().Connect();
    Read(3);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Entries(downloads), (std::set<std::string>{"a.bin", "b.txt"}));
    EXPECT_EQ(ReadFile(downloads / "a.bin"), "hello");
    EXPECT_EQ(ReadFile(downloads / "b.txt"), "plain text\r\n");
    EXPECT_EQ(Entries(dir), std::set<std::string>{"downloads"}); // nothing in the current folder
    EXPECT_EQ(Items(Form1->ComboBox1), (QStringList{"a.bin", "b.txt"}));
    EXPECT_EQ(Form1->AttachmentPath(1), Q(downloads / "b.txt"));
    EXPECT_TRUE(Form1->SaveAsBtn->isEnabled());
}

TEST_F(Attachments, TheMenuChangesTheFolderForTheNextArticleAndStoresIt)
{
    const fs::path other = dir / "other" / "deeper";
    dialogs.FolderAnswers = {std::nullopt, Q(other)};
    Form1->DownloadsFolder1->trigger(); // cancelled: nothing changes
    EXPECT_EQ(Form1->DownloadsFolder(), Q(downloads));
    Form1->DownloadsFolder1->trigger();
    EXPECT_EQ(dialogs.FolderStarts, (QStringList{Q(downloads), Q(downloads)}));
    EXPECT_EQ(Form1->DownloadsFolder(), Q(other));
    EXPECT_EQ(QSettings(QStringLiteral("qxnews"), QStringLiteral("qxnews")).value("downloads/folder").toString(),
              Q(other));
    EXPECT_EQ(StoredDownloadsFolder(), Q(other));

    Greet().Expect("ARTICLE 3").Send(ArticleWithFiles(3));
    StartPeer();
    nntp().Connect();
    Read(3);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Entries(other), (std::set<std::string>{"a.bin", "b.txt"}));
    EXPECT_FALSE(fs::exists(downloads));
    EXPECT_EQ(Form1->AttachmentPath(0), Q(other / "a.bin"));
}

TEST_F(Attachments, AnArticleReadAgainLeavesOneCopyAndShowsTheNamesWrittenFirst)
{
    // A file of an earlier run takes the name: the article's a.bin is
    // written as "a (1).bin", and every later reading shows that file.
    // Scratch folders are made under TMPDIR, which must be empty after.
    fs::create_directories(downloads);
    WriteFile(downloads / "a.bin", "earlier");
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.string()));

    // "Connect to NewsGroup" reads the newest article, 4, and the grid's
    // click action of its row reads it again; then it is read twice more.
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 2 3 4 misc.test\r\n")
        .Expect("XOVER 3-4")
        .Send("224 overview follows\r\n" + MultiLine({OverviewLine(3, "Other"), OverviewLine(4, "Files")}));
    for (int i = 0; i < 4; ++i)
        peer.Expect("ARTICLE 4").Send(ArticleWithFiles(4));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    const std::set<std::string> written{"a.bin", "a (1).bin", "b.txt"};
    const QStringList items{"a (1).bin", "b.txt"};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
        EXPECT_EQ(Entries(downloads), written);
        EXPECT_EQ(ReadFile(downloads / "a.bin"), "earlier");
        EXPECT_EQ(ReadFile(downloads / "a (1).bin"), "hello");
        EXPECT_EQ(Items(Form1->ComboBox1), items);
        EXPECT_EQ(Form1->AttachmentPath(0), Q(downloads / "a (1).bin"));
        const QStringList body = Lines(Form1->Memo2);
        EXPECT_TRUE(body.contains("File \"a (1).bin\" extracted")) << body.join('|').toStdString();
        EXPECT_FALSE(body.contains("File \"a.bin\" extracted")) << body.join('|').toStdString();
        EXPECT_EQ(nntp().AttachmentFolder(), downloads.string());
        EXPECT_TRUE(Entries(tmp).empty());
    };
    Click(Form1->BitBtn1);
    EXPECT_EQ(Count(peer.Lines(), "ARTICLE 4"), 2);
    check("opened: newest article, then the click action");

    RunHandler([] { Form1->StringGrid1Click(); });
    check("clicked once more");

    // A file written then and deleted since is written again.
    fs::remove(downloads / "b.txt");
    RunHandler([] { Form1->StringGrid1Click(); });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    ASSERT_EQ(Form1->ComboBox1->count(), 2);
    EXPECT_EQ(ReadFile(Form1->AttachmentPath(1).toStdString()), "plain text\r\n");
    EXPECT_TRUE(Entries(tmp).empty());
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

TEST_F(Attachments, ChoosingOneInTheListHandsItsFileToTheDesktop)
{
    Greet().Expect("ARTICLE 3").Send(ArticleWithFiles(3));
    StartPeer();
    nntp().Connect();
    Read(3);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    QComboBox* box = Form1->ComboBox1;
    ASSERT_EQ(box->count(), 2);

    // Arrows and the wheel do not walk through the files opening each: the
    // arrow shows the list.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_TRUE(box->view()->isVisible());
    EXPECT_TRUE(dialogs.Opened.isEmpty());
    QAbstractItemView* list = box->view();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(dialogs.Opened, QList<QUrl>{QUrl::fromLocalFile(Q(downloads / "b.txt"))});
    EXPECT_TRUE(dialogs.Messages.isEmpty()) << dialogs.Messages.join('|').toStdString();

    // The desktop has no program for it; the file has gone.
    dialogs.OpenResult = false;
    box->activated(0);
    ASSERT_EQ(dialogs.Opened.size(), 2);
    EXPECT_EQ(dialogs.Opened[1], QUrl::fromLocalFile(Q(downloads / "a.bin")));
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_TRUE(dialogs.Messages[0].contains(Q(downloads / "a.bin"))) << dialogs.Messages[0].toStdString();
    fs::remove(downloads / "a.bin");
    box->activated(0);
    EXPECT_EQ(dialogs.Opened.size(), 2);
    ASSERT_EQ(dialogs.Messages.size(), 2);
    EXPECT_TRUE(dialogs.Messages[1].contains("no longer there")) << dialogs.Messages[1].toStdString();
}

TEST_F(Attachments, SaveAsCopiesTheChosenFileWhereTheDialogSays)
{
    Greet().Expect("ARTICLE 3").Send(ArticleWithFiles(3));
    StartPeer();
    nntp().Connect();
    Read(3);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    const auto actions = Form1->SaveAsMenu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "a.bin");
    EXPECT_EQ(actions[1]->text(), "b.txt");

    const fs::path saved = dir / "saved";
    fs::create_directories(saved);
    WriteFile(saved / "there.txt", "older");
    dialogs.SaveAnswers = {std::nullopt, Q(saved / "copy.bin"), Q(saved / "there.txt"), Q(downloads / "b.txt")};
    actions[0]->trigger(); // cancelled
    EXPECT_TRUE(Entries(saved) == std::set<std::string>{"there.txt"});
    actions[0]->trigger();
    EXPECT_EQ(ReadFile(saved / "copy.bin"), "hello");
    // A file that is there is replaced only because the dialog said so
    // (Qt's own dialog asks first).
    actions[1]->trigger();
    EXPECT_EQ(ReadFile(saved / "there.txt"), "plain text\r\n");
    // Onto itself: the file stays whole.
    actions[1]->trigger();
    EXPECT_EQ(ReadFile(downloads / "b.txt"), "plain text\r\n");
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    // The first suggestion is the home folder, then the folder saved to.
    ASSERT_EQ(dialogs.SaveSuggestions.size(), 4);
    EXPECT_EQ(dialogs.SaveSuggestions[0], QDir::home().filePath("a.bin"));
    EXPECT_EQ(dialogs.SaveSuggestions[2], Q(saved / "b.txt"));

    // A target that cannot be written is reported; the original stays.
    dialogs.SaveAnswers = {Q(dir / "missing" / "x.bin")};
    actions[0]->trigger();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("Cannot save")) << dialogs.Errors[0].toStdString();
    EXPECT_EQ(ReadFile(downloads / "a.bin"), "hello");
}

TEST(DownloadsSetting, DefaultsToQxnewsInTheDesktopsDownloadsFolderAndIsNotMadeAtStartUp)
{
    QSettings settings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
    settings.remove("downloads/folder");
    EXPECT_TRUE(settings.fileName().endsWith("/qxnews/qxnews.conf")) << settings.fileName().toStdString();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString expected =
        (base.isEmpty() ? QDir::home().filePath("Downloads") : base) + QStringLiteral("/qxnews");
    EXPECT_EQ(DefaultDownloadsFolder(), expected);
    EXPECT_EQ(StoredDownloadsFolder(), expected);
    const bool existed = QFileInfo::exists(expected);
    TFakeDialogs dialogs;
    SetDialogs(&dialogs);
    CreateForms();
    EXPECT_EQ(Form1->DownloadsFolder(), expected);
    EXPECT_EQ(Form1->QXNNTP1->AttachmentFolder(), QFile::encodeName(expected).toStdString());
    DestroyForms();
    SetDialogs(nullptr);
    EXPECT_EQ(QFileInfo::exists(expected), existed);
    StoreDownloadsFolder("");
    EXPECT_EQ(StoredDownloadsFolder(), expected); // an empty setting is no folder
    settings.remove("downloads/folder");
}

} // namespace
