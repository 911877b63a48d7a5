// The GUI tests run on one QApplication with the Qt pump installed, as the
// program does; the offscreen platform unless the environment names one.
#include "qtpump.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QtMessageHandler gPrevious = nullptr;

// The offscreen platform says so for every window feature it lacks; that is
// noise here, not a finding.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    gPrevious(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gPrevious = qInstallMessageHandler(QuietMessages);
    ::testing::InitGoogleTest(&argc, argv);
    // The user's settings and folders are never touched: the stored
    // settings live in a folder of the run, the standard folders are Qt's
    // test ones.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxnews"));
    QApplication::setQuitOnLastWindowClosed(false);
    TQtPump pump;
    return RUN_ALL_TESTS();
}
