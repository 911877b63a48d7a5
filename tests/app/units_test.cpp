// The app's own small parts without a server: bytes shown as text, the
// error report's full stop, and the grid's selection rules.
#include "dialogs.h"
#include "handler.h"
#include "readerstate.h"
#include "stringgrid.h"
#include "textconv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(ReaderState, EachServerHasItsNewsrcAndUnreadCountsComeFromItsMarks)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string folder = home.path().toStdString();
    std::ofstream(folder + "/.newsrc-news.one") << "a.group: 1-10,15\nb.group! 3\n";
    TReaderState state;
    state.SetFolders(folder, folder + "/cache");
    state.For("news.one");
    EXPECT_EQ(state.UnreadCount("a.group", 1, 20), 9);  // 11-14, 16-20
    EXPECT_EQ(state.UnreadCount("a.group", 12, 15), 3); // marks outside the range do not count
    EXPECT_EQ(state.UnreadCount("a.group", 0, 0), 0);   // an empty group
    EXPECT_EQ(state.UnreadCount("new.group", 5, 7), 3);
    state.Newsrc().MarkRead("a.group", 11, 20);
    state.NewsrcChanged();
    // Another server: the first one's marks are saved, the other file read.
    state.For("news.two");
    EXPECT_EQ(state.UnreadCount("a.group", 1, 20), 20);
    TNewsrc saved;
    ASSERT_TRUE(TNewsrc::Load(folder + "/.newsrc-news.one", saved));
    EXPECT_EQ(saved.ReadArticles("a.group").ToString(), "1-20");
    EXPECT_EQ(state.CachePath(), folder + "/cache/news.two.sqlite");
}

TEST(ReaderState, AnUnreadableNewsrcIsNeverOverwritten)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string folder = home.path().toStdString();
    const std::string path = folder + "/.newsrc-news.one";
    // A folder where the file should be: Load fails, as for an unreadable file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    std::ofstream(path + "/keep") << "x";
    TReaderState state;
    state.SetFolders(folder, folder + "/cache");
    EXPECT_ANY_THROW(state.For("news.one"));
    EXPECT_FALSE(state.LoadFailure().empty());
    state.Newsrc().MarkRead("a.group", 1, 5);
    state.NewsrcChanged();
    EXPECT_NO_THROW(state.SaveNewsrc());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isDir());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path + "/keep")));
    EXPECT_TRUE(state.Newsrc().IsRead("a.group", 3)); // kept for the run
}

TEST(TextConv, ValidUtf8IsDecodedAndAnythingElseIsLatin1)
{
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"plain ascii", true},
        {"Gr\xC3\xBC\xC3\x9F" "e", true},      // Grüße
        {"\xE2\x82\xAC", true},                // euro sign
        {"\xF0\x9F\x93\xB0", true},            // U+1F4F0
        {"Gr\xFC\xDF" "e", false},             // the same word in Latin-1
        {"\xC0\xAF", false},                   // overlong "/"
        {"\xE0\x80\xAF", false},               // overlong, three bytes
        {"\xED\xA0\x80", false},               // a surrogate
        {"\xF4\x90\x80\x80", false},           // above U+10FFFF
        {"\xE2\x82", false},                   // cut short
        {"\x80", false},                       // a lone continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.utf8) << c.bytes;
        const QString text = BytesToText(c.bytes);
        if (c.utf8) {
            EXPECT_EQ(text, QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())));
        } else {
            // Latin-1: one character per byte, every byte kept.
            ASSERT_EQ(text.size(), static_cast<qsizetype>(c.bytes.size()));
            for (std::size_t i = 0; i < c.bytes.size(); ++i)
                EXPECT_EQ(text[static_cast<qsizetype>(i)].unicode(), static_cast<unsigned char>(c.bytes[i]));
        }
    }
}

TEST(TextConv, EachLineIsDecidedOnItsOwn)
{
    const TStringList lines{"caf\xC3\xA9", "caf\xE9"};
    EXPECT_EQ(LinesToTexts(lines), (QStringList{QStringLiteral("café"), QStringLiteral("café")}));
    EXPECT_EQ(LinesToText(lines), QStringLiteral("café\ncafé"));
}

TEST(ErrorReport, AFullStopFollowsALastCharacterThatSortsAfterIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Read Canceled", "Read Canceled."},
        {"Connection Failed", "Connection Failed."},
        {"'ID' is not a valid integer value", "'ID' is not a valid integer value."},
        {"411 No such group x\r\n", "411 No such group x\r\n"}, // LF sorts before "."
        {"Already ended.", "Already ended."},
        {"A question?", "A question?."},  // "?" sorts after "."
        {"A list, ", "A list, "},         // a blank sorts before it
        {"Port 119", "Port 119."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ErrorReportText(message), QString::fromStdString(shown)) << message;
}

