#include "settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char* const kDownloadsKey = "downloads/folder";

QSettings Settings()
{
    return QSettings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
}

} // namespace

QString DefaultDownloadsFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral("Downloads"));
    return QDir(base).filePath(QStringLiteral("qxnews"));
}

QString StoredDownloadsFolder()
{
    const QString stored = Settings().value(QLatin1String(kDownloadsKey)).toString();
    return stored.isEmpty() ? DefaultDownloadsFolder() : stored;
}

void StoreDownloadsFolder(const QString& folder)
{
    QSettings settings = Settings();
    settings.setValue(QLatin1String(kDownloadsKey), folder);
    settings.sync();
}
