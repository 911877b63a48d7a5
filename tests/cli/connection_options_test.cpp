// The server forms of --host and NNTPSERVER, the .netrc reader, and how
// qxnntp puts them, --tls, --starttls and -p together.
#include "clifixture.h"
#include "netrc.h"
#include "scriptedpeer.h"
#include "serveraddress.h"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Port 0 stands for a text that names no port. For refused texts only Text and the empty Host
// count.
struct TAddressCase {
    std::string Text;
    std::string Host; // empty: refused
    int32_t Port;
    bool TLS;
};

} // namespace

TEST(ServerAddress, FormsOfTheHost)
{
    const TAddressCase cases[] = {
        {"news.example.test", "news.example.test", 0, false},
        {"news.example.test:8119", "news.example.test", 8119, false},
        {"127.0.0.1:1", "127.0.0.1", 1, false},
        {"[::1]:563", "::1", 563, false},
        {"[::1]", "::1", 0, false},
        {"::1", "::1", 0, false},
        {"fe80::1:2", "fe80::1:2", 0, false},
        {"news://h", "h", 0, false},
        {"news://h:120/", "h", 120, false},
        {"NNTP://h:65535", "h", 65535, false},
        {"nntps://h", "h", 0, true},
        {"snews://[::1]:10563", "::1", 10563, true},
        {"nntps://h:9563/", "h", 9563, true},
        // Refused.
        {"", "", 0, false},
        {"h:", "", 0, false},
        {"h:0", "", 0, false},
        {"h:65536", "", 0, false},
        {"h:12x", "", 0, false},
        {"h:-5", "", 0, false},
        {"[::1", "", 0, false},
        {"[::1]563", "", 0, false},
        {"[]:119", "", 0, false},
        {"http://h", "", 0, false},
        {"news://", "", 0, false},
        {"news://h/misc.test", "", 0, false},
        {"two words", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Host.empty()) {
            try {
                // ADD_FAILURE records the failure without throwing, so a text wrongly taken
                // doesn't end up in the catch below. An exception of another type isn't caught
                // here and fails the test.
                ParseServerAddress(c.Text);
                ADD_FAILURE() << "taken";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "not a server address: " + c.Text);
            }
            continue;
        }
        const TServerAddress a = ParseServerAddress(c.Text);
        EXPECT_EQ(a.Host, c.Host);
        EXPECT_EQ(a.Port, c.Port);
        EXPECT_EQ(a.TLS, c.TLS);
    }
}

