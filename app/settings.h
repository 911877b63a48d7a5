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
    // COMPRESS DEFLATE: auto (when the server offers it), on or off.
    qx::TCompressMode Compress = qx::TCompressMode::cmAuto;

    bool operator==(const TServerSettings&) const = default;
};

// 563 for implicit TLS, else 119.
int DefaultPort(qx::TNNTPSecurity security);
// "none", "tls", "starttls" as stored; anything else reads as none.
QString SecurityName(qx::TNNTPSecurity security);
qx::TNNTPSecurity SecurityFromName(const QString& name);

// "auto", "on", "off" as stored; anything else reads as auto.
QString CompressName(qx::TCompressMode mode);
qx::TCompressMode CompressFromName(const QString& name);

// The stored server: true and server filled when a host is stored
// (server/host, server/port, server/security, server/user, server/ca-file,
// server/remember-password, server/compress); false and server left alone
// otherwise.
bool StoredServer(TServerSettings& server);
// Storing another host or port drops the pinned certificate: it belonged
// to the server before.
void StoreServer(const TServerSettings& server);
// The answer of the host query: the host alone, the rest as stored.
void StoreServerHost(const QString& host);

// The certificate the user trusted for the stored server although it failed
// verification (server/pinned-sha256): its SHA-256, hex; empty when none.
QString StoredPinnedSHA256();
void StorePinnedSHA256(const QString& sha256);
