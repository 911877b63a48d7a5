// qxnews: the newsreader. Start-up behind the splash window, then the main
// window's message loop until it closes.
#include "form1.h"
#include "handler.h"
#include "newsurl.h"
#include "qtpump.h"
#include "startup.h"

#include <qxnntp/version.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version answer before any window or display is needed.
int AnswerOption(const char* option)
{
    if (std::strcmp(option, "--version") == 0) {
        std::printf("qxnews %s\n", QXNNTP_VERSION_STRING);
        return 0;
    }
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::printf("Usage: qxnews [--help] [--version] [Qt options] [URL]\n"
                    "\n"
                    "A newsreader for NNTP news servers. It uses the server set with\n"
                    "File > Server..., and asks for one when none is set. A URL\n"
                    "(news://host/group, nntp://, nntps:// or snews://, news:group) opens\n"
                    "that server and group. The Help menu describes every window.\n"
                    "See also qxnntp(1).\n");
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const int answered = AnswerOption(argv[i]);
        if (answered >= 0)
            return answered;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxnews"));
    // The main window's closing ends the program, also while the list
    // window is open.
    QApplication::setQuitOnLastWindowClosed(false);
    TQtPump pump;
    // What Qt left of the command line: at most one URL.
    const QStringList arguments = QApplication::arguments().mid(1);
    TNewsUrl url;
    if (arguments.size() > 1 || (arguments.size() == 1 && !ParseNewsUrl(arguments[0], url))) {
        std::fprintf(stderr, "qxnews: not a news URL: %s\n(see qxnews --help)\n", qPrintable(arguments.join(' ')));
        return 2;
    }
    StartUp(app);
    // The main window's closing ends the program, whatever else is open.
    Form1->OnClosed = [] { QCoreApplication::exit(0); };
    Form1->show();
    // The URL's group opens once the window is up, as a click would open it.
    if (!arguments.isEmpty())
        QTimer::singleShot(0, Form1, [url] { RunHandler([&url] { Form1->OpenNewsUrl(url); }); });
    const int result = QApplication::exec();
    DestroyForms();
    return result;
}
