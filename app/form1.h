#pragma once
// TForm1, the main window: it owns the one news component QXNNTP1 and shows
// what its operations leave in their lists. The handlers do no protocol work
// of their own: each makes sure of a connection, calls one operation of the
// component and copies the component's lists into the controls.
//
// Handlers raise their failures; the connections of the controls run them
// under RunHandler, so a handler called from code (another handler, a test)
// passes its failure on, and one run by the user gets the error report.
#include "panel.h"
#include "settings.h"
#include "articleview.h"

#include <QAction>
#include <QComboBox>
#include <QSplitter>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {
class TComponent;
class THeaderCache;
class TQXNNTP;
} // namespace qx
using qx::TComponent;
using qx::TQXNNTP;

struct TNewsUrl;
class TReaderState;

// Shared by the handlers: while a newsgroup list arrives the number of lines
// received, while an overview arrives the number of its lines received.
extern int32_t ItemCounter;

class TForm1 : public QMainWindow {
public:
    // Outer size at design time (frame included) and the client width.
    static constexpr int kOuterWidth = 596;
    static constexpr int kOuterHeight = 450;
    static constexpr int kClientWidth = 588;

    TForm1();
    ~TForm1() override;

    // Handlers.
    void FormCreate();
    void FormClose();
    void BitBtn4Click(); // "Configure News Server"
    void BitBtn5Click(); // "Abort"
    void PostBtnClick(); // "Post"
    void BitBtn6Click(); // "Update NewsGroupList"
    void BitBtn1Click(); // "Connect to NewsGroup"
    void BitBtn2Click(); // "Next"
    void BitBtn3Click(); // "Previous"
    void StringGrid1Click();
    // The View and Article menus.
    void Threads1Click(); // View > "Threads" toggled: threads or the flat list
    void AllHeaders1Click(); // View > "All Headers" toggled
    void NextUnread1Click(); // "Next Unread" (Space)
    void ToggleRead1Click(); // "Mark Read/Unread" (M)
    void MarkGroupRead1Click(); // "Mark Group Read"
    // Fetches the next few unread articles of the reading order that are
    // not cached yet into the cache, on the second connection; returns at
    // once when one is running. Run while idle after an article is shown.
    void Prefetch();
    // The second connection (nullptr until the first prefetch).
    TQXNNTP* PrefetchConnection() const { return FPrefetch; }
    void Exit1Click();
    void About1Click();
    void Help2Click();
    void Server1Click(); // File > "Server..."
    void DownloadsFolder1Click(); // File > "Downloads Folder..."
    void ClearCache1Click();      // File > "Clear Cache..."
    void ComboBox1Select(int index); // an attachment picked: opened
    void SaveAttachmentAs(int index); // "Save as..." > an attachment
    void FollowUp1Click(); // Article > "Follow Up"
    void ReplyByMail1Click(); // Article > "Reply by Mail"
    void Groups1Popup(); // Groups: filled with the subscribed groups as it opens
    void SubscribedGroupClick(const std::string& group); // Groups > a group: opened
    void QXNNTP1PacketRecvd(TComponent* Sender, int32_t status);
    void QXNNTP1Status(TComponent* Sender, const std::string& status);

    // Used by the other windows.
    void AskNewsHost();
    // Asks for a host when none is set and connects when not connected;
    // fails with "Connection Failed" when no connection came of it. A
    // server changed while an operation ran is switched to here. Before a
    // connect with a user name the password is taken from the keyring or
    // asked (once per run); a certificate that fails verification is shown
    // with its reason and SHA-256 fingerprint; when the user trusts it, the
    // fingerprint is stored as the server's pin and only that certificate
    // is accepted from then on.
    void ConnectionStep();
    // The server the component is set to (or will be, once the running
    // operation has ended).
    TServerSettings CurrentServer() const;
    // Points the component at server. A connection to another server is
    // closed now (QUIT), or as soon as the running operation has ended; the
    // next command connects to the new one. Nothing is stored here.
    void ApplyServer(const TServerSettings& server);
    // A URL of the command line: its server for this run (not stored) and
    // its group opened as "Connect to NewsGroup" opens it.
    void OpenNewsUrl(const TNewsUrl& url);
    // The status bar's server: host and port, and the lock while the
    // connection runs over TLS.
    void UpdateServerStatus();
    void ShowArticle();

    // Where attachments go: the stored setting at start-up, then what the
    // user chose. The component gets it for every article read.
    const QString& DownloadsFolder() const { return FDownloadsFolder; }
    void SetDownloadsFolder(const QString& folder);
    // The full path of the file listed at index in ComboBox1; empty for
    // an index out of range.
    QString AttachmentPath(int index) const;

    // Runs when the window has closed; the program ends its message loop
    // there. (Not QCoreApplication::quit: that closes every window first,
    // this one included, a second time.)
    std::function<void()> OnClosed;

