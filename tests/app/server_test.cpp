// The news server of the program: the Server dialog and its settings, the
// stored server at start-up, a change of server while connected, the
// password (keyring or asked once per run, never on the disk), news URLs,
// and a certificate that fails verification.
#include "apptest.h"

#include "handler.h"
#include "newsurl.h"
#include "serverdialog.h"
#include "startup.h"
#include "tlspeer.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

// Failures name the settings in words, not in bytes.
void PrintTo(const TServerSettings& s, std::ostream* out)
{
    *out << "{" << s.Host.toStdString() << ":" << s.Port << " " << SecurityName(s.Security).toStdString() << " user '"
         << s.User.toStdString() << "' ca '" << s.CAFile.toStdString() << "' remember " << s.RememberPassword
         << " compress " << CompressName(s.Compress).toStdString() << "}";
}

namespace {

using Server = AppTest;

// The reply to the LIST that Click(Form1->BitBtn6) sends. One group is enough, because the tests
// use the command only to make the client connect, log in or fail.
const std::string kList = "215 list follows\r\n" + MultiLine({"misc.test 0000000010 0000000001 y"});

QSettings Stored()
{
    // Each call opens the same store under the names the program uses. QSettings objects of one
    // process on the same location see each other's changes at once, so a test can read a value
    // right after the form stored it. The object can't be copied; returning it as a temporary
    // works because it is built in place at the caller.
    return QSettings(QStringLiteral("qxnews"), QStringLiteral("qxnews"));
}

TServerSettings Loopback(int port, TNNTPSecurity security = TNNTPSecurity::secNone, const QString& user = {})
{
    // Fields not named here keep their defaults: no CA file, password not remembered, compression
    // auto. Tests change single fields afterwards and compare whole structs with ==.
    TServerSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.Security = security;
    s.User = user;
    return s;
}

// The windows built again, as at the next start of the program.
void Restart()
{
    // Destroying the forms also drops their connection and what they held in memory, so whatever
    // the new ones know comes from the settings or the keyring. The fakes for dialogs and keyring
    // live on, and their recorded lists keep growing across a restart. The time-out is not stored
    // and has to be set again on the new component.
    DestroyForms();
    CreateForms();
    Form1->QXNNTP1->SetTimeOut(4000);
}

// The bytes of the settings file.
QByteArray SettingsBytes()
{
    QSettings settings = Stored();
    // QSettings may hold changes back for a while; without the sync the file read below could
    // still have its old content.
    settings.sync();
    QFile file(settings.fileName());
    // A file that can't be opened gives an empty array, in which no password would be found
    // either. That is why the password test below first looks for the user name in the bytes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TEST_F(Server, TheDialogStoresTheServerAndTheNextStartLoadsIt)
{
    // The values are chosen to differ from the defaults, so a field that was not stored or not
    // loaded shows up as a mismatch after the restart.
    TServerSettings chosen = Loopback(8563, TNNTPSecurity::secTLS, QStringLiteral("reader"));
    chosen.Host = QStringLiteral("news.example");
    chosen.CAFile = QStringLiteral("/etc/news/ca.pem");
    chosen.RememberPassword = true;
    chosen.Compress = TCompressMode::cmOff;
    // One entry is one dialog accepted: the settings chosen and the password typed, here none.
    dialogs.ServerAnswers = {std::pair(chosen, QString())};
    Form1->Server1->trigger();
    ASSERT_EQ(dialogs.ServerStarts.size(), 1u);
    EXPECT_EQ(dialogs.ServerStarts[0], TServerSettings()); // nothing stored: the defaults
    const QSettings settings = Stored();
    EXPECT_EQ(settings.value("server/host").toString(), "news.example");
    EXPECT_EQ(settings.value("server/port").toInt(), 8563);
    EXPECT_EQ(settings.value("server/security").toString(), "tls");
    EXPECT_EQ(settings.value("server/user").toString(), "reader");
    EXPECT_EQ(settings.value("server/ca-file").toString(), "/etc/news/ca.pem");
    EXPECT_TRUE(settings.value("server/remember-password").toBool());
    EXPECT_EQ(settings.value("server/compress").toString(), "off");

    // From here on the values can only come from the store, as the component that the dialog had
    // set up is gone.
    Restart();
    EXPECT_EQ(nntp().Host(), "news.example");
    EXPECT_EQ(nntp().Port(), 8563);
    EXPECT_EQ(nntp().Security(), TNNTPSecurity::secTLS);
    EXPECT_EQ(nntp().UserID(), "reader");
    EXPECT_EQ(nntp().TLSCAFile(), "/etc/news/ca.pem");
    EXPECT_EQ(nntp().Compress(), TCompressMode::cmOff);
    EXPECT_EQ(Form1->ServerLabel1->text(), "news.example:8563");
    // "Configure News Server" now opens the dialog, filled from the store.
    Click(Form1->BitBtn4);
    // The host query is for a program without a stored server. With one stored, the same button
    // must lead to the dialog, seen as a second entry in ServerStarts.
    EXPECT_TRUE(dialogs.Queries.empty());
    ASSERT_EQ(dialogs.ServerStarts.size(), 2u);
    EXPECT_EQ(dialogs.ServerStarts[1], chosen);
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
}

TEST_F(Server, TheCompressionChosenInTheDialogIsUsedByTheNextConnection)
{
    // On this machine "auto" never compresses: "on" asks for it all the same.
    Greet().Expect("COMPRESS DEFLATE").Send("503 compression not available\r\n").Expect("LIST").Send(kList);
    // The peer is started before the settings are made, because its port goes into them.
    peer.Start();
    TServerSettings chosen = Loopback(peer.Port());
    chosen.Compress = TCompressMode::cmOn;
    dialogs.ServerAnswers = {std::pair(chosen, QString())};
    Form1->Server1->trigger();
    EXPECT_EQ(Stored().value("server/compress").toString(), "on");
    EXPECT_EQ(nntp().Compress(), TCompressMode::cmOn);
    // The 503 is not an error for the user: the client goes on uncompressed on the same connection
    // and sends LIST, which the script expects next.
    Click(Form1->BitBtn6);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    // The dialog opens with it again.
    dialogs.ServerAnswers.clear();
    Form1->Server1->trigger();
    ASSERT_EQ(dialogs.ServerStarts.size(), 2u);
    EXPECT_EQ(dialogs.ServerStarts[1].Compress, TCompressMode::cmOn);
}

TEST_F(Server, AStoredServerIsUsedWithoutTheHostQueryAndTheQueryStoresItsAnswer)
{
    // Two connections are scripted: one for the click answered by the host query, and one after
    // AcceptNext for the click that follows the restart.
    Greet().Expect("LIST").Send(kList).AcceptNext().Send("200 again\r\n").Expect("LIST").Send(kList);
    peer.Start();
    // No server stored: the host query, as before; its answer is stored.
    nntp().SetPort(peer.Port());
    // The query asks for a host only, so the port has been set on the component beforehand.
    dialogs.QueryAnswers = {QStringLiteral("127.0.0.1")};
    Click(Form1->BitBtn6);
    ASSERT_EQ(dialogs.Queries.size(), 1u);
    EXPECT_EQ(dialogs.Queries[0].Caption, "News Hostname");
    EXPECT_EQ(Stored().value("server/host").toString(), "127.0.0.1");

    // The host and the peer's port are stored together here, so that the restarted program has the
    // full address. No second query answer is supplied, and the count of queries below must stay
    // at 1.
    StoreServer(Loopback(peer.Port()));
    Restart();
    Click(Form1->BitBtn6);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Queries.size(), 1u);
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Count(peer.Lines(), "LIST"), 2);
    EXPECT_EQ(Form1->ServerLabel1->text(), QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
}

TEST_F(Server, ChangingTheServerWhileConnectedQuitsAndTheNextCommandUsesTheNewOne)
{
    ScriptedPeer other;
    // ExpectClose after the 205 makes the script complete only when the client has really closed
    // its side, not merely sent QUIT.
    Greet().Expect("LIST").Send(kList).Expect("QUIT").Send("205 bye\r\n").ExpectClose();
    other.Send("200 other server\r\n").Expect("LIST").Send(kList);
    StartPeer();
    other.Start();
    Click(Form1->BitBtn6);
    ASSERT_TRUE(nntp().Connected());

    dialogs.ServerAnswers = {std::pair(Loopback(other.Port()), QString())};
    // Nothing but the dialog runs between this line and peer.Wait(), so the QUIT can only come
    // from the change of server and not from the next command.
    Form1->Server1->trigger();
    // The old connection is closed at once, not kept.
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_FALSE(nntp().Connected());
    EXPECT_EQ(Form1->ServerLabel1->text(), QStringLiteral("127.0.0.1:%1").arg(other.Port()));

    Click(Form1->BitBtn6);
    ASSERT_TRUE(other.Wait()) << other.ErrorText();
    // The new server gets LIST as its first and only command; nothing meant for the old connection
    // is carried over to it.
    EXPECT_EQ(other.Lines(), std::vector<std::string>{"LIST"});
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Stored().value("server/port").toInt(), other.Port());
}

