// The GUI tests run on one QApplication with the Qt pump installed, as the
// program does; the offscreen platform unless the environment names one.
#include "keyring.h"
#include "qtpump.h"
#include "readerstate.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QtMessageHandler gPrevious = nullptr;

// No test reaches the desktop's keyring: outside the fixture (which sets
// its own) the keyring answers nothing.
class TNoKeyring : public TKeyring {
public:
    TResult ReadPassword(const QString&, QString&) override { return TResult::Unavailable; }
    bool WritePassword(const QString&, const QString&) override { return false; }
    void DeletePassword(const QString&) override {}
};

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
    // No test may reach a keyring of the desktop: the session bus is one
    // where nothing listens (the QtKeychain test relies on that).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qxnews-no-bus");
    ::testing::InitGoogleTest(&argc, argv);
    // The user's settings and folders are never touched: the stored
    // settings live in a folder of the run, the standard folders are Qt's
    // test ones.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // Nor the user's .newsrc files and header cache.
    AppReader().SetFolders(settings.path().toStdString(), (settings.path() + "/cache").toStdString());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxnews"));
    QApplication::setQuitOnLastWindowClosed(false);
    TQtPump pump;
    TNoKeyring noKeyring;
    SetKeyring(&noKeyring);
    const int result = RUN_ALL_TESTS();
    SetKeyring(nullptr);
    return result;
}
