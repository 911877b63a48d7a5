#pragma once
// The program's stored settings: QSettings of organisation and application
// "qxnews" (on Linux ~/.config/qxnews/qxnews.conf). The components never
// read settings; the windows hand them the values.
#include <qxnntp/nntp/qxnntp.h>

#include <QString>

// Where attachments go unless the user chose another folder: "qxnews" in
// the desktop's downloads folder, or ~/Downloads/qxnews when the desktop
// names none.
QString DefaultDownloadsFolder();
// The stored downloads folder, the default when none (or an empty one) is
// stored. Nothing is created here: the component makes the folder when the
// first attachment comes.
QString StoredDownloadsFolder();
void StoreDownloadsFolder(const QString& folder);

// The news server the program talks to. The password is not part of it: it
// lives in the desktop's keyring or, for one run, in memory (see keyring.h).
struct TServerSettings {
    QString Host;
    int Port = 119;
    qx::TNNTPSecurity Security = qx::TNNTPSecurity::secNone;
    QString User;
    // A file of trusted CA certificates (PEM); empty: the system's store.
    QString CAFile;
    bool RememberPassword = false;

    bool operator==(const TServerSettings&) const = default;
};

// 563 for implicit TLS, else 119.
int DefaultPort(qx::TNNTPSecurity security);
// "none", "tls", "starttls" as stored; anything else reads as none.
QString SecurityName(qx::TNNTPSecurity security);
qx::TNNTPSecurity SecurityFromName(const QString& name);

// The stored server: true and server filled when a host is stored
// (server/host, server/port, server/security, server/user, server/ca-file,
// server/remember-password); false and server left alone otherwise.
bool StoredServer(TServerSettings& server);
void StoreServer(const TServerSettings& server);
// The answer of the host query: the host alone, the rest as stored.
void StoreServerHost(const QString& host);