// The login a server asks for with 480: user, then the password.
ScriptedPeer& Login(ScriptedPeer& p, const std::string& password)
{
    // LIST stands here twice because the client repeats the command that was refused with 480 once
    // the login has succeeded. The steps are appended to the script of p, so the caller adds the
    // greeting first, and the returned reference lets it go on with what follows the login.
    return p.Expect("LIST")
        .Send("480 authentication required\r\n")
        .Expect("AUTHINFO USER reader")
        .Send("381 password please\r\n")
        .Expect("AUTHINFO PASS " + password)
        .Send("281 welcome\r\n")
        .Expect("LIST")
        .Send(kList);
}

TEST_F(Server, WithoutTheKeyringThePasswordIsAskedOncePerRunAndNeverWritten)
{
    struct Case {
        const char* Name;
        bool KeyringAvailable;
        bool Remember;
    };
    // Two different reasons lead to the same prompt: the keyring can't be used although the user
    // wants it, or it could be used but the user does not want it.
    for (const Case& c : {Case{"no keyring, remember set", false, true}, Case{"keyring, not remembered", true, false}}) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer p;
        // Two connections: the password of the first login is used again.
        Login(p.Send("200 ready\r\n"), "pw-" + std::string(c.Name).substr(0, 2))
            .Expect("QUIT")
            .Send("205 bye\r\n")
            .AcceptNext()
            .Send("200 again\r\n");
        Login(p, "pw-" + std::string(c.Name).substr(0, 2));
        p.Start();
        // A fresh fake sets the counters back to zero and empties the passwords, so that the
        // checks on Writes and Passwords count this case alone.
        keyring = TFakeKeyring();
        keyring.Available = c.KeyringAvailable;
        TServerSettings s = Loopback(p.Port(), TNNTPSecurity::secNone, QStringLiteral("reader"));
        s.RememberPassword = c.Remember;
        StoreServer(s);
        // The restart loads the settings just stored and drops a password that the previous case
        // left in memory.
        Restart();
        dialogs.PasswordPrompts.clear();
        // Just one answer is supplied for two logins. The second login has to use the password
        // kept in memory.
        dialogs.PasswordAnswers = {QStringLiteral("pw-%1").arg(QString::fromLatin1(c.Name).left(2))};
        Click(Form1->BitBtn6);
        // Ends the first connection with the scripted QUIT, so the next click has to connect and
        // answer a 480 again.
        nntp().Disconnect();
        Click(Form1->BitBtn6);
        ASSERT_TRUE(p.Wait()) << p.ErrorText();
        EXPECT_EQ(dialogs.PasswordPrompts, QStringList{QStringLiteral("Password of reader on 127.0.0.1")});
        EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
        EXPECT_TRUE(keyring.Passwords.empty());
        // With "remember" set the program does try the keyring once, and the attempt fails because
        // it is unavailable. Without it the keyring must not be touched even though it would work.
        // In both cases Passwords stays empty.
        EXPECT_EQ(keyring.Writes, c.Remember ? 1 : 0);
        const QByteArray bytes = SettingsBytes();
        EXPECT_TRUE(bytes.contains("reader")) << bytes.toStdString(); // the right file
        EXPECT_FALSE(bytes.contains("pw-")) << bytes.toStdString();
    }
}

