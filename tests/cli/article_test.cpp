// qxnntp article against the real news server: the seeded articles of local.test by number and
// by position, refusals, and the text as a reader gets it (dots unstuffed, long lines whole).
#include "clifixture.h"
#include "scriptedpeer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Head and Body hold lines without their LF, as SplitLines gives them.
struct TArticleOut {
    std::vector<std::string> Head;  // without the empty line that ends it
    std::vector<std::string> Body;
    bool HasSeparator = false;
};

// The first empty line separates head from body; later ones belong to the body, as in article 5,
// whose fourth line is empty. Output without an empty line lands wholly in Head with HasSeparator
// false, so a caller must check that flag before it relies on Body.
TArticleOut SplitArticle(const std::string& Out)
{
    TArticleOut a;
    for (const auto& line : SplitLines(Out)) {
        if (!a.HasSeparator && line.empty())
            a.HasSeparator = true;
        else
            (a.HasSeparator ? a.Body : a.Head).push_back(line);
    }
    return a;
}

// Indexed by article number minus one, so the entry for article 4 also keeps article 5 at index 4.
// The lines are as a reader sees them, after the dot stuffing of NNTP is undone: "..double" really
// begins with two dots.
const std::vector<std::vector<std::string>> kBodies = {
    {"This is test article 1."},
    {"This is test article 2."},
    {"Lines that begin with a dot follow.", ".", ".hidden", "..double", "End of article 3."},
    {std::string(300, 'x')},  // article 4: checked on its own below
    {"Line 1 of article 5.", "Line 2 of article 5.", "Line 3 of article 5.", "",
     "Line 5 of article 5, after an empty line."},
};

} // namespace

TEST_F(CliServerTest, ArticlePrintsHeadEmptyLineAndBody)
{
    // Args is what follows the command; Number is the article it must lead to.
    struct Case {
        std::vector<std::string> Args;
        int Number;
    };
    // GROUP leaves the server's current article at the first one: next is 2.
    const std::vector<Case> cases = {
        {{"local.test", "1"}, 1},      {{"local.test", "3"}, 3}, {{"local.test", "5"}, 5},
        {{"local.test"}, 5},           {{"local.test", "newest"}, 5},
        {{"local.test", "next"}, 2},
    };
    // Each case is a qxnntp run of its own, so no case depends on the article an earlier one
    // selected.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"article"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        SCOPED_TRACE(c.Args.size() > 1 ? c.Args[1] : "(default)");
        TCliResult r = Qx(args);
        QX_TRACE(r);
        ASSERT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
        // NNTP ends its lines in CR LF; the printed text must have LF alone.
        EXPECT_EQ(r.Out.find('\r'), std::string::npos);
        TArticleOut a = SplitArticle(r.Out);
        ASSERT_TRUE(a.HasSeparator);
        const std::string n = std::to_string(c.Number);
        // Path must be the first header. The others below may stand anywhere in the head, so their
        // order is left open here.
        EXPECT_EQ(a.Head.front(), "Path: qxnews.test!qxnews-seed!not-for-mail");
        const std::vector<std::string> want = {"From: Test Sender <sender@qxnews.test>", "Newsgroups: local.test",
                                               "Subject: Test article " + n,
                                               "Message-ID: <test-" + n + "@qxnews.test>",
                                               "Xref: qxnews.test local.test:" + n};
        for (const std::string& h : want)
            EXPECT_NE(std::find(a.Head.begin(), a.Head.end(), h), a.Head.end()) << h;
        // Compares the whole body, so an extra or missing line fails too: article 3 is checked
        // against kBodies[2] with its lone dot line intact.
        EXPECT_EQ(a.Body, kBodies[c.Number - 1]);
    }
}

