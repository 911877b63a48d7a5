// COMPRESS DEFLATE and pipelined fetching against the real news server:
// what comes through compression equals what comes without it, and a
// pipelined fetch equals the articles fetched one by one.
#include "newsserver.h"

#include <qxnntp/nntp/qxnntp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

using namespace qx;

namespace {

// Copies a list of the component, so that it can be compared as a vector and keeps its content
// when the next call refills the list.
std::vector<std::string> Items(const TStringList& l)
{
    return {l.begin(), l.end()};
}

// Holds two connections to the same server that differ only in compression. The plain one supplies
// the expected result, so a difference between them points to the compressed path.
class InnCompressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = NewsServer::FromEnvironment();
        REQUIRE_NEWS_SERVER(server);
        for (TQXNNTP* n : {&plain, &packed}) {
            n->SetHost(server.Host);
            n->SetPort(server.Port);
            n->SetTimeOut(20000);
        }
        plain.SetCompress(TCompressMode::cmOff);
        packed.SetCompress(TCompressMode::cmOn); // the server is local: auto would not compress
        plain.Connect();
        packed.Connect();
        ASSERT_TRUE(plain.Connected());
        ASSERT_TRUE(packed.Connected());
        // Both states are asserted before a test begins. If compression were silently off on
        // packed, the tests would compare two plain connections and still pass.
        ASSERT_FALSE(plain.CompressionActive());
        ASSERT_TRUE(packed.CompressionActive());
    }
    // GoogleTest calls this even when SetUp stopped early, so either connection may never have
    // been opened.
    void TearDown() override
    {
        for (TQXNNTP* n : {&plain, &packed})
            if (n->Connected())
                n->Disconnect();
    }

    NewsServer server;
    TQXNNTP plain{nullptr};
    TQXNNTP packed{nullptr};
};

} // namespace

TEST_F(InnCompressTest, ListOverviewAndArticlesAreTheSameCompressed)
{
    plain.UpdateGroupList();
    packed.UpdateGroupList();
    EXPECT_GT(packed.NewsGroups().Count(), 3);
    // Other tests post to local.post meanwhile: its numbers move.
    auto steady = [](const TStringList& l) {
        std::vector<std::string> out;
        for (const auto& line : l)
            if (line.rfind("local.post ", 0) != 0)
                out.push_back(line);
        return out;
    };
    EXPECT_EQ(steady(packed.NewsGroups()), steady(plain.NewsGroups()));

    plain.SelectGroup("local.test");
    packed.SelectGroup("local.test");
    plain.RetrieveHeaders();
    packed.RetrieveHeaders();
    EXPECT_EQ(packed.HeaderNumber().Count(), 5);
    EXPECT_EQ(Items(packed.HeaderSubject()), Items(plain.HeaderSubject()));
    EXPECT_EQ(Items(packed.HeaderId()), Items(plain.HeaderId()));
    EXPECT_EQ(Items(packed.HeaderDate()), Items(plain.HeaderDate()));

    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        plain.RetrieveArticle(i);
        packed.RetrieveArticle(i);
        EXPECT_EQ(Items(packed.Head()), Items(plain.Head()));
        EXPECT_EQ(Items(packed.Body()), Items(plain.Body()));
    }
    // More bytes came out of the decompressor than went in, so the data really travelled
    // compressed.
    EXPECT_GT(packed.DecompressedBytesIn(), packed.CompressedBytesIn());
}

TEST_F(InnCompressTest, APostThroughCompressionReadsBackUnchanged)
{
    // Earlier posts stay in local.post, so the subject must be unique for the search below to find
    // this one. The clock count separates runs within the same second.
    const std::string subject = "Compressed post " + std::to_string(std::time(nullptr)) + " " +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    packed.SetFrom("Integration Test <post@qxnews.test>");
    packed.SetSubject(subject);
    packed.SetPostNewsGroups("local.post");
    packed.PostMessage().Clear();
    // Lines that transport could damage: one with a leading dot, which is doubled on the wire, an
    // empty one, and one of 3000 characters.
    const std::vector<std::string> text = {"A line.", ".starts with a dot", "", std::string(3000, 'w'), "end"};
    for (const auto& line : text)
        packed.PostMessage().Add(line);
    packed.PostArticle();
    EXPECT_EQ(packed.ReplyNumber(), 240) << packed.TransactionReply();

    plain.SelectGroup("local.post");
    plain.RetrieveHeaders();
    int found = -1;
    // Runs through the whole list and keeps the last match; -1 is left when there is none, and the
    // assertion then stops the test before it is used as an index.
    for (int i = 0; i < plain.HeaderSubject().Count(); ++i)
        if (plain.HeaderSubject()[i] == subject)
            found = i;
    ASSERT_GE(found, 0);
    const int number = StrToInt(plain.HeaderNumber()[found]);
    plain.RetrieveArticle(number);
    std::vector<std::string> body = Items(plain.Body());
    // Blank lines at the end of the body are ignored. The posted text ends with "end", so none of
    // its own lines, the empty one in the middle included, can be lost here.
    while (!body.empty() && body.back().empty())
        body.pop_back();
    EXPECT_EQ(body, text);
    packed.SelectGroup("local.post");
    packed.RetrieveArticle(number);
    EXPECT_EQ(Items(packed.Body()), Items(plain.Body()));
}