TEST_F(Server, ARememberedPasswordGoesToTheKeyringAndTheNextRunTakesItFromThere)
{
    ScriptedPeer p;
    // The first connection uses the password typed in the dialog, the second one the password read
    // back after the restart. Both logins must send the same text.
    Login(p.Send("200 ready\r\n"), "s3cret!").Expect("QUIT").Send("205 bye\r\n").AcceptNext().Send("200 next run\r\n");
    Login(p, "s3cret!");
    p.Start();
    TServerSettings s = Loopback(p.Port(), TNNTPSecurity::secNone, QStringLiteral("reader"));
    s.RememberPassword = true;
    dialogs.ServerAnswers = {std::pair(s, QStringLiteral("s3cret!"))};
    Form1->Server1->trigger();
    // The keyring entry is named user@host:port, so the same user on another host or port has an
    // entry of its own.
    const QString account = QStringLiteral("reader@127.0.0.1:%1").arg(p.Port());
    EXPECT_EQ(keyring.Passwords, (std::map<QString, QString>{{account, "s3cret!"}}));
    Click(Form1->BitBtn6);
    EXPECT_TRUE(dialogs.PasswordPrompts.isEmpty()); // typed in the dialog already

    // Disconnecting before the restart gives the script its QUIT; destroying the form is not
    // relied on for that.
    nntp().Disconnect();
    Restart();
    Click(Form1->BitBtn6);
    ASSERT_TRUE(p.Wait()) << p.ErrorText();
    EXPECT_TRUE(dialogs.PasswordPrompts.isEmpty());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    // Only the fake keyring can have supplied the second login: the restart cleared the memory,
    // and no prompt was shown.
    EXPECT_GE(keyring.Reads, 1);
    EXPECT_FALSE(SettingsBytes().contains("s3cret")) << SettingsBytes().toStdString();

    // "Remember password" turned off: the keyring forgets it.
    s.RememberPassword = false;
    // The empty password means that none was typed. Turning the option off is enough to remove the
    // entry, which still stood under the same account.
    dialogs.ServerAnswers = {std::pair(s, QString())};
    Form1->Server1->trigger();
    EXPECT_TRUE(keyring.Passwords.empty());
}

