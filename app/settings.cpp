/*
 * Reads and writes the program's settings through short-lived QSettings objects that share one
 * store. Enums are stored as words rather than numbers, and each pair of name functions converts
 * both ways with a fallback for unknown text. StoredServer and StoreServer carry a whole
 * TServerSettings, while the pinned certificate has its own functions and is tied to the stored
 * host and port: the store functions remove it when these change. Each writing function ends with
 * sync, so the values go out at once.
 */
#include "settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

// The part before the slash is a QSettings group. Renaming a key makes values already stored under
// the old name unreachable.
const char* const kDownloadsKey = "downloads/folder";
const char* const kHostKey = "server/host";
const char* const kPortKey = "server/port";
const char* const kSecurityKey = "server/security";
const char* const kUserKey = "server/user";
const char* const kCAFileKey = "server/ca-file";
const char* const kRememberKey = "server/remember-password";
const char* const kCompressKey = "server/compress";
const char* const kPinnedKey = "server/pinned-sha256";

// QSettings cannot be copied; returning the temporary directly works because C++17 constructs it
// in the caller's place.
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

// STARTTLS begins on the plain port and upgrades there, so it shares 119 with no security.
int DefaultPort(qx::TNNTPSecurity security)
{
    return security == qx::TNNTPSecurity::secTLS ? 563 : 119;
}

QString SecurityName(qx::TNNTPSecurity security)
{
    switch (security) {
    case qx::TNNTPSecurity::secTLS:
        return QStringLiteral("tls");
    case qx::TNNTPSecurity::secStartTLS:
        return QStringLiteral("starttls");
    case qx::TNNTPSecurity::secNone:
        break;
    }
    return QStringLiteral("none");
}

// The comparison is exact and case-sensitive: "tls" gives secTLS, but "TLS" gives secNone.
qx::TNNTPSecurity SecurityFromName(const QString& name)
{
    if (name == QLatin1String("tls"))
        return qx::TNNTPSecurity::secTLS;
    if (name == QLatin1String("starttls"))
        return qx::TNNTPSecurity::secStartTLS;
    return qx::TNNTPSecurity::secNone;
}

QString CompressName(qx::TCompressMode mode)
{
    switch (mode) {
    case qx::TCompressMode::cmOn:
        return QStringLiteral("on");
    case qx::TCompressMode::cmOff:
        return QStringLiteral("off");
    case qx::TCompressMode::cmAuto:
        break;
    }
    return QStringLiteral("auto");
}

qx::TCompressMode CompressFromName(const QString& name)
{
    if (name == QLatin1String("on"))
        return qx::TCompressMode::cmOn;
    if (name == QLatin1String("off"))
        return qx::TCompressMode::cmOff;
    return qx::TCompressMode::cmAuto;
}

// The host decides whether a server counts as stored. Values are collected in a local struct and
// assigned at the end, so a false return leaves the caller's server as it was.
bool StoredServer(TServerSettings& server)
{
    const QSettings settings = Settings();
    const QString host = settings.value(QLatin1String(kHostKey)).toString();
    if (host.isEmpty())
        return false;
    TServerSettings stored;
    stored.Host = host;
    stored.Security = SecurityFromName(settings.value(QLatin1String(kSecurityKey)).toString());
    bool ok = false;
    const int port = settings.value(QLatin1String(kPortKey)).toInt(&ok);
    // A missing, non-numeric or out-of-range port becomes the default of the security, which is
    // therefore read first. A stored 70000 with "tls" gives 563.
    stored.Port = ok && port > 0 && port <= 65535 ? port : DefaultPort(stored.Security);
    stored.User = settings.value(QLatin1String(kUserKey)).toString();
    stored.CAFile = settings.value(QLatin1String(kCAFileKey)).toString();
    stored.RememberPassword = settings.value(QLatin1String(kRememberKey), false).toBool();
    stored.Compress = CompressFromName(settings.value(QLatin1String(kCompressKey)).toString());
    server = stored;
    return true;
}

void StoreServer(const TServerSettings& server)
{
    QSettings settings = Settings();
    // Compared before the new values are written, since afterwards the old ones are gone. A
    // missing port reads as 0 and so differs from a valid one. A change of user, security or CA
    // file alone keeps the pin.
    if (settings.value(QLatin1String(kHostKey)).toString() != server.Host ||
        settings.value(QLatin1String(kPortKey)).toInt() != server.Port)
        settings.remove(QLatin1String(kPinnedKey));
    settings.setValue(QLatin1String(kHostKey), server.Host);
    settings.setValue(QLatin1String(kPortKey), server.Port);
    settings.setValue(QLatin1String(kSecurityKey), SecurityName(server.Security));
    settings.setValue(QLatin1String(kUserKey), server.User);
    settings.setValue(QLatin1String(kCAFileKey), server.CAFile);
    settings.setValue(QLatin1String(kRememberKey), server.RememberPassword);
    settings.setValue(QLatin1String(kCompressKey), CompressName(server.Compress));
    settings.sync();
}

// Port and security stay as stored. If neither is there yet, StoredServer later supplies no
// security and port 119.
void StoreServerHost(const QString& host)
{
    QSettings settings = Settings();
    if (settings.value(QLatin1String(kHostKey)).toString() != host)
        settings.remove(QLatin1String(kPinnedKey));
    settings.setValue(QLatin1String(kHostKey), host);
    settings.sync();
}

QString StoredPinnedSHA256()
{
    return Settings().value(QLatin1String(kPinnedKey)).toString();
}

// The pin is stored without its host, so it belongs to whatever server is stored at the time.
// Store a changed server first: StoreServer would remove a pin written before it.
void StorePinnedSHA256(const QString& sha256)
{
    QSettings settings = Settings();
    settings.setValue(QLatin1String(kPinnedKey), sha256);
    settings.sync();
}
