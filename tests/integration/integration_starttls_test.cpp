// TQXNNTP's Security and qxnntp's TLS options against the real server:
// STARTTLS on NEWS_PORT and on the login port, implicit TLS on
// NEWS_TLS_PORT, and the failures of an unknown CA and of a certificate for
// another host (NEWS_TLS_OTHER_PORT).
#include "newsserver.h"

#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/pump.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;

namespace {

// The TLS settings of scripts/news-server env, from the environment or the
// script itself.
std::string TlsSetting(const NewsServer& s, const std::string& Key)
{
    std::string v = NewsServer::Env(Key.c_str());
    if (!v.empty())
        return v;
    const std::string cmd = "NEWS_PORT=" + std::to_string(s.Port) + " NEWS_AUTH_PORT=" + std::to_string(s.AuthPort) +
                            " " + QX_NEWS_SERVER_SCRIPT + " env";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            if (l.rfind(Key + "=", 0) == 0)
                v = l.substr(Key.size() + 1);
        }
        pclose(p);
    }
    return v;
}

std::string FileText(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// qxnntp with Args (each quoted for the shell), stdout and stderr apart.
TRun Qxnntp(const std::vector<std::string>& Args)
{
    char dir[] = "/tmp/qx-starttls-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string cmd = std::string("'") + QXNNTP_BINARY + "'";
    for (const auto& a : Args)
        cmd += " '" + a + "'";
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    cmd = "HOME='" + std::string(dir) + "' NNTPSERVER= timeout 30 " + cmd + " >'" + out + "' 2>'" + err + "' </dev/null";
    const int rc = std::system(cmd.c_str());
    TRun r;
    r.Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.Out = FileText(out);
    r.Err = FileText(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
    return r;
}

} // namespace

class IntegrationStartTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(Server);
        TlsPort = std::atoi(TlsSetting(Server, "NEWS_TLS_PORT").c_str());
        OtherPort = std::atoi(TlsSetting(Server, "NEWS_TLS_OTHER_PORT").c_str());
        CAFile = TlsSetting(Server, "NEWS_CA_FILE");
        ASSERT_NE(TlsPort, 0) << "scripts/news-server env names no NEWS_TLS_PORT";
        N.SetHost(Server.Host);
        N.SetTimeOut(10000);
        N.SetTLSCAFile(CAFile);
    }

    // GROUP local.test and its overview over the connection, then QUIT.
    void ReadLocalTest()
    {
        N.SelectGroup("local.test");
        EXPECT_EQ(N.CurrentGroupLo(), 1);
        EXPECT_EQ(N.CurrentGroupHi(), 5);
        N.RetrieveHeaders();
        EXPECT_EQ(N.HeaderNumber().Count(), 5);
        N.Disconnect();
    }

    std::string ConnectFailure()
    {
        try {
            N.Connect();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    NewsServer Server;
    int32_t TlsPort = 0, OtherPort = 0;
    std::string CAFile;
    TQXNNTP N{nullptr};
};

TEST_F(IntegrationStartTls, StartTLSOnTheOpenPort)
{
    N.SetPort(Server.Port);
    N.SetSecurity(TNNTPSecurity::secStartTLS);
    N.Connect();
    ASSERT_TRUE(N.Connected());
    EXPECT_TRUE(N.TLSActive());
    EXPECT_EQ(N.TLSProtocol(), "TLSv1.3");
    // The list asked for again over TLS: INN offers STARTTLS no more.
    EXPECT_TRUE(N.HasCapability("READER"));
    EXPECT_FALSE(N.HasCapability("STARTTLS"));
    ReadLocalTest();
}

TEST_F(IntegrationStartTls, ImplicitTLSOnTheTLSPort)
{
    N.SetPort(TlsPort);
    N.SetSecurity(TNNTPSecurity::secTLS);
    N.Connect();
    ASSERT_TRUE(N.Connected());
    EXPECT_TRUE(N.TLSActive());
    ReadLocalTest();
}

TEST_F(IntegrationStartTls, LoginOverStartTLSOnTheLoginPort)
{
    N.SetPort(Server.AuthPort);
    N.SetSecurity(TNNTPSecurity::secStartTLS);
    N.SetUserID(Server.User);
    N.SetPassword(Server.Password);
    N.Connect();
    ASSERT_TRUE(N.TLSActive());
    ReadLocalTest();
}

TEST_F(IntegrationStartTls, AnUnknownCAOrAnotherHostsCertificateFails)
{
    // The system's trust store does not know the instance's CA.
    N.SetTLSCAFile("");
    N.SetPort(Server.Port);
    N.SetSecurity(TNNTPSecurity::secStartTLS);
    EXPECT_EQ(ConnectFailure().rfind("STARTTLS failed: Certificate verify failed: ", 0), 0u);
    EXPECT_FALSE(N.Connected());
    N.SetSecurity(TNNTPSecurity::secTLS);
    N.SetPort(TlsPort);
    EXPECT_EQ(ConnectFailure().rfind("Certificate verify failed: ", 0), 0u);

    N.SetTLSCAFile(CAFile);
    N.SetPort(OtherPort);
    EXPECT_EQ(ConnectFailure(), "Certificate verify failed: IP address mismatch");
    EXPECT_FALSE(N.Connected());
}

TEST_F(IntegrationStartTls, QxnntpOverTLS)
{
    const std::string host = Server.Host;
    // --tls with -p, and the nntps:// form with its port.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--tls", "-H", host, "-p", std::to_string(TlsPort), "--ca-file", CAFile, "list"},
          {"-H", "nntps://" + host + ":" + std::to_string(TlsPort), "--ca-file", CAFile, "list"},
          {"--starttls", "-H", host + ":" + std::to_string(Server.Port), "--ca-file", CAFile, "list"}}) {
        SCOPED_TRACE(args[1]);
        const TRun r = Qxnntp(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find("local.test "), std::string::npos);
        EXPECT_EQ(r.Err, "");
    }
    // The login from the password file, over STARTTLS on the login port.
    char pw[] = "/tmp/qx-starttls-pw-XXXXXX";
    const int fd = mkstemp(pw);
    ASSERT_GE(fd, 0);
    const std::string line = Server.Password + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    TRun r = Qxnntp({"--starttls", "-H", host, "-p", std::to_string(Server.AuthPort), "--ca-file", CAFile, "-u",
                     Server.User, "--password-file", pw, "group", "local.test"});
    std::remove(pw);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "local.test 1 5\n");

    // Another host's certificate: refused with the reason, or taken with
    // --no-verify and its warning.
    r = Qxnntp({"--tls", "-H", host, "-p", std::to_string(OtherPort), "--ca-file", CAFile, "group", "local.test"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "Certificate verify failed: IP address mismatch\n");
    r = Qxnntp({"--tls", "-H", host, "-p", std::to_string(OtherPort), "--no-verify", "group", "local.test"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "local.test 1 5\n");
    EXPECT_EQ(r.Err, "qxnntp: warning: the server's certificate is not checked\n");
}