TEST(QtKeyring, WithNoKeyringServiceItGivesUpWithinItsTimeOutAndThenAtOnce)
{
    // main() points D-Bus at an address where nothing listens: this is a
    // desktop without any keyring service, as on CI.
    ASSERT_TRUE(qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("qxnews-no-bus"));
    // The first call may take up to its time-out of 1500 ms, and the limit of 2500 below leaves a
    // second for a slow machine. The two calls after the restart of the timer must take under 100
    // ms together, which leaves no room for another wait: the failure has to be remembered by the
    // object.
    TQtKeyring keyring(1500);
    QElapsedTimer t;
    t.start();
    QString password = QStringLiteral("untouched");
    EXPECT_EQ(keyring.ReadPassword(QStringLiteral("reader@127.0.0.1:119"), password), TKeyring::TResult::Unavailable);
    EXPECT_LT(t.elapsed(), 2500);
    // On failure the output argument keeps its value, so a caller must go by the result and not by
    // whether the string is empty.
    EXPECT_EQ(password, "untouched");
    t.restart();
    EXPECT_FALSE(keyring.WritePassword(QStringLiteral("reader@127.0.0.1:119"), QStringLiteral("x")));
    EXPECT_EQ(keyring.ReadPassword(QStringLiteral("reader@127.0.0.1:119"), password), TKeyring::TResult::Unavailable);
    EXPECT_LT(t.elapsed(), 100);
}

