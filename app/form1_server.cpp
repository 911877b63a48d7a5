// The main window's server: the Server dialog, the connection settings it
// applies, the password from the keyring or the user, trusting a
// certificate, news: links, and the server shown in the status bar.
#include "form1.h"

#include "dialogs.h"
#include "handler.h"
#include "settings.h"
#include "textconv.h"
#include "keyring.h"
#include "newsurl.h"
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/platform/shorttext.h>


using namespace qx;

namespace {

// "host:port"; an IPv6 address in brackets.
QString Endpoint(const QString& host, int port)
{
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// Host, port, security, user and CA file: what decides the connection.
bool SameConnection(const TServerSettings& a, const TServerSettings& b)
{
    return a.Host == b.Host && a.Port == b.Port && a.Security == b.Security && a.User == b.User &&
           a.CAFile == b.CAFile;
}

const char kCertificateFailure[] = "Certificate verify failed: ";

// A fingerprint as it is shown: the bytes in upper-case hex, ':' between.
QString FingerprintText(const std::string& hex)
{
    QString shown;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!shown.isEmpty())
            shown += QLatin1Char(':');
        shown += QString::fromStdString(hex.substr(i, 2)).toUpper();
    }
    return shown;
}

} // namespace

TServerSettings TForm1::CurrentServer() const
{
    if (FPendingServer)
        return *FPendingServer;
    TServerSettings server;
    server.Host = BytesToText(QXNNTP1->Host());
    server.Port = QXNNTP1->Port();
    server.Security = QXNNTP1->Security();
    server.User = BytesToText(QXNNTP1->UserID());
    server.CAFile = QFile::decodeName(QByteArray::fromStdString(QXNNTP1->TLSCAFile()));
    server.RememberPassword = FRememberPassword;
    server.Compress = QXNNTP1->Compress();
    return server;
}

void TForm1::ApplyServer(const TServerSettings& server)
{
    // The running operation keeps its connection (and would reconnect to a
    // new host in the middle of its work): the switch waits for it.
    if (QXNNTP1->TransInProgress()) {
        FPendingServer = server;
        return;
    }
    FPendingServer.reset();
    SwitchServer(server);
}

