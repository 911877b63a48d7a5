// TQXNNTP against the real news server: LIST, GROUP, XOVER and login on
// the seeded groups (see scripts/README.md).
#include "newsserver.h"
#include <qxnntp/nntp/qxnntp.h>

#include <algorithm>
#include <string>

using namespace qx;

namespace {

// Sets host, port and time-out but does not connect. Tests call ConnectTo themselves, so they can
// set the user, the password and event handlers first.
class InnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
        nntp.SetHost(server.Host);
        nntp.SetPort(server.Port);
        nntp.SetTimeOut(10000);
    }
    void TearDown() override
    {
        if (nntp.Connected())
            nntp.Disconnect();
    }
    // The port replaces the one from SetUp, which is how the login tests reach AuthPort. The
    // assertion ends only this function: after a failed connect the calling test goes on, with the
    // failure recorded.
    void ConnectTo(int32_t port)
    {
        nntp.SetPort(port);
        nntp.Connect();
        ASSERT_TRUE(nntp.Connected());
    }

    NewsServer server;
    std::string reported; // status texts, outliving the test body for TearDown's
    // Declared after reported and therefore destroyed before it, so a status event during its
    // destruction still finds the string.
    TQXNNTP nntp{nullptr};
};

TEST_F(InnTest, ListHoldsTheSeededGroups)
{
    ConnectTo(server.Port);
    int events = 0;
    nntp.OnPacketRecvd = [&](TComponent*, int32_t status) {
        EXPECT_EQ(status, 1);
        ++events;
    };
    nntp.UpdateGroupList();
    const TStringList& groups = nntp.NewsGroups();
    // The event fires once for each group in the list.
    EXPECT_EQ(events, groups.Count());
    for (const char* entry : {"local.test 0000000005 0000000001 y", "local.empty 0000000000 0000000001 y",
                              "local.large 0000002000 0000000001 y"})
        EXPECT_GE(groups.IndexOf(entry), 0) << entry;
    std::vector<std::string> names;
    // For local.post only the name is checked, since other tests post there and its marks move.
    for (int i = 0; i < groups.Count(); ++i)
        names.push_back(nntp.GroupNameAt(i));
    EXPECT_NE(std::find(names.begin(), names.end(), "local.post"), names.end());
}

TEST_F(InnTest, GroupGivesTheRealMarks)
{
    ConnectTo(server.Port);
    // Low mark first. For local.empty the high mark is one below the low mark, the sign of a group
    // without articles.
    struct {
        const char* name;
        int32_t lo, hi;
    } cases[] = {{"local.test", 1, 5}, {"local.empty", 1, 0}, {"local.large", 1, 2000}};
    for (const auto& c : cases) {
        nntp.SelectGroup(c.name);
        EXPECT_EQ(nntp.CurrentGroup(), c.name);
        EXPECT_EQ(nntp.CurrentGroupLo(), c.lo) << c.name;
        EXPECT_EQ(nntp.CurrentGroupHi(), c.hi) << c.name;
    }
    try {
        nntp.SelectGroup("local.no-such-group");
        // Reached only if SelectGroup did not throw.
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().substr(0, 4), "411 ");
        // The exception carries the server's reply line whole, with its CR LF.
        EXPECT_EQ(e.Message().substr(e.Message().size() - 2), "\r\n");
    }
    // The refused group does not replace the selection, which is still the last one from the loop
    // above.
    EXPECT_EQ(nntp.CurrentGroup(), "local.large");
}

TEST_F(InnTest, OverviewOfTheSeededGroup)
{
    ConnectTo(server.Port);
    nntp.SelectGroup("local.test");
    int events = 0;
    nntp.OnPacketRecvd = [&](TComponent*, int32_t) { ++events; };
    nntp.RetrieveHeaders();
    ASSERT_EQ(nntp.HeaderNumber().Count(), 5);
    EXPECT_EQ(events, 5);
    // Line counts of articles 1 to 5; the third and the fifth have five lines.
    const char* lines[] = {"1", "1", "5", "1", "5"};
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(nntp.HeaderNumber()[i], n);
        EXPECT_EQ(nntp.HeaderSubject()[i], "Test article " + n);
        EXPECT_EQ(nntp.HeaderSender()[i], "Test Sender <sender@qxnews.test>");
        // The minute follows the number: article 3 is dated 10:03:00.
        EXPECT_EQ(nntp.HeaderDate()[i], "Mon, 01 Jan 2024 10:0" + n + ":00 +0000");
        EXPECT_EQ(nntp.HeaderId()[i], "<test-" + n + "@qxnews.test>");
        EXPECT_EQ(nntp.HeaderLines()[i], lines[i]);
    }

    nntp.SelectGroup("local.large");
    nntp.RetrieveHeaders();
    ASSERT_EQ(nntp.HeaderNumber().Count(), 2000);
    // Numbers start at 1, so index 1999 holds article 2000.
    EXPECT_EQ(nntp.HeaderSubject()[1999], "Large article 2000");
    EXPECT_EQ(nntp.HeaderId()[1999], "<large-2000@qxnews.test>");

    // Selected right after the large group, so the 2000 rows must be gone and not merely left
    // without additions.
    nntp.SelectGroup("local.empty");
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderNumber().Count(), 0);
    EXPECT_EQ(nntp.HeaderLines().Count(), 0);
}