TEST(NewsUrl, ParsesTheSchemesHostPortUserAndGroup)
{
    struct Case {
        const char* Text;
        bool Ok;
        const char* Host;
        int Port;
        bool Tls;
        const char* User;
        const char* Group;
    };
    // An empty Host or a Port of 0 means that the URL does not say, and ServerForUrl fills the
    // gap. Scheme names are compared without regard to case, the brackets of an IPv6 address are
    // not part of the host, and an article number after the group, as in /misc.test/42, is
    // dropped.
    const Case cases[] = {
        {"news://news.example/misc.test", true, "news.example", 0, false, "", "misc.test"},
        {"nntp://reader@127.0.0.1:1119/misc.test/42", true, "127.0.0.1", 1119, false, "reader", "misc.test"},
        {"nntps://news.example/comp.lang.c", true, "news.example", 0, true, "", "comp.lang.c"},
        {"SNEWS://news.example:8563/", true, "news.example", 8563, true, "", ""},
        {"news:misc.test", true, "", 0, false, "", "misc.test"},
        {"news://[::1]:119/local.test", true, "::1", 119, false, "", "local.test"},
        {"news:1234@example.com", true, "", 0, false, "", ""}, // a Message-ID: no group
        {"nntp:misc.test", false, "", 0, false, "", ""},       // nntp names a server
        {"http://news.example/misc.test", false, "", 0, false, "", ""},
        {"misc.test", false, "", 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // A new object for each case, so that no field parsed from the previous URL can make a
        // check pass.
        TNewsUrl url;
        ASSERT_EQ(ParseNewsUrl(QString::fromLatin1(c.Text), url), c.Ok);
        // For a rejected text only the result counts; the fields of url are not checked then.
        if (!c.Ok)
            continue;
        EXPECT_EQ(url.Host, c.Host);
        EXPECT_EQ(url.Port, c.Port);
        EXPECT_EQ(url.Tls, c.Tls);
        EXPECT_EQ(url.User, c.User);
        EXPECT_EQ(url.Group, c.Group);
    }
}

TEST(NewsUrl, TheServerTakesWhatTheUrlLeavesOpenFromTheStoredOneOfTheSameHost)
{
    // Port 1563 is neither 119 nor 563, so the checks can tell a port taken from the store from a
    // default one.
    TServerSettings stored = Loopback(1563, TNNTPSecurity::secStartTLS, QStringLiteral("reader"));
    stored.CAFile = QStringLiteral("ca.pem");
    TNewsUrl url;
    ASSERT_TRUE(ParseNewsUrl(QStringLiteral("news://127.0.0.1/misc.test"), url));
    EXPECT_EQ(ServerForUrl(url, &stored), stored); // STARTTLS, port, user and CA kept
    ASSERT_TRUE(ParseNewsUrl(QStringLiteral("nntps://127.0.0.1/misc.test"), url));
    // The nntps scheme insists on TLS, which overrules the stored STARTTLS. The stored port
    // belongs to that other kind of connection, so 1563 gives way to 563, while user and CA file
    // still come from the store because the host is the same.
    TServerSettings tls = stored;
    tls.Security = TNNTPSecurity::secTLS;
    tls.Port = 563;
    EXPECT_EQ(ServerForUrl(url, &stored), tls);
    ASSERT_TRUE(ParseNewsUrl(QStringLiteral("snews://other.example/misc.test"), url));
    // For another host nothing is taken over, not even the user or the CA file: the result equals
    // the one with no stored server at all, as the call with nullptr shows.
    TServerSettings other;
    other.Host = QStringLiteral("other.example");
    other.Security = TNNTPSecurity::secTLS;
    other.Port = 563;
    EXPECT_EQ(ServerForUrl(url, &stored), other);
    EXPECT_EQ(ServerForUrl(url, nullptr), other);
}

TEST_F(Server, ANewsUrlOpensItsServerAndGroupWithoutStoringThem)
{
    // The 211 reply gives count 1, first 7 and last 7, from which the client forms the range XOVER
    // 7-7 and then fetches 7 as the newest article.
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 1 7 7 misc.test\r\n")
        .Expect("XOVER 7-7")
        .Send("224 overview follows\r\n" + OverviewLine(7, "Seven") + "\r\n.\r\n")
        .Expect("ARTICLE 7")
        .Send("220 7 <a7@test> article\r\n" + Article(7, "Body of 7"));
    peer.Start();
    TNewsUrl url;
    ASSERT_TRUE(ParseNewsUrl(QStringLiteral("news://127.0.0.1:%1/misc.test").arg(peer.Port()), url));
    RunHandler([&] { Form1->OpenNewsUrl(url); });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(dialogs.Queries.empty());
    EXPECT_EQ(Form1->Edit1->text(), "misc.test");
    EXPECT_EQ(Column(1), std::vector<std::string>{"Seven"});
    // A server opened by URL is for this run only; a store that had no server before must still
    // have none.
    EXPECT_FALSE(Stored().contains("server/host"));
}

TestPki& Pki()
{
    // Built at the first call and shared by the tests after it, so they all sign with one CA.
    // ServerContext makes a new certificate at each call, even for the same name.
    static TestPki pki;
    return pki;
}

// The SHA-256 of the context's certificate, lowercase hex, and as the
// question shows it (upper case, ':' between the bytes).
std::pair<std::string, QString> Fingerprint(SSL_CTX* ctx)
{
    // EVP_MAX_MD_SIZE fits any digest of OpenSSL; len then says how many bytes were written, 32
    // for SHA-256. The certificate is only borrowed from the context (get0) and must not be freed
    // here.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(SSL_CTX_get0_certificate(ctx), EVP_sha256(), md, &len) != 1)
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(md), static_cast<int>(len));
    // Bytes 0a ff would give "0aff" for the comparison with the stored pin and "0A:FF" for the
    // search in the question. If the digest fails both are empty, which the check for 64 hex
    // digits in the test catches.
    return {bytes.toHex().toStdString(), QString::fromLatin1(bytes.toHex(':').toUpper())};
}

