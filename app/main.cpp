// qxnews: the newsreader. Start-up behind the splash window, then the main
// window's message loop until it closes.
#include "form1.h"
#include "qtpump.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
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
