#include "form1.h"

#include "dialogs.h"
#include "form2.h"
#include "form3.h"
#include "handler.h"
#include "readerstate.h"
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/mime/fields.h>
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/shorttext.h>
#include <qxnntp/socket/wirecore.h>
#include "settings.h"
#include "textconv.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QHeaderView>
#include <QSettings>
#include <QVBoxLayout>
#include <charconv>

using namespace qx;

int32_t ItemCounter = 0;
TForm1* Form1 = nullptr;
QString HelpFile;

namespace {

// The lines of the About message.
const char* const kAboutLines[] = {
    "qxnews: a small newsreader that shows the QXNNTP component at work",
    "",
    "Component: QXNNTP",
    "Version: 3.1.2",
    "",
    "Component Demonstration Program",
};

// A child that fills its panel inside the panel's bevels.
void Fill(TPanel* panel, QWidget* child)
{
    auto* layout = new QVBoxLayout(panel);
    const int inset = panel->BevelInset();
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
    layout->addWidget(child);
}

QPlainTextEdit* MakeMemo(QWidget* parent)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

TPanel* TopPanel(QWidget* parent, QVBoxLayout* stack, int height)
{
    auto* panel = new TPanel(parent);
    panel->setFixedHeight(height);
    stack->addWidget(panel);
    return panel;
}

const std::string& Last(const TStringList& list)
{
    return list.Strings(list.Count() - 1);
}

int64_t NumberOf(const std::string& text)
{
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The overview line the component stored last, as a row.
TOverviewRow LastOverviewRow(TQXNNTP& nntp)
{
    TOverviewRow r;
    r.Number = NumberOf(Last(nntp.HeaderNumber()));
    r.Subject = Last(nntp.HeaderSubject());
    r.From = Last(nntp.HeaderSender());
    r.Date = Last(nntp.HeaderDate());
    r.MessageId = Last(nntp.HeaderId());
    r.References = Last(nntp.HeaderReferences());
    r.Bytes = NumberOf(Last(nntp.HeaderBytes()));
    r.Lines = NumberOf(Last(nntp.HeaderLines()));
    return r;
}

// The splitter's panes at design size: the list, the header row, the body.
// The handles take their room from the header row, whose buttons end 54
// pixels down.
constexpr int kHandle = 4;
const QList<int> kPaneSizes = {112, 63 - 2 * kHandle, 122};

// The note the component adds to Body for each file it writes.
std::string FileNote(const std::string& name)
{
    return "\r\nFile \"" + name + "\" extracted";
}

// A small padlock for the status bar.
QPixmap LockPixmap()
{
    QPixmap pixmap(12, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(2.5, 1, 7, 9), 0, 180 * 16);
    p.drawLine(QPointF(2.5, 5.5), QPointF(2.5, 7));
    p.drawLine(QPointF(9.5, 5.5), QPointF(9.5, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 150, 20));
    p.drawRoundedRect(QRectF(0.5, 6.5, 11, 7.5), 1.5, 1.5);
    return pixmap;
}

} // namespace

QFont InterfaceFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void CentreWindow(QWidget& window, int outerWidth, int outerHeight)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    window.move(s.x() + (s.width() - outerWidth) / 2, s.y() + (s.height() - outerHeight) / 2);
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

TForm1::TForm1()
{
    setWindowTitle(QStringLiteral("Form1"));
    setFont(InterfaceFont());

    // The component and its stored settings.
    FComponents = new TComponent(nullptr);
    QXNNTP1 = new TQXNNTP(FComponents);
    QXNNTP1->SetName("QXNNTP1");
    QXNNTP1->SetPort(119);
    QXNNTP1->OnPacketRecvd = [this](TComponent* Sender, int32_t status) { QXNNTP1PacketRecvd(Sender, status); };
    QXNNTP1->OnStatus = [this](TComponent* Sender, const std::string& status) { QXNNTP1Status(Sender, status); };
    QXNNTP1->SetPostMessage(TStringList{"sd"});
    // Servers close idle readers; the next click reconnects instead of failing.
    QXNNTP1->SetAutoReconnect(true);
    // The folder is made by the component with the first attachment, not
    // here: a run that reads no attachment leaves no trace on the disk.
    SetDownloadsFolder(StoredDownloadsFolder());

    MainMenu1 = menuBar();
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    Server1 = File1->addAction(QStringLiteral("&Server..."));
    DownloadsFolder1 = File1->addAction(QStringLiteral("&Downloads Folder..."));
    ClearCache1 = File1->addAction(QStringLiteral("&Clear Cache..."));
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    View1 = MainMenu1->addMenu(QStringLiteral("&View"));
    Threads1 = View1->addAction(QStringLiteral("&Threads"));
    Threads1->setCheckable(true);
    Threads1->setChecked(true);
    AllHeaders1 = View1->addAction(QStringLiteral("&All Headers"));
    AllHeaders1->setCheckable(true);
    CreateArticleMenu();
    // Reading, after the answers.
    Article1->addSeparator();
    NextUnread1 = Article1->addAction(QStringLiteral("&Next Unread"));
    NextUnread1->setShortcut(QKeySequence(Qt::Key_Space));
    ToggleRead1 = Article1->addAction(QStringLiteral("&Mark Read/Unread"));
    ToggleRead1->setShortcut(QKeySequence(Qt::Key_M));
    MarkGroupRead1 = Article1->addAction(QStringLiteral("Mark &Group Read"));
    Article1->addSeparator();
    Prefetch1 = Article1->addAction(QStringLiteral("&Prefetch"));
    Prefetch1->setCheckable(true);
    Prefetch1->setChecked(true);
    CreateGroupsMenu();
    About1 = MainMenu1->addAction(QStringLiteral("&About"));
    Help2 = MainMenu1->addAction(QStringLiteral("&Help"));

    auto* client = new QWidget(this);
    auto* stack = new QVBoxLayout(client);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    setCentralWidget(client);

    Panel1 = TopPanel(client, stack, 33);
    BitBtn4 = MakeButton(Panel1, QStringLiteral("Configure News Server"), 49, 4, 137, 25);
    BitBtn5 = MakeButton(Panel1, QStringLiteral("Abort"), 193, 4, 57, 25);
    PostBtn = MakeButton(Panel1, QStringLiteral("Post"), 257, 4, 73, 25);
    BitBtn6 = MakeButton(Panel1, QStringLiteral("Update NewsGroupList"), 337, 4, 136, 25);
    Label1 = new QLabel(Panel1);
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(472, 8);
    Label1->adjustSize();
    FLabel1Sizer.setSingleShot(true);
    FLabel1Sizer.setInterval(20);
    QObject::connect(&FLabel1Sizer, &QTimer::timeout, this, [this] { SizeLabel1(); });

    Panel2 = TopPanel(client, stack, 33);
    BitBtn1 = MakeButton(Panel2, QStringLiteral("Connect to NewsGroup"), 49, 4, 140, 25);
    Edit1 = new QLineEdit(QStringLiteral("comp.lang.tessel.korrin.components"), Panel2);
    Edit1->setGeometry(217, 6, 320, 21);

    Splitter1 = new QSplitter(Qt::Vertical, client);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setHandleWidth(kHandle);
    stack->addWidget(Splitter1, 1);
    Panel3 = new TPanel(Splitter1);
    FilterEdit1 = new QLineEdit(Panel3);
    FilterEdit1->setPlaceholderText(QStringLiteral("Filter by subject or sender"));
    FilterEdit1->setClearButtonEnabled(true);
    StringGrid1 = new TArticleView(Panel3);
    {
        auto* layout = new QVBoxLayout(Panel3);
        const int inset = Panel3->BevelInset();
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->setSpacing(1);
        layout->addWidget(FilterEdit1);
        layout->addWidget(StringGrid1, 1);
    }

    Panel5 = new TPanel(Splitter1, TBevel::None, TBevel::None);
    Panel5->setMinimumHeight(63 - 2 * kHandle);
    auto* row5 = new QHBoxLayout(Panel5);
    row5->setContentsMargins(0, 0, 0, 0);
    row5->setSpacing(0);
    Panel6 = new TPanel(Panel5);
    Panel6->setFixedWidth(84);
    BitBtn2 = MakeButton(Panel6, QStringLiteral("Next"), 4, 5, 75, 25);
    BitBtn3 = MakeButton(Panel6, QStringLiteral("Previous"), 4, 29, 75, 25);
    Panel7 = new TPanel(Panel5);
    Memo1 = MakeMemo(Panel7);
    Fill(Panel7, Memo1);
    row5->addWidget(Panel6);
    row5->addWidget(Panel7);

    Panel4 = new TPanel(Splitter1);
    Memo2 = MakeMemo(Panel4);
    Fill(Panel4, Memo2);
    Splitter1->addWidget(Panel3);
    Splitter1->addWidget(Panel5);
    Splitter1->addWidget(Panel4);
    // The list and the body follow the window; the header row keeps its
    // height.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setStretchFactor(2, 1);

    Panel8 = new TPanel(client, TBevel::None, TBevel::None);
    Panel8->setFixedHeight(41);
    stack->addWidget(Panel8);
    auto* row8 = new QHBoxLayout(Panel8);
    row8->setContentsMargins(0, 0, 0, 0);
    row8->setSpacing(0);
    Panel9 = new TPanel(Panel8);
    Panel9->setFixedWidth(165);
    ComboBox1 = new QComboBox(Panel9);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(10, 8, 145, 21);
    ComboBox1->setEditText(QStringLiteral("Attachments"));
    ComboBox1->installEventFilter(this);
    Panel11 = new TPanel(Panel8);
    Panel11->setFixedWidth(96);
    SaveAsBtn = MakeButton(Panel11, QStringLiteral("Save as..."), 5, 7, 86, 25);
    SaveAsMenu = new QMenu(SaveAsBtn);
    SaveAsBtn->setMenu(SaveAsMenu);
    SaveAsBtn->setEnabled(false);
    SaveAsBtn->setToolTip(QStringLiteral("Save a copy of an attachment elsewhere"));
    Panel10 = new TPanel(Panel8);
    Panel12 = new TPanel(Panel8);
    Panel12->setFixedWidth(150);
    auto* row12 = new QHBoxLayout(Panel12);
    row12->setContentsMargins(Panel12->BevelInset() + 3, 0, Panel12->BevelInset() + 3, 0);
    row12->setSpacing(4);
    LockLabel1 = new QLabel(Panel12);
    LockLabel1->setPixmap(LockPixmap());
    LockLabel1->setAccessibleName(QStringLiteral("TLS"));
    LockLabel1->hide();
    ServerLabel1 = new QLabel(Panel12);
    ServerLabel1->setTextFormat(Qt::PlainText);
    row12->addWidget(LockLabel1);
    row12->addWidget(ServerLabel1, 1);
    row8->addWidget(Panel9);
    row8->addWidget(Panel11);
    row8->addWidget(Panel10);
    row8->addWidget(Panel12);

    // Panel4 is 122 high at design size.
    resize(kClientWidth, 33 + 33 + 112 + 63 + 122 + 41 + MainMenu1->sizeHint().height());
    Splitter1->setSizes(kPaneSizes);

    const auto handle = [this](QPushButton* button, void (TForm1::*handler)()) {
        QObject::connect(button, &QPushButton::clicked, this, [this, handler] { RunHandler([&] { (this->*handler)(); }); });
    };
    handle(BitBtn4, &TForm1::BitBtn4Click);
    handle(BitBtn5, &TForm1::BitBtn5Click);
    handle(PostBtn, &TForm1::PostBtnClick);
    handle(BitBtn6, &TForm1::BitBtn6Click);
    handle(BitBtn1, &TForm1::BitBtn1Click);
    handle(BitBtn2, &TForm1::BitBtn2Click);
    handle(BitBtn3, &TForm1::BitBtn3Click);
    QObject::connect(Server1, &QAction::triggered, this, [this] { RunHandler([this] { Server1Click(); }); });
    QObject::connect(DownloadsFolder1, &QAction::triggered, this,
                     [this] { RunHandler([this] { DownloadsFolder1Click(); }); });
    QObject::connect(ClearCache1, &QAction::triggered, this, [this] { RunHandler([this] { ClearCache1Click(); }); });
    QObject::connect(Exit1, &QAction::triggered, this, [this] { RunHandler([this] { Exit1Click(); }); });
    QObject::connect(ComboBox1, &QComboBox::activated, this,
                     [this](int index) { RunHandler([this, index] { ComboBox1Select(index); }); });
    QObject::connect(About1, &QAction::triggered, this, [this] { RunHandler([this] { About1Click(); }); });
    QObject::connect(Help2, &QAction::triggered, this, [this] { RunHandler([this] { Help2Click(); }); });
    StringGrid1->OnClick = [this] { StringGrid1Click(); };
    const auto menuHandler = [this](QAction* action, void (TForm1::*handler)()) {
        QObject::connect(action, &QAction::triggered, this, [this, handler] { RunHandler([&] { (this->*handler)(); }); });
    };
    menuHandler(Threads1, &TForm1::Threads1Click);
    menuHandler(AllHeaders1, &TForm1::AllHeaders1Click);
    menuHandler(NextUnread1, &TForm1::NextUnread1Click);
    menuHandler(ToggleRead1, &TForm1::ToggleRead1Click);
    menuHandler(MarkGroupRead1, &TForm1::MarkGroupRead1Click);
    QObject::connect(FilterEdit1, &QLineEdit::textChanged, this,
                     [this](const QString& text) { StringGrid1->Model().SetFilter(text.toStdString()); });
    FPrefetchTimer.setSingleShot(true);
    FPrefetchTimer.setInterval(150);
    QObject::connect(&FPrefetchTimer, &QTimer::timeout, this, [this] { Prefetch(); });
    FMarksSaver.setSingleShot(true);
    FMarksSaver.setInterval(1000);
    QObject::connect(&FMarksSaver, &QTimer::timeout, this, [this] { RunHandler([this] { SaveMarks(); }); });
    FRowStorer.setSingleShot(true);
    FRowStorer.setInterval(0);
    QObject::connect(&FRowStorer, &QTimer::timeout, this, [this] { RunHandler([this] { StoreRowsSlice(); }); });

    // The stored server, when there is one; else the host query asks at
    // the first command.
    TServerSettings stored;
    if (StoredServer(stored))
        SwitchServer(stored);
    UpdateServerStatus();
    FServerStatusTimer.setInterval(1000);
    QObject::connect(&FServerStatusTimer, &QTimer::timeout, this, [this] { UpdateServerStatus(); });
    FServerStatusTimer.start();

    FormCreate();
}

TForm1::~TForm1()
{
    // Marks not saved yet; a failure at exit has no one to tell.
    try {
        AppReader().SaveNewsrc();
    } catch (...) {
    }
    // The component goes first: its events point into this window.
    delete FComponents;
}

void TForm1::FormCreate()
{
    CentreWindow(*this, kOuterWidth, kOuterHeight);
    const int widths[] = {52, 200, 150, 100, 40};
    for (int col = 0; col < TArticleModel::colCount; ++col)
        StringGrid1->setColumnWidth(col, widths[col]);
    RestoreLayout();
}

void TForm1::RestoreLayout()
{
    QSettings settings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
    const QByteArray header = settings.value(QStringLiteral("articlelist/header")).toByteArray();
    if (!header.isEmpty())
        StringGrid1->header()->restoreState(header);
    // Sorting starts in the natural order every time.
    StringGrid1->header()->setSortIndicator(TArticleModel::kNaturalOrder, Qt::AscendingOrder);
    const QByteArray panes = settings.value(QStringLiteral("articlelist/panes")).toByteArray();
    if (!panes.isEmpty())
        Splitter1->restoreState(panes);
    Threads1->setChecked(settings.value(QStringLiteral("articlelist/threads"), true).toBool());
    Prefetch1->setChecked(settings.value(QStringLiteral("articlelist/prefetch"), true).toBool());
    StringGrid1->Model().SetThreaded(Threads1->isChecked());
    AllHeaders1->setChecked(settings.value(QStringLiteral("articlelist/allheaders"), false).toBool());
}

void TForm1::StoreLayout()
{
    QSettings settings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
    settings.setValue(QStringLiteral("articlelist/header"), StringGrid1->header()->saveState());
    settings.setValue(QStringLiteral("articlelist/panes"), Splitter1->saveState());
    settings.setValue(QStringLiteral("articlelist/threads"), Threads1->isChecked());
    settings.setValue(QStringLiteral("articlelist/prefetch"), Prefetch1->isChecked());
    settings.setValue(QStringLiteral("articlelist/allheaders"), AllHeaders1->isChecked());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ComboBox1) {
        if (event->type() == QEvent::Wheel)
            return true;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
                               key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown;
            if (arrow && !(key->modifiers() & Qt::AltModifier)) {
                if (ComboBox1->count() > 0)
                    ComboBox1->showPopup();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Qt may deliver the close a second time while FormClose waits for the
    // server's answer to QUIT; the first one decides.
    if (FClosing) {
        event->ignore();
        return;
    }
    // A prefetch waits below: it is stopped, and the window closes once it
    // has returned.
    if (FPrefetching) {
        event->ignore();
        FCloseAfterPrefetch = true;
        FPrefetch->Abort();
        return;
    }
    // An operation of the component is waiting in a handler below this one.
    // A QUIT now would read that operation's data as its answer and close
    // the socket under it, and the operation would then reconnect after the
    // window has gone. So: abort it now, and close once its handler has
    // returned; its failure, caused by this close, is not reported.
    if (QXNNTP1->TransInProgress() && HandlerDepth() > 0) {
        event->ignore();
        QXNNTP1->Abort();
        if (!FClosePending) {
            FClosePending = true;
            SetReportsSuppressed(true);
            AfterHandlers([this] {
                FClosePending = false;
                SetReportsSuppressed(false);
                close();
            });
        }
        return;
    }
    FClosing = true;
    try {
        FormClose();
    } catch (...) {
        FClosing = false;
        // The connection is closed by now, so the next close succeeds.
        event->ignore();
        HandleException(std::current_exception());
        return;
    }
    FClosing = false;
    event->accept();
    if (Form3)
        Form3->hide();
    if (OnClosed)
        OnClosed();
}

void TForm1::FormClose()
{
    StoreLayout();
    FMarksSaver.stop();
    FPrefetchTimer.stop();
    FRowStorer.stop();
    // The rows still waiting go into the cache now.
    try {
        while (AppReader().StoreOverviewSlice()) {
        }
    } catch (...) {
        HandleException(std::current_exception());
    }
    if (FPrefetch && FPrefetch->Connected()) {
        try {
            FPrefetch->Disconnect();
        } catch (...) {
            // Closed all the same; nothing of the user's waits on it.
        }
    }
    // Marks that cannot be written are reported; the window closes all
    // the same.
    try {
        SaveMarks();
    } catch (...) {
        HandleException(std::current_exception());
    }
    QXNNTP1->Abort();
    if (QXNNTP1->Connected())
        QXNNTP1->Disconnect();
}

void TForm1::Exit1Click()
{
    close();
}

void TForm1::About1Click()
{
    QStringList lines;
    for (const char* line : kAboutLines)
        lines.append(QString::fromUtf8(line));
    Dialogs().ShowMessage(lines.join(QStringLiteral("\r\n")));
}

void TForm1::Help2Click()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(HelpFile);
    // Where an install puts it: PREFIX/share/qxnews beside PREFIX/bin.
    const QString installed = programDir.filePath(QStringLiteral("../share/qxnews/") + HelpFile);
    const QString here = QDir::current().filePath(HelpFile);
    for (const QString& candidate : {beside, installed, here}) {
        if (QFileInfo(candidate).isFile()) {
            Dialogs().ShowHelp(candidate);
            return;
        }
    }
    Dialogs().ShowMessage(QStringLiteral("The help file %1 is missing: it is neither beside the program, nor in "
                                         "its share folder, nor in the current folder.")
                              .arg(HelpFile));
}

void TForm1::BitBtn4Click()
{
    // With a stored server the full dialog; the host query otherwise.
    TServerSettings stored;
    if (StoredServer(stored))
        Server1Click();
    else
        AskNewsHost();
}

void TForm1::BitBtn5Click()
{
    // Abort stops everything the user started, a row picked during the
    // aborted wait included.
    FPendingRow = -1;
    QXNNTP1->Abort();
}

void TForm1::AskNewsHost()
{
    QString value = BytesToText(QXNNTP1->Host());
    const bool answered = Dialogs().InputQuery(QStringLiteral("News Hostname"),
                                               QStringLiteral("Please enter your News Server Name"), value, 255);
    const QString host = BytesToText(ShortText(TextToBytes(value)));
    if (!answered) {
        QXNNTP1->SetHost(TextToBytes(host));
        return;
    }
    // The answer is the stored server's host from now on; another host than
    // the one connected to closes that connection.
    StoreServerHost(host);
    TServerSettings server = CurrentServer();
    server.Host = host;
    ApplyServer(server);
}

void TForm1::ConnectionStep()
{
    if (FPendingServer && !QXNNTP1->TransInProgress()) {
        const TServerSettings server = *FPendingServer;
        FPendingServer.reset();
        SwitchServer(server);
    }
    if (QXNNTP1->Host().empty())
        AskNewsHost();
    if (!QXNNTP1->Connected()) {
        EnsurePassword();
        try {
            ConnectTrusting();
        } catch (...) {
            UpdateServerStatus();
            throw;
        }
        UpdateServerStatus();
        // Connect drops the failures that come after the socket opened and
        // returns with the connection closed; no command may then wait on a
        // socket that is not connected.
        if (!QXNNTP1->Connected())
            throw ESockError("Connection Failed");
    }
}

void TForm1::QXNNTP1PacketRecvd(TComponent*, int32_t status)
{
    if (status == 1) {
        ++ItemCounter;
        SetLabel1Text(QString::asprintf("%d groups fetched", ItemCounter));
    } else if (status == 2) {
        ++ItemCounter;
        TOverviewRow row = LastOverviewRow(*QXNNTP1);
        FFetched.push_back(row);
        StringGrid1->Model().AppendRow(std::move(row));
    }
}

void TForm1::SetLabel1Text(const QString& text)
{
    Label1->setText(text);
    if (text.size() > FLabel1SizedLength)
        SizeLabel1();
    else if (!FLabel1Sizer.isActive())
        FLabel1Sizer.start();
}

void TForm1::SizeLabel1()
{
    FLabel1Sizer.stop();
    Label1->adjustSize();
    FLabel1SizedLength = Label1->text().size();
}

void TForm1::QXNNTP1Status(TComponent*, const std::string& status)
{
    ArticleReplySeen(status);
    Panel10->SetCaption(BytesToText(status));
    // A reconnect inside an operation, or a dropped connection, shows too.
    UpdateServerStatus();
}

void TForm1::PostBtnClick()
{
    Form2->exec();
}

void TForm1::BitBtn6Click()
{
    ConnectionStep();
    ItemCounter = 0;
    std::exception_ptr failure;
    try {
        QXNNTP1->UpdateGroupList();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed update is reported, never announced as complete; the list
    // window shows what the list holds either way.
    SizeLabel1();
    if (failure)
        HandleException(failure);
    else
        Dialogs().ShowMessage(QStringLiteral("News group update complete"));
    Form3->SetGroups(LinesToTexts(QXNNTP1->NewsGroups()));
    Form3->show();
    Form3->raise();
    Form3->activateWindow();
}

void TForm1::ShowArticle()
{
    FHead.assign(QXNNTP1->Head().begin(), QXNNTP1->Head().end());
    ShowHead();
    std::vector<std::string> names(QXNNTP1->Attachments().begin(), QXNNTP1->Attachments().end());
    TStringList body;
    body.Assign(QXNNTP1->Body());
    QString folder = FReadFolder.isEmpty() ? FDownloadsFolder : FReadFolder;
    // Shown while the article is still being read (from a handler nested in
    // the wait): nothing is known of its files yet.
    if (!QXNNTP1->TransInProgress()) {
        const std::vector<std::string> head(QXNNTP1->Head().begin(), QXNNTP1->Head().end());
        const std::string headId = mime::FieldValue(head, "Message-ID");
        const std::string id = headId.empty() ? FReadId : headId;
        const auto known = id.empty() ? FWritten.end() : FWritten.find(id);
        if (FReadAgain && id == FReadId && known != FWritten.end()) {
            // Read again into the scratch folder: the files written the
            // first time are the ones shown, and the notes name them.
            const TWrittenFiles& first = known->second;
            if (first.Names.size() == names.size()) {
                int from = 0;
                for (std::size_t k = 0; k < names.size(); ++k) {
                    for (int i = from; i < body.Count(); ++i) {
                        if (body[i] == FileNote(names[k])) {
                            body.SetStrings(i, FileNote(first.Names[k]));
                            from = i + 1;
                            break;
                        }
                    }
                }
            }
            folder = first.Folder;
            names = first.Names;
        } else if (FReadAgain) {
            // The text names another Message-ID than the server announced:
            // what landed in the scratch folder goes with it, and nothing
            // is kept, so the next reading writes the files.
            names.clear();
        } else if (!id.empty()) {
            FWritten[id] = {folder, names};
        }
        EndScratch();
    }
    Memo2->setPlainText(LinesToText(body));
    ListAttachments(folder, names);
    if (!QXNNTP1->TransInProgress() && !FShownGroup.empty() && QXNNTP1->CurrentGroup() == FShownGroup) {
        try {
            Reader().ArticleCache().StoreArticle(FShownGroup, QXNNTP1->CurrentArticle(),
                                          mime::FieldValue(FHead, "Message-ID"), CachedArticleText(FHead, body));
        } catch (const ECacheError&) {
            // Kept or not, the article is shown; the next reading asks the
            // server again.
        }
        ArticleShown(QXNNTP1->CurrentArticle(), false);
    }
    BitBtn3->setEnabled(QXNNTP1->CurrentArticle() != QXNNTP1->CurrentGroupLo());
    BitBtn2->setEnabled(QXNNTP1->CurrentArticle() != QXNNTP1->CurrentGroupHi());
}

void TForm1::ClearGroupDisplay()
{
    StringGrid1->Model().Clear();
    FShownArticle = 0;
    FHead.clear();
    Memo1->clear();
    Memo2->clear();
    ListAttachments(QString(), {});
}

void TForm1::BitBtn1Click()
{
    SetBusyCursor(true);
    std::exception_ptr failure;
    const QString name = Edit1->text();
    bool empty = false;
    bool rowsLoaded = false;
    try {
        ConnectionStep();
        ItemCounter = 0;
        ClearGroupDisplay();
        // While another operation runs the component refuses the open
        // silently: no rows are loaded, and its lists say nothing about
        // this group.
        FShownGroup.clear();
        OpenGroupRows(TextToBytes(name), rowsLoaded);
        ShowArticle();
    } catch (...) {
        failure = std::current_exception();
        EndScratch();
    }
    empty = rowsLoaded && StringGrid1->Model().Rows().empty();
    SetBusyCursor(false);
    // A failure of the click action here is the one reported. The newest
    // article is the one selected.
    const int newest = StringGrid1->Model().LineOfNumber(StringGrid1->Model().HighestNumber());
    if (newest >= 0) {
        // Its click action fails as the open did when the newest article
        // has gone; the older rows still come, and one failure is said.
        try {
            StringGrid1->SetRow(newest);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // The older rows of a large group, while the newest can be read.
    if (rowsLoaded) {
        try {
            LoadOlderRows();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Said last, after the statuses of the refused newest article.
    if (empty)
        Panel10->SetCaption(QStringLiteral("No articles in %1").arg(name));
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::BitBtn2Click()
{
    SetBusyCursor(true);
    try {
        ConnectionStep();
        QXNNTP1->RetrieveNextArticle(ShownArticle());
        ShowArticle();
        StringGrid1->SetRow(StringGrid1->Model().LineOfNumber(QXNNTP1->CurrentArticle()));
    } catch (...) {
        EndScratch();
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
}

void TForm1::BitBtn3Click()
{
    SetBusyCursor(true);
    try {
        ConnectionStep();
        QXNNTP1->RetrievePreviousArticle(ShownArticle());
        ShowArticle();
        StringGrid1->SetRow(StringGrid1->Model().LineOfNumber(QXNNTP1->CurrentArticle()));
    } catch (...) {
        EndScratch();
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
}

void TForm1::StringGrid1Click()
{
    // A row picked (clicked, or reached with the arrow keys or Next and
    // Previous) while a handler below waits on another operation: the
    // component would refuse the retrieval and the selection would stand
    // beside the article shown before. The last row picked is loaded once
    // that handler has returned.
    const std::optional<TOverviewRowView> row = StringGrid1->Model().RowAt(StringGrid1->Row());
    if (QXNNTP1->TransInProgress() && HandlerDepth() > 1) {
        FPendingRow = row ? row->Number : -1;
        if (!FPendingQueued) {
            FPendingQueued = true;
            AfterHandlers([this] { LoadPendingRow(); });
        }
        return;
    }
    SetBusyCursor(true);
    try {
        // A missing parent has no article to load.
        if (row) {
            QXNNTP1->RetrieveArticle(row->Number);
            ShowArticle();
        }
    } catch (...) {
        EndScratch();
        SetBusyCursor(false);
        throw;
    }
    SetBusyCursor(false);
}

void TForm1::LoadPendingRow()
{
    FPendingQueued = false;
    const int64_t number = FPendingRow;
    FPendingRow = -1;
    // A closing window loads nothing more; the rows may have changed since
    // the pick.
    const int row = number < 0 ? -1 : StringGrid1->Model().LineOfNumber(number);
    if (row < 0 || FClosePending)
        return;
    if (row != StringGrid1->Row())
        StringGrid1->SetRow(row); // its click action loads the row
    else
        StringGrid1Click();
}