TEST_F(Server, ATrustedCertificateIsPinnedForTheNextRunsAndNoOtherCertificatePasses)
{
    // The certificate is signed by the CA given, but for another name.
    Greet().Expect("LIST").Send(kList).AcceptNext().Send("200 test server ready\r\n").Expect("LIST").Send(kList);
    peer.Start();
    SSL_CTX* ctx = Pki().ServerContext("DNS:other.example");
    const auto [hex, shown] = Fingerprint(ctx);
    ASSERT_EQ(hex.size(), 64u);
    // The client talks TLS to the relay, which passes the plain text on to the scripted peer. Only
    // handshakes that succeed reach the script, hence its two connections for what are four
    // attempts in all.
    TlsRelay wrongName(ctx, peer.Port());
    wrongName.Start();
    TServerSettings s = Loopback(wrongName.Port(), TNNTPSecurity::secTLS);
    s.CAFile = QString::fromStdString(Pki().CAFile());
    StoreServer(s);
    Restart();

    // Not trusted: the command fails with the reason, nothing connects or
    // is stored.
    Click(Form1->BitBtn6);
    // YesNoAnswers is empty at this point, and the question then counts as answered with no.
    // Questions and Errors are never cleared in this test, so the sizes checked further down are
    // totals.
    ASSERT_EQ(dialogs.Questions.size(), 1);
    EXPECT_TRUE(dialogs.Questions[0].contains("Certificate verify failed: ")) << dialogs.Questions[0].toStdString();
    EXPECT_TRUE(dialogs.Questions[0].contains("Trust this certificate?"));
    EXPECT_TRUE(dialogs.Questions[0].contains(shown)) << dialogs.Questions[0].toStdString();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("Certificate verify failed: ")) << dialogs.Errors[0].toStdString();
    EXPECT_FALSE(nntp().Connected());
    // isVisibleTo asks whether the label would show if Panel12 did, so the check also works while
    // the main window itself is not on the screen.
    EXPECT_FALSE(Form1->LockLabel1->isVisibleTo(Form1->Panel12));
    EXPECT_FALSE(Stored().contains("server/pinned-sha256"));

    // Trusted: connected over TLS with the certificate verified but for the
    // pin, and the pin stored.
    dialogs.YesNoAnswers = {true};
    // This click makes two attempts: the first fails verification and brings up the question, and
    // after the yes a second one passes with the pin. The error total stays at 1, from the click
    // before.
    Click(Form1->BitBtn6);
    EXPECT_EQ(dialogs.Questions.size(), 2);
    EXPECT_EQ(dialogs.Errors.size(), 1) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(nntp().TLSActive());
    // Trusting the certificate must not switch verification off; the pin is an exception for this
    // one certificate.
    EXPECT_TRUE(nntp().TLSVerify());
    EXPECT_TRUE(Form1->LockLabel1->isVisibleTo(Form1->Panel12));
    EXPECT_TRUE(Form1->Panel12->toolTip().contains("certificate pinned")) << Form1->Panel12->toolTip().toStdString();
    EXPECT_EQ(Stored().value("server/pinned-sha256").toString().toStdString(), hex);

    // The next run connects to it without a question.
    Restart();
    Click(Form1->BitBtn6);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Questions.size(), 2);
    EXPECT_EQ(dialogs.Errors.size(), 1) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(nntp().TLSCertificatePinned());
    EXPECT_EQ(wrongName.FailedHandshakes(), 2); // the two clicks before the pin
    // One success after the yes and one in the next run, which connects at the first attempt.
    EXPECT_EQ(wrongName.Handshakes(), 2);

    // Another certificate of the same server still fails (the port is
    // written behind the program's back, so that the pin stays).
    ScriptedPeer other;
    other.Send("200 test server ready\r\n").Silent();
    other.Start();
    SSL_CTX* otherCtx = Pki().ServerContext("DNS:other.example");
    const QString otherShown = Fingerprint(otherCtx).second;
    // The new certificate has the same name and the same CA as the pinned one. Only the
    // fingerprint tells them apart, so the rest of the test means something only if it differs.
    ASSERT_NE(otherShown, shown);
    TlsRelay impostor(otherCtx, other.Port());
    impostor.Start();
    {
        // The block ends the QSettings object after its sync, before Restart reads the port. Going
        // through the dialog instead would remove the pin, as the end of this test shows.
        QSettings settings = Stored();
        settings.setValue("server/port", impostor.Port());
        settings.sync();
    }
    Restart();
    Click(Form1->BitBtn6);
    // The single yes was used up by the earlier click, so this question is refused again. The
    // refusal leaves the old pin in place, as the check of the stored value below confirms.
    ASSERT_EQ(dialogs.Questions.size(), 3);
    EXPECT_TRUE(dialogs.Questions[2].contains(otherShown)) << dialogs.Questions[2].toStdString();
    ASSERT_EQ(dialogs.Errors.size(), 2);
    EXPECT_TRUE(dialogs.Errors[1].startsWith("Certificate verify failed: ")) << dialogs.Errors[1].toStdString();
    EXPECT_FALSE(nntp().Connected());
    EXPECT_EQ(Stored().value("server/pinned-sha256").toString().toStdString(), hex);

    // Another server chosen in the dialog: the pin goes.
    TServerSettings moved = Loopback(9, TNNTPSecurity::secTLS);
    dialogs.ServerAnswers = {std::pair(moved, QString())};
    Form1->Server1->trigger();
    EXPECT_FALSE(Stored().contains("server/pinned-sha256"));
    EXPECT_EQ(nntp().TLSPinnedSHA256(), "");
}

