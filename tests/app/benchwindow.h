#pragma once
// The main window for a program that drives it from outside the tests (a
// benchmark), shown and settled as at a user's first start, with none of
// the user's settings, read marks, header cache or downloads folder used:
// they all live in folders of the run, removed at its end.
#include "dialogs.h"
#include "form1.h"
#include "handler.h"
#include "qtpump.h"
#include "readerstate.h"
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <string>

class TBenchWindow {
public:
    // Dialogs answers the window's boxes; it must outlive this object.
    TBenchWindow(int& argc, char** argv, const QString& applicationName, TDialogs& Dialogs) : FApp(argc, argv)
    {
        QApplication::setApplicationName(applicationName);
        SetDialogs(&Dialogs);
        CreateForms();
        Form1->SetDownloadsFolder(FDownloads.path());
        Form1->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~TBenchWindow()
    {
        RunHandler([] { Form1->close(); });
        DestroyForms();
        SetDialogs(nullptr);
    }
    TBenchWindow(const TBenchWindow&) = delete;
    TBenchWindow& operator=(const TBenchWindow&) = delete;

    // The run's folder of settings and .newsrc files; the cache is below
    // it in "cache".
    std::string StateFolder() const { return FState.Dir.path().toStdString(); }

private:
    // Made before the application, as the settings' path must be.
    struct TState {
        QTemporaryDir Dir;
        TState()
        {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Dir.path());
            AppReader().SetFolders(Dir.path().toStdString(), (Dir.path() + "/cache").toStdString());
        }
    };
    TState FState;
    QApplication FApp;
    TQtPump FPump;
    QTemporaryDir FDownloads;
};
