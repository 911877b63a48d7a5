// Takes the README's screenshot: the main window with a group open, against
// a running news server. scripts/screenshot runs it under Xvfb.
//
//     app_screenshot OUTPUT.png HOST PORT GROUP [--stay]
//
// The host query is answered with HOST, as a user would type it; any other
// box is printed instead of shown. With --stay the window stays open after
// the picture, for a look at the rest (driven from outside, e.g. with
// xdotool), until it is closed.
#include "dialogs.h"
#include "form1.h"
#include "handler.h"
#include "qtpump.h"
#include "readerstate.h"
#include <qxnntp/nntp/qxnntp.h>
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <cstdio>
#include <cstring>

using namespace qx;

namespace {

class TAnswers : public TQtDialogs {
public:
    explicit TAnswers(QString host) : FHost(std::move(host)) {}
    bool InputQuery(const QString&, const QString&, QString& value, int maxLength) override
    {
        value = FHost.left(maxLength);
        return true;
    }
    void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    void ShowError(const QString& text) override
    {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        Failed = true;
    }
    bool Failed = false;

private:
    QString FHost;
};

void Settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool stay = argc == 6 && std::strcmp(argv[5], "--stay") == 0;
    if (argc != 5 && !stay) {
        std::fprintf(stderr, "usage: %s OUTPUT.png HOST PORT GROUP [--stay]\n", argv[0]);
        return 2;
    }
    // The user's settings, read marks and header cache stay untouched; the
    // host query is answered instead of a stored server.
    QTemporaryDir reader;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, reader.path());
    AppReader().SetFolders(reader.path().toStdString(), (reader.path() + "/cache").toStdString());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxnews"));
    TQtPump pump;
    TAnswers answers(QString::fromLocal8Bit(argv[2]));
    SetDialogs(&answers);
    CreateForms();
    // The files of the articles read go to a folder of this run, not to
    // the user's downloads folder.
    QTemporaryDir downloads;
    Form1->SetDownloadsFolder(downloads.path());
    Form1->QXNNTP1->SetPort(std::atoi(argv[3]));
    Form1->QXNNTP1->SetTimeOut(10000);
    Form1->show();
    Settle(300);
    Form1->Edit1->setText(QString::fromLocal8Bit(argv[4]));
    RunHandler([] { Form1->BitBtn1Click(); });
    Settle(300);
    int status = answers.Failed ? 1 : 0;
    if (status == 0) {
        QPixmap shot = Form1->screen()->grabWindow(0, Form1->frameGeometry().x(), Form1->frameGeometry().y(),
                                                   Form1->frameGeometry().width(), Form1->frameGeometry().height());
        if (shot.isNull())
            shot = Form1->grab();
        if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            status = 1;
        }
    }
    if (stay && status == 0) {
        Form1->OnClosed = [] { QCoreApplication::exit(0); };
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::exec();
    } else {
        RunHandler([] { Form1->close(); });
    }
    DestroyForms();
    SetDialogs(nullptr);
    return status;
}
