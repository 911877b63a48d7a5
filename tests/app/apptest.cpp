/*
 * Stands in for the dialogs and the keyring, and sets up and clears away the surroundings a GUI
 * test runs in. A dialog with a queue of scripted answers takes the next one from its front and
 * reports a cancel, or No, once the queue is empty. The AppTest constructor prepares folders,
 * settings and fakes before it creates the forms, and the destructor takes the forms down before
 * it withdraws the fakes. The free functions at the end build the text that a scripted peer sends.
 */
#include "apptest.h"

#include "readerstate.h"

#include "handler.h"
#include "readerstate.h"
#include "startup.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <unistd.h>

bool TFakeDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength)
{
    // Recorded before an answer is looked for, so a cancelled query is listed too, with the value
    // it started from.
    Queries.push_back({caption, prompt, value, maxLength});
    std::optional<QString> answer;
    // A stored nullopt is taken off the queue as well, so one scripted Cancel uses up one query;
    // an empty queue ends in the same return below, with value unchanged.
    if (!QueryAnswers.empty()) {
        answer = QueryAnswers.front();
        QueryAnswers.pop_front();
    }
    if (!answer)
        return false;
    // Cut as a length-limited input field would do: the answer "misc.test" with a maxLength of 4
    // gives "misc".
    value = answer->left(maxLength);
    return true;
}

bool TFakeDialogs::PasswordQuery(const QString&, const QString& prompt, QString& value)
{
    PasswordPrompts.append(prompt);
    std::optional<QString> answer;
    if (!PasswordAnswers.empty()) {
        answer = PasswordAnswers.front();
        PasswordAnswers.pop_front();
    }
    if (!answer)
        return false;
    value = *answer;
    return true;
}

bool TFakeDialogs::AskYesNo(const QString&, const QString& text)
{
    Questions.append(text);
    if (YesNoAnswers.empty())
        return false;
    const bool yes = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return yes;
}

bool TFakeDialogs::EditServer(TServerSettings& server, QString& password)
{
    // Copied now because an accepted answer overwrites server further down.
    ServerStarts.push_back(server);
    std::optional<std::pair<TServerSettings, QString>> answer;
    if (!ServerAnswers.empty()) {
        answer = ServerAnswers.front();
        ServerAnswers.pop_front();
    }
    if (!answer)
        return false;
    server = answer->first;
    password = answer->second;
    return true;
}

TKeyring::TResult TFakeKeyring::ReadPassword(const QString& account, QString& password)
{
    // Counts attempts, also those that end in Unavailable or Missing.
    ++Reads;
    // Tested before the search, so a test can switch Available off and on again without losing the
    // stored passwords.
    if (!Available)
        return TResult::Unavailable;
    const auto found = Passwords.find(account);
    if (found == Passwords.end())
        return TResult::Missing;
    password = found->second;
    return TResult::Found;
}

bool TFakeKeyring::WritePassword(const QString& account, const QString& password)
{
    ++Writes;
    if (!Available)
        return false;
    Passwords[account] = password;
    return true;
}

void TFakeKeyring::DeletePassword(const QString& account)
{
    if (Available)
        Passwords.erase(account);
}

void TFakeDialogs::ShowMessage(const QString& text)
{
    Messages.append(text);
    // The text is already in Messages when the callback runs. The test for an unset callback is
    // needed, as calling an empty std::function throws.
    if (OnMessage)
        OnMessage(text);
}

void TFakeDialogs::ShowError(const QString& text)
{
    Errors.append(text);
}

bool TFakeDialogs::OpenFile(QString& fileName)
{
    std::optional<QString> answer;
    if (!FileAnswers.empty()) {
        answer = FileAnswers.front();
        FileAnswers.pop_front();
    }
    if (!answer)
        return false;
    fileName = *answer;
    return true;
}

void TFakeDialogs::ShowHelp(const QString& fileName)
{
    HelpFiles.append(fileName);
}

namespace {

bool Answer(std::deque<std::optional<QString>>& answers, QString& value)
{
    std::optional<QString> answer;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    if (!answer)
        return false;
    value = *answer;
    return true;
}

} // namespace

bool TFakeDialogs::ChooseFolder(const QString&, QString& folder)
{
    // Must come before Answer, which replaces folder when the script accepts.
    FolderStarts.append(folder);
    return Answer(FolderAnswers, folder);
}

bool TFakeDialogs::SaveFile(const QString&, QString& fileName)
{
    SaveSuggestions.append(fileName);
    return Answer(SaveAnswers, fileName);
}

bool TFakeDialogs::OpenDocument(const QUrl& url)
{
    Opened.append(url);
    return OpenResult;
}