TEST_F(InnTest, LoginWhenTheServerAsksForIt)
{
    nntp.SetUserID(server.User);
    nntp.SetPassword(server.Password);
    // High enough for the server's replies to be reported. The 281 check below proves that, and so
    // gives weight to the check that the password is absent.
    nntp.SetReportLevel(16);
    nntp.OnStatus = [this](TComponent*, const std::string& s) { reported += s + "\n"; };
    ConnectTo(server.AuthPort);
    nntp.SelectGroup("local.test");
    EXPECT_EQ(nntp.CurrentGroupHi(), 5);
    EXPECT_NE(reported.find("281 "), std::string::npos) << reported;
    EXPECT_EQ(reported.find(server.Password), std::string::npos);
}

TEST_F(InnTest, LoginPortRefusesWithoutOrWithAWrongPassword)
{
    for (const char* password : {"", "wrong-password"}) {
        // The empty password stands for the round without any login: the user is left empty too.
        nntp.SetUserID(*password ? server.User : "");
        nntp.SetPassword(password);
        ConnectTo(server.AuthPort);
        try {
            nntp.SelectGroup("local.test");
            FAIL() << "no failure";
        } catch (const Exception& e) {
            // Without a user the server's 480 stands; a wrong password is its refusal.
            EXPECT_EQ(e.Message().substr(0, 4), *password ? "481 " : "480 ") << e.Message();
        }
        // The second round needs a fresh connection, because ConnectTo is called again with the
        // other credentials.
        nntp.Disconnect();
    }
}

TEST_F(InnTest, OpenGroupGivesTheNewestRowsAndArticleAsTheSeparateCallsDo)
{
    ConnectTo(server.Port);
    // The newest 100 of 2000 are the rows 1901 to 2000, and the newest article is opened with
    // them.
    nntp.OpenGroup("local.large", 100);
    EXPECT_EQ(nntp.CurrentGroupHi(), 2000);
    ASSERT_EQ(nntp.HeaderNumber().Count(), 100);
    EXPECT_EQ(nntp.HeaderNumber()[0], "1901");
    EXPECT_EQ(nntp.CurrentArticle(), 2000);
    // Copies, because the separate calls below fill the same lists again.
    const std::vector<std::string> rows(nntp.HeaderSubject().begin(), nntp.HeaderSubject().end());
    const std::vector<std::string> body(nntp.Body().begin(), nntp.Body().end());
    // Two empty bodies would compare equal and prove nothing.
    ASSERT_FALSE(body.empty());
    nntp.SelectGroup("local.large");
    nntp.RetrieveHeadersFrom(1901);
    nntp.RetrieveNewestArticle();
    EXPECT_EQ(std::vector<std::string>(nntp.HeaderSubject().begin(), nntp.HeaderSubject().end()), rows);
    EXPECT_EQ(std::vector<std::string>(nntp.Body().begin(), nntp.Body().end()), body);
}

TEST_F(InnTest, OpenGroupRefusalsLeaveTheConnectionInStep)
{
    ConnectTo(server.Port);
    nntp.OpenGroup("local.test", 100);
    // An unknown group: nothing more goes, the selection stays.
    try {
        nntp.OpenGroup("local.no-such-group", 100);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().substr(0, 4), "411 ");
    }
    EXPECT_EQ(nntp.CurrentGroup(), "local.test");
    // An empty group: no overview, and ARTICLE 0 refused.
    try {
        nntp.OpenGroup("local.empty", 100);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        // Only the first digit is checked: any 4xx refusal will do for a group with no article to
        // open.
        EXPECT_EQ(e.Message().substr(0, 1), "4") << e.Message();
    }
    EXPECT_TRUE(nntp.Connected());
    // A good open after two refused ones: if a reply had been left unread, the rows or the article
    // would belong to an earlier request.
    nntp.OpenGroup("local.test", 100);
    EXPECT_EQ(nntp.HeaderNumber().Count(), 5);
    EXPECT_EQ(nntp.CurrentArticle(), 5);
}

TEST_F(InnTest, OpenGroupAfterALoginAndAfterAnAbort)
{
    nntp.SetUserID(server.User);
    nntp.SetPassword(server.Password);
    ConnectTo(server.AuthPort);
    // Stopped at the tenth row: the rest of the overview and the article
    // are dropped with the connection, and the next open gets its own.
    nntp.OnPacketRecvd = [this](TComponent*, int32_t) {
        // The row is already in the list when the event fires, so the count reaches 10 on the
        // tenth row and exactly ten rows remain afterwards.
        if (nntp.HeaderNumber().Count() == 10)
            nntp.Abort();
    };
    try {
        nntp.OpenGroup("local.large", 100);
        // OpenGroup must report the abort by throwing; returning normally counts as a failure.
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Read Canceled");
    }
    EXPECT_EQ(nntp.HeaderNumber().Count(), 10);
    EXPECT_TRUE(nntp.Connected());
    nntp.OnPacketRecvd = nullptr;
    // This port serves groups only after a login, so success here means the renewed connection was
    // logged in as well.
    nntp.OpenGroup("local.test", 100);
    EXPECT_EQ(nntp.HeaderNumber().Count(), 5);
    EXPECT_EQ(nntp.CurrentArticle(), 5);
    EXPECT_EQ(nntp.CurrentGroup(), "local.test");
}

} // namespace