TEST(ErrorReport, RunHandlerReportsWhatLeavesTheHandler)
{
    struct TRecorder : TQtDialogs {
        QStringList errors;
        void ShowError(const QString& text) override { errors.append(text); }
    } recorder;
    SetDialogs(&recorder);
    RunHandler([] { throw EConvertError("'x' is not a valid integer value"); });
    RunHandler([] { throw std::runtime_error("plain failure"); });
    RunHandler([] {});
    SetDialogs(nullptr);
    EXPECT_EQ(recorder.errors, (QStringList{"'x' is not a valid integer value.", "plain failure."}));
}

// The grid on its own, shown offscreen so that it takes mouse and keys.
class GridTest : public ::testing::Test {
protected:
    GridTest() : grid(nullptr)
    {
        grid.resize(400, 200);
        grid.OnClick = [this] {
            clicks.push_back(grid.Row());
            if (failClick)
                throw Exception("click failed");
        };
        grid.show();
        grid.setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    void Fill(int rows)
    {
        grid.SetRowCount(rows);
        for (int r = 0; r < rows; ++r) {
            std::string text = "r";
            text += std::to_string(r);
            grid.SetCells(0, r, text);
        }
    }

    QPoint CellCentre(int col, int row)
    {
        grid.Flush();
        return grid.visualRect(grid.model()->index(row, col)).center();
    }

    TStringGrid grid;
    std::vector<int> clicks;
    bool failClick = false;
};

TEST_F(GridTest, StartsWithOneSelectedRowAndRefusesCellsOutside)
{
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_EQ(grid.ColCount(), 5);
    EXPECT_THROW(grid.Cells(5, 0), EInvalidGridOperation);
    EXPECT_THROW(grid.SetCells(0, 1, "x"), EInvalidGridOperation);
}

TEST_F(GridTest, SelectingFromCodeMovesRunsTheClickOrRefuses)
{
    Fill(3);
    grid.SetRow(0); // already selected: nothing
    EXPECT_TRUE(clicks.empty());
    grid.SetRow(2);
    EXPECT_EQ(clicks, std::vector<int>{2});
    EXPECT_EQ(grid.currentIndex().row(), 2);
    for (int bad : {3, -1}) {
        try {
            grid.SetRow(bad);
            ADD_FAILURE() << "row " << bad << " accepted";
        } catch (const EInvalidGridOperation& e) {
            EXPECT_EQ(e.Message(), "Grid index out of range");
        }
        EXPECT_EQ(grid.Row(), 2);
    }
    EXPECT_EQ(clicks.size(), 1u);
    // A failing click action reaches the caller of SetRow; the move stays.
    failClick = true;
    EXPECT_THROW(grid.SetRow(1), Exception);
    EXPECT_EQ(grid.Row(), 1);
}

TEST_F(GridTest, LoweringTheRowCountKeepsTextAndRunsNoClick)
{
    Fill(5);
    grid.SetRow(4);
    clicks.clear();
    grid.SetRowCount(2);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_EQ(grid.Cells(0, 0), "r0");
    EXPECT_EQ(grid.Cells(0, 1), "r1");
    grid.SetRowCount(0); // never fewer than one row
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Row(), 0);
    EXPECT_EQ(grid.Cells(0, 0), "r0");
    EXPECT_TRUE(clicks.empty());
    grid.SetRowCount(3); // rows that come back are empty
    EXPECT_EQ(grid.Cells(0, 2), "");
}

TEST_F(GridTest, MouseClicksAndKeyMovesRunTheClickAction)
{
    Fill(4);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCentre(1, 2));
    EXPECT_EQ(grid.Row(), 2);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCentre(3, 2)); // the same row again
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_Down); // at the last row: no move, no click
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(clicks, (std::vector<int>{2, 2, 3, 2}));
    // A failure of a user's click goes to the error report, not into Qt.
    struct TRecorder : TQtDialogs {
        QStringList errors;
        void ShowError(const QString& text) override { errors.append(text); }
    } recorder;
    SetDialogs(&recorder);
    failClick = true;
    QTest::keyClick(&grid, Qt::Key_Up);
    SetDialogs(nullptr);
    EXPECT_EQ(recorder.errors, QStringList{"click failed."});
}

TEST_F(GridTest, RowsReachTheViewInBatches)
{
    grid.SetRowCount(100000);
    grid.SetCells(4, 99999, "last");
    EXPECT_EQ(grid.model()->rowCount(), 1); // not yet handed over
    QTest::qWait(60);
    EXPECT_EQ(grid.model()->rowCount(), 100000);
    EXPECT_EQ(grid.model()->index(99999, 4).data().toString(), QStringLiteral("last"));
    grid.SetRow(99999); // scrolled into view
    EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(99999, 0))));
}

} // namespace