TEST_F(Server, AVerifiedTlsConnectionShowsTheLockWithoutAQuestion)
{
    Greet().Expect("LIST").Send(kList).Expect("QUIT").Send("205 bye\r\n");
    peer.Start();
    // The certificate names the very address the client connects to, and its CA is given in the
    // settings, so verification passes without a pin.
    TlsRelay relay(Pki().ServerContext("IP:127.0.0.1"), peer.Port());
    relay.Start();
    TServerSettings s = Loopback(relay.Port(), TNNTPSecurity::secTLS);
    s.CAFile = QString::fromStdString(Pki().CAFile());
    dialogs.ServerAnswers = {std::pair(s, QString())};
    Form1->Server1->trigger();
    // TLS chosen in the settings is not enough for the lock; it needs a connection that is up.
    EXPECT_FALSE(Form1->LockLabel1->isVisibleTo(Form1->Panel12));
    Click(Form1->BitBtn6);
    EXPECT_TRUE(dialogs.Questions.isEmpty());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(Form1->LockLabel1->isVisibleTo(Form1->Panel12));
    EXPECT_TRUE(Form1->Panel12->toolTip().contains("secured with TLS")) << Form1->Panel12->toolTip().toStdString();
    // The lock goes with the connection (at the latest with the status
    // row's next refresh).
    nntp().Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    Form1->UpdateServerStatus();
    EXPECT_FALSE(Form1->LockLabel1->isVisibleTo(Form1->Panel12));
}