TEST_F(InnCompressTest, APipelinedFetchWithMissingArticlesInTheMiddle)
{
    // Over both transports: numbers the group does not have, and a
    // message-id it does not know, between articles it has.
    for (TQXNNTP* n : {&plain, &packed}) {
        SCOPED_TRACE(n == &plain ? "plain" : "compressed");
        n->SelectGroup("local.test");
        std::vector<std::string> got, refused;
        std::vector<std::vector<std::string>> bodies;
        n->OnArticle = [&](TComponent*, int32_t number, const std::string& id) {
            got.push_back(std::to_string(number) + " " + id);
            // The body is copied inside the event, because the next article of the same fetch
            // replaces it.
            bodies.push_back(Items(n->Body()));
        };
        n->OnArticleRefused = [&](TComponent*, const std::string& article, const std::string& reply) {
            // Keeps just the three-digit code, as the wording of the reply is the server's own.
            refused.push_back(article + " " + reply.substr(0, 3));
        };
        n->RetrieveArticles(std::vector<std::string>{"1", "99", "2", "<nowhere@qxnews.test>", "3", "98",
                                                     "<test-5@qxnews.test>"});
        EXPECT_EQ(got, (std::vector<std::string>{"1 <test-1@qxnews.test>", "2 <test-2@qxnews.test>",
                                                 "3 <test-3@qxnews.test>", "0 <test-5@qxnews.test>"}));
        // 423 answers an unknown number and 430 an unknown message-id. The refusals come in the
        // order asked and do not stop the articles after them.
        EXPECT_EQ(refused, (std::vector<std::string>{"99 423", "<nowhere@qxnews.test> 430", "98 423"}));
        // By message-id the server gives no number (RFC 3977 6.2.1). The
        // same as one by one.
        for (std::size_t i = 0; i < 3; ++i) {
            n->RetrieveArticle(static_cast<int32_t>(i + 1));
            EXPECT_EQ(bodies[i], Items(n->Body()));
        }
        // A range past the group's end: the numbers beyond are refused.
        got.clear();
        refused.clear();
        n->RetrieveArticles(4, 9);
        // Of 4 to 9 the group has 4 and 5; the numbers 6, 7, 8 and 9 are refused.
        EXPECT_EQ(got.size(), 2u);
        EXPECT_EQ(refused.size(), 4u);
        EXPECT_TRUE(n->Connected());
    }
}

TEST_F(InnCompressTest, AbortMidPipelineThenTheNextOperationWorks)
{
    for (TQXNNTP* n : {&plain, &packed}) {
        SCOPED_TRACE(n == &plain ? "plain" : "compressed");
        n->SelectGroup("local.test");
        std::vector<int32_t> got;
        n->OnArticle = [&](TComponent*, int32_t number, const std::string&) {
            // The number is stored before the abort, so 2 is still in the list and nothing after
            // it may follow.
            got.push_back(number);
            if (number == 2)
                n->Abort();
        };
        n->OnArticleRefused = nullptr;
        n->RetrieveArticles(1, 5);
        EXPECT_EQ(got, (std::vector<int32_t>{1, 2}));
        ASSERT_TRUE(n->Connected());
        // The state must be what it was before the abort: compression active on packed and off on
        // plain.
        EXPECT_EQ(n->CompressionActive(), n == &packed);
        n->OnArticle = nullptr;
        n->RetrieveArticle(4);
        EXPECT_EQ(n->CurrentArticle(), 4);
        const std::vector<std::string> head = Items(n->Head());
        // Checks the content as well as the number: a leftover reply from the aborted fetch would
        // show up here as another article's head.
        EXPECT_NE(std::find(head.begin(), head.end(), "Message-ID: <test-4@qxnews.test>"), head.end());
    }
}
