// qxnews: the newsreader. Start-up behind the splash window, then the main
// window's message loop until it closes.
#include "form1.h"
#include "qtpump.h"
#include "startup.h"

#include <qxnntp/version.h>

#include <QApplication>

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
        std::printf("Usage: qxnews [--help] [--version] [Qt options]\n"
                    "\n"
                    "A newsreader for NNTP news servers. At start it asks for the news server;\n"
                    "the Help menu describes every window. See also qxnntp(1).\n");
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
    StartUp(app);
    // The main window's closing ends the program, whatever else is open.
    Form1->OnClosed = [] { QCoreApplication::exit(0); };
    Form1->show();
    const int result = QApplication::exec();
    DestroyForms();
    return result;
}