TEST(ServerDialog, ShowsTheSettingsAndThePortFollowsTheSecurityWhileAtItsDefault)
{
    TServerDialog dialog;
    QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled()); // no host yet
    TServerSettings s = Loopback(119, TNNTPSecurity::secNone, QStringLiteral("reader"));
    s.CAFile = QStringLiteral("ca.pem");
    s.RememberPassword = true;
    dialog.SetServer(s);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.Server(), s);
    // The password is not part of TServerSettings, so loading a server can't fill the field, and a
    // stored one is not shown.
    EXPECT_TRUE(dialog.PasswordEdit->text().isEmpty());
    EXPECT_EQ(dialog.PasswordEdit->echoMode(), QLineEdit::Password);

    // 119 is the default for the security chosen so far, so it is replaced by the default of the
    // new one, 563. STARTTLS begins as a plain connection and therefore goes back to 119. The
    // typed 1119 is no default and is left alone.
    dialog.SecurityBox->setCurrentIndex(1); // TLS
    EXPECT_EQ(dialog.Server().Security, TNNTPSecurity::secTLS);
    EXPECT_EQ(dialog.PortBox->value(), 563);
    dialog.SecurityBox->setCurrentIndex(2); // STARTTLS: the plain port
    EXPECT_EQ(dialog.Server().Security, TNNTPSecurity::secStartTLS);
    EXPECT_EQ(dialog.PortBox->value(), 119);
    dialog.PortBox->setValue(1119); // typed: it stays
    dialog.SecurityBox->setCurrentIndex(1);
    EXPECT_EQ(dialog.PortBox->value(), 1119);

    // Loaded with TLS on a port of its own: the load moves nothing.
    dialog.SetServer(Loopback(8563, TNNTPSecurity::secTLS));
    EXPECT_EQ(dialog.PortBox->value(), 8563);
    dialog.HostEdit->clear();
    EXPECT_FALSE(ok->isEnabled());

    // Compression: auto unless chosen; each choice comes back.
    EXPECT_EQ(dialog.CompressBox->currentText(), "Auto");
    // The box starts at Auto, and each mode in this order differs from the one before, so
    // SetServer has to change the box every time. The loop ends on Auto, which makes the choice of
    // index 2 after it a real change too.
    for (const TCompressMode mode : {TCompressMode::cmOn, TCompressMode::cmOff, TCompressMode::cmAuto}) {
        TServerSettings c = Loopback(119);
        c.Compress = mode;
        dialog.SetServer(c);
        EXPECT_EQ(dialog.Server().Compress, mode);
    }
    dialog.CompressBox->setCurrentIndex(2);
    EXPECT_EQ(dialog.Server().Compress, TCompressMode::cmOff);
}

TEST(ServerDialog, TheQtFormReturnsTheFieldsAndThePasswordTyped)
{
    TQtDialogs qt;
    TServerSettings server = Loopback(119);
    QString password;
    bool checked = false;
    // EditServer runs the dialog modally and does not return until it is closed, so the input is
    // queued first and carried out by the dialog's own event loop.
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = dynamic_cast<TServerDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->HostEdit->text(), "127.0.0.1");
        dialog->SecurityBox->setCurrentIndex(1);
        QTest::keyClicks(dialog->UserEdit, QStringLiteral("reader"));
        QTest::keyClicks(dialog->PasswordEdit, QStringLiteral("typed pw"));
        dialog->RememberBox->setChecked(true);
        // An ASSERT in the lambda leaves only the lambda, so this flag tells the test that the
        // steps above were reached. It is set before the Return key, which accepts the dialog.
        checked = true;
        QTest::keyClick(dialog->HostEdit, Qt::Key_Return);
    });
    ASSERT_TRUE(qt.EditServer(server, password));
    EXPECT_TRUE(checked);
    // The port is 563 although 119 was passed in and no port was typed: choosing TLS moved it from
    // one default to the other.
    TServerSettings expected = Loopback(563, TNNTPSecurity::secTLS, QStringLiteral("reader"));
    expected.RememberPassword = true;
    EXPECT_EQ(server, expected);
    EXPECT_EQ(password, "typed pw");
}

} // namespace