TEST(Netrc, EntryForTheHostElseTheDefault)
{
    // The macro runs up to the empty line, so the machine entry inside it must not count even
    // though it comes first. The real entry differs from the host asked for in case, spreads over
    // several lines and has a quoted password with a space; the line starting with # must not
    // upset the entries around it.
    const std::string text = "machine other login o password op\n"
                             "# not a comment in .netrc, an unknown word\n"
                             "macdef init\ncd /pub\nmachine news.example.test login bad password bad\n\n"
                             "machine News.Example.Test\n  login ann\n  password \"two words\"\n  account x\n"
                             "machine nopw login bob\n"
                             "default login anon password guest\n";
    struct Case {
        std::string Host;
        bool Found;
        std::string Login, Password;
    };
    // "nopw" is found with an empty password: an entry without one must not borrow it from the
    // default entry that follows.
    const Case cases[] = {
        {"news.example.test", true, "ann", "two words"}, // not the one inside the macro
        {"other", true, "o", "op"},
        {"nopw", true, "bob", ""},
        {"unknown.test", true, "anon", "guest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        const TNetrcEntry e = FindNetrcEntry(text, c.Host);
        EXPECT_EQ(e.Found, c.Found);
        EXPECT_EQ(e.Login, c.Login);
        EXPECT_EQ(e.Password, c.Password);
    }
    // With neither a matching machine nor a default entry, nothing is found.
    EXPECT_FALSE(FindNetrcEntry("machine a login x password y", "b").Found);
    EXPECT_FALSE(FindNetrcEntry("", "b").Found);
}

TEST_F(CliTest, NetrcThatOthersMayReadIsNotUsed)
{
    const auto path = WriteFile(".netrc", "machine h login ann password pw\n");
    std::string warning;
    // Group and others, group alone, others alone: either read permission is enough for a refusal.
    for (const mode_t mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        ::chmod(path.c_str(), mode);
        // The same warning string goes into each call, so it still holds the previous text when
        // the next one starts.
        const TNetrcEntry e = ReadNetrc(path.string(), "h", warning);
        EXPECT_FALSE(e.Found);
        EXPECT_EQ(warning, path.string() + " may be read by group or others: not used (chmod 600 it)");
    }
    ::chmod(path.c_str(), 0600);
    // warning comes in with the message of the last refused mode. The check for an empty string
    // below therefore shows that ReadNetrc clears it.
    const TNetrcEntry e = ReadNetrc(path.string(), "h", warning);
    EXPECT_TRUE(e.Found);
    EXPECT_EQ(e.Password, "pw");
    EXPECT_EQ(warning, "");
    // A missing file is no reason for a warning, unlike one with the wrong mode.
    EXPECT_FALSE(ReadNetrc((Scratch / "none").string(), "h", warning).Found);
    EXPECT_EQ(warning, "");
}

// qxnntp as a whole against a scripted server: the host forms reach the
// connection, the .netrc gives the login unless -u names another user or
// the file is readable by others.
class CliConnectionTest : public CliTest {
protected:
    // HOME points to the scratch folder, so a .netrc made with WriteFile is the one in the home
    // folder and that of the person running the tests stays out of it. NNTPSERVER is removed so
    // that Host alone names the server.
    TCliResult Run(std::vector<std::string> Args, const std::string& Host, std::vector<std::pair<std::string, std::string>> Env = {})
    {
        TCliCall call;
        call.Args = {"-H", Host, "-t", "3000"};
        call.Args.insert(call.Args.end(), Args.begin(), Args.end());
        call.UnsetEnv = {"NNTPSERVER"};
        call.SetEnv = {{"HOME", Scratch.string()}};
        call.SetEnv.insert(call.SetEnv.end(), Env.begin(), Env.end());
        return RunCli(call);
    }
};

TEST_F(CliConnectionTest, GroupPrintsNumbersPastThirtyTwoBits)
{
    ScriptedPeer peer;
    // Both article numbers are above 2147483647, the largest signed 32-bit value. The reply gives
    // count, first and last; the output has the group with first and last, without the count 5.
    peer.Send("200 ready\r\n").Expect("GROUP big.group").Send("211 5 3000000000 3000000004 big.group\r\n")
        .Expect("QUIT").Send("205 bye\r\n");
    peer.Start();
    TCliResult r = Run({"group", "big.group"}, "news://127.0.0.1:" + std::to_string(peer.Port()));
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "big.group 3000000000 3000000004\n");
    // True only if the client kept to the script, including the QUIT at the end.
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliConnectionTest, AGroupReplyWhoseNumbersDoNotParseFails)
{
    ScriptedPeer peer;
    // "abc" stands where the first article number belongs. The script ends with this reply, and
    // the test doesn't look at what the client sends after it.
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 5 abc 7 g\r\n");
    peer.Start();
    // Brackets are also accepted around an IPv4 address.
    TCliResult r = Run({"group", "g"}, "[127.0.0.1]:" + std::to_string(peer.Port()));
    QX_TRACE(r);
    EXPECT_EQ(ExpectOneLineFailure(r), "Invalid reply: 211 5 abc 7 g");
}