AppTest::AppTest()
{
    // The process id keeps apart test programs running at once, the serial the fixtures within one
    // process: process 4711 gets qxnews-app-4711-0, then qxnews-app-4711-1.
    static std::atomic<int> serial{0};
    oldDir = std::filesystem::current_path();
    dir = std::filesystem::temp_directory_path() /
          ("qxnews-app-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // Process ids come round again, so a folder left by a run that broke off could have this very
    // name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    downloads = dir / "downloads";
    {
        QSettings settings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
        settings.setValue(QStringLiteral("downloads/folder"), QString::fromStdString(downloads.string()));
        // No server is stored unless a test stores one.
        settings.remove(QStringLiteral("server"));
        // The list's layout of the program's defaults, and no second
        // connection behind the scripts' backs (the prefetch tests turn it
        // on).
        settings.remove(QStringLiteral("articlelist"));
        settings.setValue(QStringLiteral("articlelist/prefetch"), false);
    }

    // Both fakes are in place before CreateForms, so whatever the forms ask for while being made
    // already reaches the script.
    SetDialogs(&dialogs);
    previousKeyring = &Keyring();
    SetKeyring(&keyring);
    ItemCounter = 0;
    // Each test reads and writes the .newsrc files and the header cache of
    // a folder of its own, beside its current folder (whose contents some
    // tests check); the run's folders are given back at the end.
    oldNewsrcHome = AppReader().NewsrcHome();
    oldCacheFolder = AppReader().CacheFolder();
    readerDir = dir.string() + "-reader";
    std::filesystem::remove_all(readerDir);
    std::filesystem::create_directories(readerDir);
    AppReader().SetFolders(readerDir.string(), (readerDir / "cache").string());
    CreateForms();
    // A failing test must not wait for ever on a script that went wrong.
    nntp().SetTimeOut(4000);
    // The handler present after CreateForms is kept and called from the new one, so the window
    // goes on showing statuses while the test collects them. It is called unchecked and so must be
    // set by then.
    auto shown = nntp().OnStatus;
    nntp().OnStatus = [this, shown](TComponent* sender, const std::string& s) {
        statuses.push_back(s);
        shown(sender, s);
    };
}

AppTest::~AppTest()
{
    SetBusyCursor(false);
    // The forms go while the fakes and the statuses list, which the status handler writes to,
    // still exist.
    DestroyForms();
    SetDialogs(nullptr);
    SetKeyring(previousKeyring);
    {
        QSettings settings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
        settings.remove(QStringLiteral("downloads/folder"));
        settings.remove(QStringLiteral("server"));
    }
    AppReader().SetFolders(oldNewsrcHome, oldCacheFolder);
    // Leaves the test's folder before it is deleted, so the process does not stay in a folder that
    // is gone.
    std::filesystem::current_path(oldDir);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(readerDir);
}

void AppTest::StartPeer()
{
    peer.Start();
    nntp().SetHost("127.0.0.1");
    nntp().SetPort(peer.Port());
}

void AppTest::Click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

void AppTest::After(int ms, std::function<void()> fn)
{
    // The timer is tied to qApp and not to the fixture, so fn can still run after the test has
    // ended; what it refers to must live that long.
    QTimer::singleShot(ms, qApp, std::move(fn));
}

QStringList AppTest::Lines(const QPlainTextEdit* memo)
{
    const QString text = memo->toPlainText();
    // Splitting an empty text would give one empty line instead of none.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

std::vector<std::string> AppTest::Column(int col)
{
    std::vector<std::string> out;
    for (int r = 0; r < Form1->StringGrid1->RowCount(); ++r)
        out.push_back(Form1->StringGrid1->Cells(col, r));
    return out;
}

std::string AppTest::Cell(int col, int row)
{
    return Form1->StringGrid1->Cells(col, row);
}

std::string OverviewLine(int number, const std::string& subject)
{
    const std::string n = std::to_string(number);
    // The two tabs in a row leave the references empty. The line count runs from 1 to 7: number 4
    // gives 4 % 7 + 1 = 5, number 7 gives 1.
    return n + "\t" + subject + "\tSender " + n + " <s" + n + "@test>\tMon, 01 Jan 2024 10:00:00 +0000\t<a" + n +
           "@test>\t\t100\t" + std::to_string(number % 7 + 1) + "\tXref: test misc.test:" + n;
}

std::string MultiLine(std::initializer_list<std::string> lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    // {"a", "b"} becomes "a\r\nb\r\n.\r\n", and an empty list just the terminator. Leading dots
    // are not doubled, so a line that starts with one must be passed as it goes over the wire.
    return s + ".\r\n";
}

std::string Article(int number, const std::string& body)
{
    const std::string n = std::to_string(number);
    // The empty string is the blank line that ends the headers. The Message-ID is the one
    // OverviewLine gives for the same number, so the two can be used together.
    return MultiLine({"From: Sender " + n + " <s" + n + "@test>", "Subject: Article " + n,
                      "Message-ID: <a" + n + "@test>", "", body});
}
