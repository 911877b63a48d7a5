#pragma once
// Fixture of the GUI tests: the three windows created as at start-up, the
// modal pieces answered by a script (TFakeDialogs), the component pointed at
// a scripted loopback peer, and each test in a fresh current folder with a
// downloads folder of its own below it (stored as the setting, not made).
#include "dialogs.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "keyring.h"
#include "settings.h"
#include <qxnntp/nntp/qxnntp.h>
#include "scriptedpeer.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace qx;

class TFakeDialogs : public TDialogs {
public:
    // Answers of the input query, in order: a text for OK, nullopt for
    // Cancel. With none left the query is cancelled.
    std::deque<std::optional<QString>> QueryAnswers;
    // Answers of the open-file, folder and save-file dialogs, in the same
    // way.
    std::deque<std::optional<QString>> FileAnswers;
    std::deque<std::optional<QString>> FolderAnswers;
    std::deque<std::optional<QString>> SaveAnswers;
    // What the desktop answers when a file is handed to it.
    bool OpenResult = true;
    // Answers of the password query (nullopt: cancelled), of the yes-or-no
    // question (none left: No), and of the server dialog: the settings and
    // the password typed, nullopt for Cancel.
    std::deque<std::optional<QString>> PasswordAnswers;
    std::deque<bool> YesNoAnswers;
    std::deque<std::optional<std::pair<TServerSettings, QString>>> ServerAnswers;
    // The prompts of the password queries, the questions asked, and the
    // settings each server dialog was filled with.
    QStringList PasswordPrompts;
    QStringList Questions;
    std::vector<TServerSettings> ServerStarts;

    struct TQuery {
        QString Caption, Prompt, Initial;
        int MaxLength;
    };
    std::vector<TQuery> Queries;
    QStringList Messages;
    QStringList Errors;
    QStringList HelpFiles;
    // The folder each folder dialog started at, the path each save dialog
    // suggested, and the files handed to the desktop.
    QStringList FolderStarts;
    QStringList SaveSuggestions;
    QList<QUrl> Opened;
    // Runs while a message is shown (the window behind it is still up).
    std::function<void(const QString&)> OnMessage;

    bool InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength) override;
    bool PasswordQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool AskYesNo(const QString& caption, const QString& text) override;
    bool EditServer(TServerSettings& server, QString& password) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    bool OpenFile(QString& fileName) override;
    void ShowHelp(const QString& fileName) override;
    bool ChooseFolder(const QString& caption, QString& folder) override;
    bool SaveFile(const QString& caption, QString& fileName) override;
    bool OpenDocument(const QUrl& url) override;
};

// A keyring in memory. Unavailable: it answers nothing, as a desktop without
// a keyring service does.
class TFakeKeyring : public TKeyring {
public:
    bool Available = true;
    std::map<QString, QString> Passwords;
    int Reads = 0;
    int Writes = 0;

    TResult ReadPassword(const QString& account, QString& password) override;
    bool WritePassword(const QString& account, const QString& password) override;
    void DeletePassword(const QString& account) override;
};

class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    // Starts the peer and points the component at it (no connection yet).
    void StartPeer();
    // The usual greeting as the script's first step.
    ScriptedPeer& Greet() { return peer.Send("200 test server ready\r\n"); }

    // A button clicked with the mouse, as a user does: the handler runs
    // under the error report.
    static void Click(QPushButton* button);
    // Runs fn from Qt's event loop after ms, while a handler waits.
    static void After(int ms, std::function<void()> fn);

    static QStringList Lines(const QPlainTextEdit* memo);
    // Column col of every line of the list, as shown (UTF-8).
    static std::vector<std::string> Column(int col);
    static std::string Cell(int col, int row);

    // The component's statuses seen so far.
    std::vector<std::string> statuses;

    TQXNNTP& nntp() { return *Form1->QXNNTP1; }

    TFakeDialogs dialogs;
    TFakeKeyring keyring;
    TKeyring* previousKeyring = nullptr;
    ScriptedPeer peer;
    std::filesystem::path oldDir, dir;
    // The test's .newsrc files and header cache, and the reading state's
    // folders of the run, given back at the end.
    std::filesystem::path readerDir;
    std::string oldNewsrcHome, oldCacheFolder;
    // The downloads folder stored for the test: dir/downloads, not made.
    std::filesystem::path downloads;
};

// How often a line occurs among the lines the peer received.
inline long Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// An overview line of the peer: number, subject, sender, date, id,
// references, bytes, lines.
std::string OverviewLine(int number, const std::string& subject);
// Lines joined with CR LF, each line ended, and the terminator line.
std::string MultiLine(std::initializer_list<std::string> lines);
// An article as the peer sends it after its 220 line.
std::string Article(int number, const std::string& body);