TEST_F(CliConnectionTest, NetrcGivesTheLogin)
{
    struct Case {
        const char* What;
        std::string Netrc;
        mode_t Mode;
        std::vector<std::string> Args;
        // Its size steers the scripted server as well as the expected result: none means the login
        // is never tried, one means the user name is enough, two means the password is asked for.
        std::vector<std::string> Login; // the lines the server sees before GROUP
        std::string Warning;            // on stderr
    };
    const Case cases[] = {
        {"machine", "machine 127.0.0.1 login ann password pw\ndefault login anon password guest\n", 0600, {},
         {"AUTHINFO USER ann", "AUTHINFO PASS pw"}, ""},
        {"default", "machine other login x password y\ndefault login anon password guest\n", 0600, {},
         {"AUTHINFO USER anon", "AUTHINFO PASS guest"}, ""},
        {"-u wins, the password is another user's", "machine 127.0.0.1 login ann password pw\n", 0600,
         {"-u", "bob"}, {"AUTHINFO USER bob"}, ""},
        {"-u names the same user", "machine 127.0.0.1 login ann password pw\n", 0600, {"-u", "ann"},
         {"AUTHINFO USER ann", "AUTHINFO PASS pw"}, ""},
        {"readable by others", "machine 127.0.0.1 login ann password pw\n", 0644, {}, {},
         "may be read by group or others: not used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto netrc = WriteFile(".netrc", c.Netrc);
        ::chmod(netrc.c_str(), c.Mode);
        ScriptedPeer peer;
        // The server asks for a login only once GROUP has been sent, so a client that can log in
        // has to send GROUP a second time.
        peer.Send("200 ready\r\n").Expect("GROUP g").Send("480 Authentication required\r\n");
        if (!c.Login.empty()) {
            peer.Expect(c.Login[0]);
            // 381 asks for the password, 281 accepts the login. For "-u bob" the 281 follows the
            // user name directly, as the .netrc password belongs to ann and must not be sent.
            if (c.Login.size() > 1)
                peer.Send("381 more\r\n").Expect(c.Login[1]);
            peer.Send("281 ok\r\n").Expect("GROUP g").Send("211 1 1 1 g\r\n");
        }
        // Refused or not, the client says goodbye.
        peer.Expect("QUIT").Send("205 bye\r\n");
        peer.Start();
        // The host is given without a port, because it has to match the machine name in the
        // .netrc; the port comes from -p, placed after the case's own options and before the
        // command.
        TCliResult r = [&] {
            std::vector<std::string> args = c.Args;
            args.insert(args.end(), {"-p", std::to_string(peer.Port()), "group", "g"});
            return Run(args, "127.0.0.1");
        }();
        QX_TRACE(r);
        // Without a login the 480 stands, and the run fails with status 1.
        EXPECT_EQ(r.Status, c.Login.empty() ? 1 : 0);
        if (c.Warning.empty()) {
            EXPECT_EQ(r.Err.find("warning"), std::string::npos);
        } else {
            EXPECT_NE(r.Err.find("qxnntp: warning: " + netrc.string() + " " + c.Warning), std::string::npos);
        }
        EXPECT_EQ(r.Err.find("pw"), std::string::npos);
        // Gives the peer time to take in the QUIT before its lines are read. The result isn't
        // needed, since the lines themselves are compared below.
        peer.Wait(2000ms);
        std::vector<std::string> lines = peer.Lines();
        // For "-u bob" this makes GROUP g, AUTHINFO USER bob, GROUP g, QUIT; for the file readable
        // by others just GROUP g and QUIT.
        const std::vector<std::string> expected = [&] {
            std::vector<std::string> e{"GROUP g"};
            e.insert(e.end(), c.Login.begin(), c.Login.end());
            if (!c.Login.empty())
                e.push_back("GROUP g");
            e.push_back("QUIT");
            return e;
        }();
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(CliConnectionTest, TlsOptionsThatExcludeEachOtherAreUsageErrors)
{
    // Two ways to ask for both kinds of TLS: by two options, or by --starttls with a host whose
    // scheme already means TLS from the start.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--tls", "--starttls", "group", "g"}, {"--starttls", "group", "g"}}) {
        // The number of arguments picks the host: the four with both options get the plain "h",
        // the three with --starttls alone get the nntps form.
        const std::string host = args.size() == 4 ? "h" : "nntps://h";
        TCliResult r = Run(args, host);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2);
    }
    // 99999 is above 65535, so the host is refused as a usage error, and the message names the
    // option it came from.
    TCliResult r = Run({"group", "g"}, "h:99999");
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("not a server address: h:99999 (-H)"), std::string::npos);
}