void TForm1::SwitchServer(const TServerSettings& server)
{
    FRememberPassword = server.RememberPassword;
    // Compression is chosen when a connection starts: the running one keeps
    // what it has.
    QXNNTP1->SetCompress(server.Compress);
    if (SameConnection(server, CurrentServer()))
        return;
    std::exception_ptr failure;
    if (QXNNTP1->Connected()) {
        try {
            QXNNTP1->Disconnect();
        } catch (...) {
            // The socket is closed all the same; the new server is set and
            // the failed QUIT reported.
            failure = std::current_exception();
        }
    }
    QXNNTP1->SetHost(ShortText(TextToBytes(server.Host)));
    QXNNTP1->SetPort(server.Port);
    QXNNTP1->SetSecurity(server.Security);
    QXNNTP1->SetUserID(TextToBytes(server.User));
    QXNNTP1->SetTLSCAFile(FolderBytes(server.CAFile));
    // A certificate pinned for the old server is not trusted for this one.
    QXNNTP1->SetTLSPinnedSHA256(std::string());
    UpdateServerStatus();
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::Server1Click()
{
    TServerSettings server = CurrentServer();
    if (server.Host.isEmpty())
        StoredServer(server);
    const bool remembered = server.RememberPassword;
    const QString before = KeyringAccount(server.User, server.Host, server.Port);
    QString password;
    if (!Dialogs().EditServer(server, password))
        return;
    StoreServer(server);
    const QString account = KeyringAccount(server.User, server.Host, server.Port);
    if (!server.User.isEmpty() && !password.isEmpty()) {
        FPasswordAccount = account;
        FPassword = password;
        FPasswordKnown = true;
        if (server.RememberPassword)
            Keyring().WritePassword(account, password);
    }
    // "Remember password" turned off: what the keyring kept goes too.
    if (remembered && !server.RememberPassword)
        Keyring().DeletePassword(before);
    ApplyServer(server);
}

void TForm1::EnsurePassword()
{
    const QString user = BytesToText(QXNNTP1->UserID());
    if (user.isEmpty())
        return;
    const QString host = BytesToText(QXNNTP1->Host());
    const QString account = KeyringAccount(user, host, QXNNTP1->Port());
    if (FPasswordAccount != account) {
        FPasswordAccount = account;
        FPassword.clear();
        FPasswordKnown = false;
    }
    if (!FPasswordKnown && FRememberPassword) {
        QString stored;
        if (Keyring().ReadPassword(account, stored) == TKeyring::TResult::Found) {
            FPassword = stored;
            FPasswordKnown = true;
        }
    }
    if (!FPasswordKnown) {
        QString typed;
        if (Dialogs().PasswordQuery(QStringLiteral("News Server Password"),
                                    QStringLiteral("Password of %1 on %2").arg(user, host), typed)) {
            FPassword = typed;
            FPasswordKnown = true;
            // Without a keyring it is asked again in the next run.
            if (FRememberPassword)
                Keyring().WritePassword(account, typed);
        }
    }
    QXNNTP1->SetPassword(FPasswordKnown ? TextToBytes(FPassword) : std::string());
}

void TForm1::ConnectTrusting()
{
    // The pin belongs to the stored server; a server of a news URL that is
    // not the stored one gets none from it.
    TServerSettings stored;
    const bool isStored = StoredServer(stored) && stored.Host == BytesToText(QXNNTP1->Host()) &&
                          stored.Port == QXNNTP1->Port();
    QXNNTP1->SetTLSPinnedSHA256(isStored ? StoredPinnedSHA256().toStdString() : std::string());
    std::string fingerprint;
    try {
        QXNNTP1->Connect();
        return;
    } catch (const ESockError& e) {
        fingerprint = QXNNTP1->TLSPeerSHA256();
        // Without a certificate (a CA file that cannot be read) there is
        // nothing to trust.
        if (e.Message().find(kCertificateFailure) == std::string::npos || fingerprint.empty())
            throw;
        const QString host = BytesToText(QXNNTP1->Host());
        const QString text =
            QStringLiteral("The certificate of %1 was not accepted:\n%2\n\nSHA-256 fingerprint:\n%3\n\nTrust this "
                           "certificate? qxnews then remembers it and accepts exactly this certificate from %1; "
                           "another one is refused.")
                .arg(host, ErrorReportText(e.Message()), FingerprintText(fingerprint));
        if (!Dialogs().AskYesNo(QStringLiteral("Certificate Not Trusted"), text))
            throw;
    }
    if (isStored)
        StorePinnedSHA256(QString::fromStdString(fingerprint));
    QXNNTP1->SetTLSPinnedSHA256(fingerprint);
    QXNNTP1->Connect();
}

void TForm1::UpdateServerStatus()
{
    const QString host = BytesToText(QXNNTP1->Host());
    const QString endpoint = host.isEmpty() ? QString() : Endpoint(host, QXNNTP1->Port());
    const bool tls = QXNNTP1->Connected() && QXNNTP1->TLSActive();
    const QString shown = ServerLabel1->fontMetrics().elidedText(endpoint, Qt::ElideMiddle, 150 - 40);
    if (ServerLabel1->text() != shown)
        ServerLabel1->setText(shown);
    LockLabel1->setVisible(tls);
    QString tip = endpoint;
    if (tls) {
        tip += QStringLiteral(": secured with %1").arg(QString::fromStdString(QXNNTP1->TLSProtocol()));
        if (QXNNTP1->TLSCertificatePinned())
            tip += QStringLiteral(", certificate pinned (SHA-256 %1)").arg(FingerprintText(QXNNTP1->TLSPeerSHA256()));
        else if (!QXNNTP1->TLSVerify())
            tip += QStringLiteral(", certificate trusted without a check");
    } else if (QXNNTP1->Connected()) {
        tip += QStringLiteral(": not encrypted");
    }
    Panel12->setToolTip(tip);
}

void TForm1::OpenNewsUrl(const TNewsUrl& url)
{
    TServerSettings stored;
    const bool haveStored = StoredServer(stored);
    if (!url.Host.isEmpty())
        ApplyServer(ServerForUrl(url, haveStored ? &stored : nullptr));
    if (url.Group.isEmpty())
        return;
    Edit1->setText(url.Group);
    BitBtn1Click();
}