    // The component, owned by the window (through FComponents).
    TQXNNTP* QXNNTP1;

    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Server1;
    QAction* DownloadsFolder1;
    QAction* ClearCache1;
    QAction* Exit1;
    // The list: threads or flat, and the header box's lines.
    QMenu* View1;
    QAction* Threads1;
    QAction* AllHeaders1;
    // Answers to the article shown (form1_followup.cpp), then reading.
    QMenu* Article1;
    QAction* FollowUp1;
    QAction* ReplyByMail1;
    QAction* NextUnread1;
    QAction* ToggleRead1;
    QAction* MarkGroupRead1;
    // Article > "Prefetch": the next unread articles fetched ahead while
    // idle, on a connection of their own.
    QAction* Prefetch1;
    // The groups subscribed to in the server's .newsrc with their unread
    // counts (form1_groups.cpp).
    QMenu* Groups1;
    QAction* About1;
    QAction* Help2;

    TPanel* Panel1;
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QPushButton* PostBtn;
    QPushButton* BitBtn6;
    QLabel* Label1;
    TPanel* Panel2;
    QPushButton* BitBtn1;
    QLineEdit* Edit1;
    // The list, the header box and the body, one above the other.
    QSplitter* Splitter1;
    TPanel* Panel3;
    QLineEdit* FilterEdit1; // filters the list as it is typed
    TArticleView* StringGrid1;
    TPanel* Panel5;
    TPanel* Panel6;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    TPanel* Panel7;
    QPlainTextEdit* Memo1;
    TPanel* Panel4;
    QPlainTextEdit* Memo2;
    TPanel* Panel8;
    TPanel* Panel9;
    QComboBox* ComboBox1;
    TPanel* Panel11;
    QPushButton* SaveAsBtn;
    QMenu* SaveAsMenu;
    TPanel* Panel10;
    // Beside Panel10: the server, with LockLabel1 shown while TLS runs.
    TPanel* Panel12;
    QLabel* LockLabel1;
    QLabel* ServerLabel1;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keeps ComboBox1's arrow keys and wheel from choosing, and so opening,
    // one file after another: the arrows open the list instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Owner of the window's components; frees them with the window.
    // Label1 is sized to its text. Sizing lays the text out, which costs
    // more than everything else per newsgroup line, so it is done at once
    // only when the text has grown longer, else at most every 20 ms.
    void SetLabel1Text(const QString& text);
    void SizeLabel1();
    // Opens group name: GROUP, the group's rows and the newest article
    // (OpenGroup). The rows: those cached shown at once, then what is new
    // asked of the server (all of the group when nothing is cached) and
    // stored. A large group's newest screenful only: the older rows are
    // left to LoadOlderRows, asked for once the newest article is shown.
    // rowsLoaded tells whether the rows came (the article may still have
    // failed); the failure is raised.
    void OpenGroupRows(const std::string& name, bool& rowsLoaded);
    // Once GROUP has answered: the cached rows into the list, and the
    // overview to ask for; cache and fetchedTo for StoreFetchedRows.
    qx::TOverviewRange PlanGroupRows(qx::THeaderCache*& cache, int64_t& fetchedTo);
    void LoadOlderRows();
    // Runs fetch (an overview operation), then StoreFetchedRows with the
    // range counted as fetched when the overview ended, and the rows above
    // it (newest) stored with it then. A failure of fetch is raised.
    void FetchRows(qx::THeaderCache* cache, const std::function<void()>& fetch, int64_t fetchedTo,
                   std::vector<qx::TOverviewRow> newest = {});
    // Stores the rows fetched into cache (nullptr: none) as fetched up to
    // fetchedTo when whole (else not counted as fetched), and threads the
    // list; a failure of the cache is reported unless the fetch failed.
    // hold keeps the rows for LoadOlderRows instead of storing them.
    void StoreFetchedRows(qx::THeaderCache* cache, bool whole, int64_t fetchedTo, bool failed, bool hold = false);
    // The server's reading state (.newsrc, cache).
    TReaderState& Reader();
    // The header box: the few lines a reader wants, or every header.
    void ShowHead();
    // After an article was shown: marked read, and kept in the cache.
    void ArticleShown(int64_t number, bool fromCache);
    // Shows article number of the group shown from the cache; false when
    // its text is not there.
    bool ShowCachedArticle(int64_t number);
    // Marks saved to the .newsrc a little later, so that reading on does
    // not write the file for every article.
    void SaveMarksSoon();
    void SaveMarks();
    // One slice of the fetched rows into the cache (see
    // TReaderState::StoreOverviewSoon), again while some are left.
    void StoreRowsSlice();
    // The list's column widths, the panes and the toggles, kept between runs.
    void RestoreLayout();
    void StoreLayout();
    // Empties the grid and the article display at the start of an open, so
    // that nothing of the group shown before stays next to the new one.
    void ClearGroupDisplay();
    // Loads the row picked while another operation waited (see
    // StringGrid1Click).
    void LoadPendingRow();
    // The server's reply to ARTICLE comes before the article's text: it
    // names the Message-ID, and so decides where the files go (see
    // ShowArticle).
    void ArticleReplySeen(const std::string& reply);
    // Deletes the scratch folder of a repeated retrieval and points the
    // component at the downloads folder again.
    void EndScratch();
    // Fills ComboBox1 and the "Save as..." menu.
    void ListAttachments(const QString& folder, const std::vector<std::string>& names);