TEST_F(CliServerTest, ArticleLongLineLosesNoCharacter)
{
    TCliResult r = Qx({"article", "local.test", "4"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    TArticleOut a = SplitArticle(r.Out);
    // The line may come as several pieces, each on its own line; together they are the line.
    std::string joined;
    // SplitLines has taken the LFs off, so the pieces join without anything between them. Had
    // there been no separator, Body would be empty and the comparison below would fail.
    for (const auto& piece : a.Body)
        joined += piece;
    std::string want;
    // 30 times 10 digits make 300 characters. Because the digits run in sequence, a piece lost,
    // doubled or out of place shows in the comparison as well as a wrong length.
    for (int i = 0; i < 30; ++i)
        want += "0123456789";
    EXPECT_EQ(joined, want);
}

TEST_F(CliServerTest, ArticleRefusalsAreStatusOneWithTheServersLine)
{
    // Only the start of the server's line is compared, since the wording after the code is the
    // server's own. The space after the code makes sure that the code ends there.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"article", "local.test", "99"}, "423 "},
        {{"article", "local.test", "prev"}, "422 "},  // nothing before the first article
        {{"article", "local.empty"}, "423 "},          // newest of an empty group
        {{"article", "no.such.group"}, "411 No such group no.such.group"},
    };
    for (const auto& [args, prefix] : cases) {
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
        TCliResult r = Qx(args);
        QX_TRACE(r);
        EXPECT_EQ(ExpectOneLineFailure(r).substr(0, prefix.size()), prefix);
    }
}

// Built on CliTest, so it runs without a news server.
TEST_F(CliTest, ArticleUsageErrors)
{
    // The last number is 2^63, one more than the largest signed 64-bit value, and must be refused
    // instead of wrapping round.
    const std::vector<std::vector<std::string>> cases = {
        {"article"}, {"article", "local.test", "sideways"}, {"article", "local.test", "-1"},
        {"article", "local.test", "1", "2"}, {"article", "local.test", "9223372036854775808"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 2 ? args[2] : "(no group)");
        TCliCall c;
        // The host and port are well formed, so the arguments after them are what is refused.
        // Status 2 tells this from a failed run, which ends with status 1.
        c.Args = {"-H", "127.0.0.1", "-p", "1"};
        c.Args.insert(c.Args.end(), args.begin(), args.end());
        TCliResult r = RunCli(c);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find("qxnntp [OPTIONS] COMMAND [ARGS]"), std::string::npos);
    }
}

TEST_F(CliServerTest, ArticleJsonIsOneObjectWithHeadBodyAndAttachments)
{
    TCliResult r = Qx({"article", "--json", "local.test", "3"});
    QX_TRACE(r);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    // An exact comparison: it pins the order of the keys and headers, the dots as in the plain
    // text, an empty array when there are no attachments, and the single LF at the end.
    EXPECT_EQ(r.Out, R"({"group":"local.test","number":3,"head":["Path: qxnews.test!qxnews-seed!not-for-mail",)"
                     R"("From: Test Sender <sender@qxnews.test>","Newsgroups: local.test","Subject: Test article 3",)"
                     R"("Date: Mon, 01 Jan 2024 10:03:00 +0000","Message-ID: <test-3@qxnews.test>",)"
                     R"("Xref: qxnews.test local.test:3"],"body":["Lines that begin with a dot follow.",".",)"
                     R"(".hidden","..double","End of article 3."],"attachments":[]})"
                     "\n");
}

TEST_F(CliTest, ArticleCutShortPrintsWhatCameAndFails)
{
    // The text is printed as it comes: what came before the connection
    // was lost is there, and the failure is still the run's result.
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 1 1 1 g\r\n").Expect("ARTICLE 1");
    // The closing line with a lone dot is never sent, so the client can't take the article as
    // complete. "..second" is stuffed as on the wire and must come out as ".second".
    peer.Send("220 1 <id>\r\nSubject: cut\r\n\r\nfirst\r\n..second\r\n").Close();
    peer.Start();
    TCliCall call;
    call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port()), "-t", "2000", "article", "g", "1"};
    call.UnsetEnv = {"NNTPSERVER"};
    TCliResult r = RunCli(call);
    QX_TRACE(r);
    // The second argument allows text on stdout, which the next check then compares.
    EXPECT_EQ(ExpectOneLineFailure(r, true), "Connection Closed");
    EXPECT_EQ(r.Out, "Subject: cut\n\nfirst\n.second\n");
}
