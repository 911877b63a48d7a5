// TWirecore's TLS against the real server: implicit TLS on NEWS_TLS_PORT
// verified with the instance's CA, STARTTLS on NEWS_PORT, and the port whose
// certificate names another host.
#include "newsserver.h"

#include <qxnntp/platform/pump.h>
#include <qxnntp/socket/wirecore.h>

#include <cstdio>
#include <memory>
#include <sstream>

using namespace qx;

namespace {

// Tests the TLS of the socket class directly, speaking NNTP line by line without the news
// component. The ports and the CA file come from the environment or, failing that, from the server
// script, and SetUp hands the host and CA file to the socket W. Each test then chooses port and
// TLS mode, connects and reads the greeting itself before Converse runs a short session and
// disconnects. Status messages are collected in Statuses, where a test can look for the
// verification result.
struct TlsServer {
    int32_t Port = 0;
    int32_t OtherPort = 0;
    std::string CAFile;
};

// The TLS settings as scripts/news-server env prints them; asked of the
// script itself when the environment lacks them.
TlsServer TlsFromEnvironment(const NewsServer& s)
{
    TlsServer t;
    t.Port = std::atoi(NewsServer::Env("NEWS_TLS_PORT").c_str());
    t.OtherPort = std::atoi(NewsServer::Env("NEWS_TLS_OTHER_PORT").c_str());
    t.CAFile = NewsServer::Env("NEWS_CA_FILE");
    // OtherPort is not required here; it may return as 0, and the test that needs it checks for
    // that.
    if (t.Port != 0 && !t.CAFile.empty())
        return t;
    const std::string cmd = "NEWS_PORT=" + std::to_string(s.Port) + " NEWS_AUTH_PORT=" + std::to_string(s.AuthPort) +
                            " " + QX_NEWS_SERVER_SCRIPT + " env";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            const auto eq = l.find('=');
            if (eq == std::string::npos)
                continue;
            // Splits at the first "=", so a value may contain more of them. Only settings still
            // unset are filled in, which lets the environment win over the script.
            const std::string k = l.substr(0, eq), v = l.substr(eq + 1);
            if (k == "NEWS_TLS_PORT" && t.Port == 0)
                t.Port = std::atoi(v.c_str());
            else if (k == "NEWS_TLS_OTHER_PORT" && t.OtherPort == 0)
                t.OtherPort = std::atoi(v.c_str());
            else if (k == "NEWS_CA_FILE" && t.CAFile.empty())
                t.CAFile = v;
        }
        pclose(p);
    }
    return t;
}

class IntegrationTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(Server);
        Tls = TlsFromEnvironment(Server);
        ASSERT_NE(Tls.Port, 0) << "scripts/news-server env names no NEWS_TLS_PORT";
        W->SetTimeOut(10000);
        W->SetHost(Server.Host);
        W->SetTLSCAFile(Tls.CAFile);
        W->OnStatus = [this](TComponent*, const std::string& s) { Statuses.push_back(s); };
    }

    // GROUP and a short XOVER over the connection, then QUIT.
    void Converse()
    {
        // The greeting must have been read already, or it would be taken for this reply. The
        // numbers are the article count, then the lowest and highest number.
        EXPECT_EQ(W->Transaction("GROUP local.test"), "211 5 1 5 local.test\r\n");
        EXPECT_EQ(W->Transaction("XOVER 1-5").substr(0, 4), "224 ");
        int lines = 0;
        // Transaction returns just the status line, so the overview has to be read up to the lone
        // dot before QUIT can get its own reply. An empty result also ends the loop, and the count
        // then fails.
        for (std::string l = W->ReadLn(); l != ".\r\n" && !l.empty(); l = W->ReadLn())
            ++lines;
        EXPECT_EQ(lines, 5);
        EXPECT_EQ(W->Transaction("QUIT"), "205 Bye!\r\n");
        W->Disconnect();
    }

    NewsServer Server;
    TlsServer Tls;
    std::vector<std::string> Statuses;
    // Declared after Statuses and so destroyed before it: the OnStatus handler, which captures
    // this fixture, never outlives the list it appends to.
    std::unique_ptr<TWirecore> W = std::make_unique<TWirecore>(nullptr);
};

} // namespace

TEST_F(IntegrationTls, ImplicitTLSWithTheInstancesCAIsVerified)
{
    W->SetPort(Tls.Port);
    W->SetTLSMode(TTLSMode::tlsImplicit);
    // Raised only around Connect, to receive the status message looked for below.
    W->SetReportLevel(8);
    W->Connect();
    ASSERT_TRUE(W->TLSActive());
    EXPECT_EQ(W->TLSProtocol(), "TLSv1.3");
    EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), "TLS TLSv1.3 established, certificate of 127.0.0.1 verified"),
              Statuses.end());
    W->SetReportLevel(1);
    EXPECT_EQ(W->ReadLn().substr(0, 4), "200 ");
    Converse();
}

TEST_F(IntegrationTls, StartTLSOnTheOpenPort)
{
    W->SetPort(Server.Port);
    W->Connect();
    // The TLS mode is left alone, so the greeting and the STARTTLS reply arrive in plain text.
    // Both must be read before the handshake starts; no second greeting follows it, and Converse
    // can begin at once.
    EXPECT_EQ(W->ReadLn().substr(0, 4), "200 ");
    EXPECT_EQ(W->Transaction("STARTTLS"), "382 Begin TLS negotiation now\r\n");
    W->StartTLS();
    ASSERT_TRUE(W->TLSActive());
    Converse();
}

TEST_F(IntegrationTls, TheOtherHostsCertificateFailsUnlessNamedOrUnverified)
{
    ASSERT_NE(Tls.OtherPort, 0);
    W->SetPort(Tls.OtherPort);
    W->SetTLSMode(TTLSMode::tlsImplicit);
    // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        try { W->Connect(); } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), "Certificate verify failed: IP address mismatch");
            throw;
        },
        ESockError);
    EXPECT_FALSE(W->Connected());

    // The name it carries passes; so does any name without verification.
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify);
        // The second pass clears the name again, so its success is owed to the verification being
        // off and not to a matching name. Converse disconnects at the end of each pass, which
        // frees W for the next Connect.
        W->SetTLSServerName(verify ? "other.invalid" : "");
        W->SetTLSVerify(verify);
        W->Connect();
        ASSERT_TRUE(W->TLSActive());
        EXPECT_EQ(W->ReadLn().substr(0, 4), "200 ");
        Converse();
    }
}