    // The Article menu, after File.
    void CreateArticleMenu();
    // The Groups menu, after Article.
    void CreateGroupsMenu();
    // The header lines and text of the article shown, as bytes, without
    // the notes of the files written; Exception when none is shown.
    void ShownArticle(std::vector<std::string>& head, std::vector<std::string>& body) const;

    // Sets the component to server at once (see ApplyServer).
    void SwitchServer(const TServerSettings& server);
    // The password of the login, see ConnectionStep.
    void EnsurePassword();
    // Connect, with the question about a certificate that failed.
    void ConnectTrusting();

    TComponent* FComponents;
    // Whether the server's password goes to the keyring.
    bool FRememberPassword = false;
    // A server chosen while an operation ran: switched to by the next
    // connection step.
    std::optional<TServerSettings> FPendingServer;
    // The password known in this run, for the keyring account it belongs
    // to; held in memory only.
    QString FPasswordAccount;
    QString FPassword;
    bool FPasswordKnown = false;
    // Refreshes the status row's server now and then: a connection the
    // server closed reports nothing.
    QTimer FServerStatusTimer;
    QTimer FLabel1Sizer;
    qsizetype FLabel1SizedLength = 0;
    bool FClosing = false;
    bool FClosePending = false;
    // The last row picked in the grid while another operation waited, -1
    // when none; FPendingQueued while its load is queued behind the handlers.
    int64_t FPendingRow = -1; // the article number picked
    bool FPendingQueued = false;

    QString FDownloadsFolder;
    // The folder "Save as..." suggested last; the home folder at first.
    QString FSaveFolder;
    // The files written for each Message-ID during this run: an article
    // read again is read into a scratch folder, and shows these.
    struct TWrittenFiles {
        QString Folder;
        std::vector<std::string> Names;
    };
    std::map<std::string, TWrittenFiles> FWritten;
    // The article being read (or shown last): its Message-ID from the
    // ARTICLE reply, the folder its files went to, and whether it is read
    // again into FScratch.
    std::string FReadId;
    QString FReadFolder;
    bool FReadAgain = false;
    std::unique_ptr<QTemporaryDir> FScratch;

    // The group the list shows, its rows fetched during the open, and the
    // head of the article shown.
    std::string FShownGroup;
    std::vector<qx::TOverviewRow> FFetched;
    // The older rows LoadOlderRows asks for (none when FOlderTo <
    // FOlderFrom), and what the cache counts as fetched once they came; a
    // failure of the cache during the open, reported once.
    int64_t FOlderFrom = 0;
    int64_t FOlderTo = -1;
    int64_t FOlderFetchedTo = 0;
    // The newest rows of a large group, kept out of the cache until the
    // older rows below them have come: the cache counts a group as fetched
    // up to its highest row, so storing them first would leave a gap that
    // no later open asks for, should the older rows be cut off.
    std::vector<qx::TOverviewRow> FNewestRows;
    std::exception_ptr FCacheFailure;
    std::vector<std::string> FHead;
    // The number of the article of FShownGroup shown, 0 when none. Next
    // Unread may show one from the cache, which the server's current
    // article then does not follow.
    int64_t FShownArticle = 0;
    // Where Next and Previous start: the article shown when it is of the
    // selected group, else the server's current one (0).
    int64_t ShownArticle() const;
    QTimer FMarksSaver;
    QTimer FRowStorer;
    // Prefetching: the connection, the idle wait before it, whether it
    // runs, and a close that waits for it to end.
    TQXNNTP* FPrefetch = nullptr;
    QTimer FPrefetchTimer;
    bool FPrefetching = false;
    bool FCloseAfterPrefetch = false;
    // Counts the groups opened, so that a prefetch sees the list change.
    uint64_t FGroupGeneration = 0;
    std::unique_ptr<QTemporaryDir> FPrefetchScratch;
};

extern TForm1* Form1;

// An article as the cache keeps it: the head, an empty line, the body as
// shown (the transfer encoding undone, notes of the files written).
std::string CachedArticleText(const std::vector<std::string>& head, const qx::TStringList& body);

// The application's help file, set during start-up.
extern QString HelpFile;

// The 8-point sans-serif interface font of the windows. A narrow face
// first: the design positions leave labels little room (the post window's
// "Organization" ends 66 pixels after it starts).
QFont InterfaceFont();

// Centres a window by its outer size on the whole screen, once.
void CentreWindow(QWidget& window, int outerWidth, int outerHeight);

// A plain push button at a fixed place inside its panel.
QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h);
