// Pipelined fetching (RetrieveArticles) and ARTICLE by message-id against
// a scripted peer: commands sent ahead of the answers, refusals per
// article, and the ways out with answers still in flight.
#include "nntptest.h"

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string Article(int n)
{
    return "220 " + std::to_string(n) + " <a" + std::to_string(n) + "@x> article\r\n" + "Subject: S" +
           std::to_string(n) + "\r\nMessage-ID: <a" + std::to_string(n) + "@x>\r\n\r\nBody " + std::to_string(n) +
           "\r\n..dotted\r\n.\r\n";
}

class PipelineTest : public NntpTest {
protected:
    PipelineTest()
    {
        nntp.OnArticle = [this](TComponent* sender, int32_t number, const std::string& id) {
            EXPECT_EQ(sender, &nntp);
            std::string body;
            for (const auto& line : nntp.Body())
                body += line + "|";
            got.push_back(std::to_string(number) + " " + id + " " + nntp.Head()[0] + " " + body);
        };
        nntp.OnArticleRefused = [this](TComponent*, const std::string& article, const std::string& reply) {
            refused.push_back(article + " " + reply);
        };
    }
    std::vector<std::string> got, refused;
};

} // namespace

TEST_F(PipelineTest, CommandsGoAheadOfTheAnswersAndRefusalsDoNotStopTheFetch)
{
    // After the first answer the peer reads three more commands before it
    // answers any of them: they must have been sent without waiting.
    Greet()
        .Expect("ARTICLE 1")
        .Send(Article(1))
        .Expect("ARTICLE 2")
        .Expect("ARTICLE 3")
        .Expect("ARTICLE 4")
        .Send(Article(2) + "423 No such article number 3\r\n" + Article(4));
    StartAndConnect();
    nntp.RetrieveArticles(1, 4);
    EXPECT_EQ(got, (std::vector<std::string>{"1 <a1@x> Subject: S1 Body 1|.dotted|",
                                             "2 <a2@x> Subject: S2 Body 2|.dotted|",
                                             "4 <a4@x> Subject: S4 Body 4|.dotted|"}));
    EXPECT_EQ(refused, (std::vector<std::string>{"3 423 No such article number 3\r\n"}));
    EXPECT_EQ(nntp.CurrentArticle(), 4);
    EXPECT_TRUE(nntp.Connected());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(PipelineTest, AListOfNumbersAndMessageIdsGoesInItsOrder)
{
    Greet()
        .Expect("ARTICLE <a7@x>")
        .Send("430 No such article\r\n")
        .Expect("ARTICLE 5")
        .Expect("ARTICLE <a2@x>")
        .Send(Article(5) + Article(2));
    StartAndConnect();
    nntp.RetrieveArticles(std::vector<std::string>{"<a7@x>", "5", "<a2@x>"});
    EXPECT_EQ(refused, (std::vector<std::string>{"<a7@x> 430 No such article\r\n"}));
    ASSERT_EQ(got.size(), 2u);
    // By message-id the current article stays the one fetched by number.
    EXPECT_EQ(nntp.CurrentArticle(), 5);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(PipelineTest, AnArgumentThatIsNoArticleIsRefusedBeforeItIsSent)
{
    Greet().Silent(300ms);
    StartAndConnect();
    for (const char* bad : {"abc", "<no end", "1 2", "-3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ErrorOf<Exception>([&] { nntp.RetrieveArticles(std::vector<std::string>{bad}); }),
                  "Invalid command argument");
        EXPECT_EQ(ErrorOf<Exception>([&] { nntp.RetrieveArticle(std::string(bad)); }), "Invalid command argument");
    }
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Received(), "");
}

TEST_F(PipelineTest, RetrieveArticleByMessageId)
{
    Greet().Expect("ARTICLE <a3@x>").Send(Article(3)).Expect("ARTICLE <gone@x>").Send("430 No such article\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(std::string("<a3@x>"));
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"Body 3", ".dotted"}));
    EXPECT_EQ(nntp.CurrentArticle(), 0);
    EXPECT_EQ(ErrorOf<Exception>([&] { nntp.RetrieveArticle(std::string("<gone@x>")); }), "430 No such article\r\n");
    EXPECT_TRUE(nntp.Connected());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(PipelineTest, APeerThatClosesMidPipelineEndsTheFetchWithTheConnectionClosed)
{
    Greet()
        .Expect("ARTICLE 1")
        .Send(Article(1))
        .Expect("ARTICLE 2")
        .Expect("ARTICLE 3")
        .Send(Article(2) + "220 3 <a3@x>\r\nSubject: cut\r\n")
        .Close();
    StartAndConnect();
    EXPECT_EQ(ErrorOf([&] { nntp.RetrieveArticles(1, 3); }), "Connection Closed");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(PipelineTest, AnotherRefusalStopsTheFetchAndDropsTheAnswersInFlight)
{
    // A 503 is no missing article: nothing after it can be trusted to be
    // what it seems, so the connection goes rather than a wrong answer.
    Greet()
        .Expect("ARTICLE 1")
        .Send(Article(1))
        .Expect("ARTICLE 2")
        .Expect("ARTICLE 3")
        .Send("503 Program fault\r\n" + Article(3))
        .Silent(500ms);
    StartAndConnect();
    EXPECT_EQ(ErrorOf<Exception>([&] { nntp.RetrieveArticles(1, 3); }), "503 Program fault\r\n");
    EXPECT_EQ(got.size(), 1u);
    EXPECT_FALSE(nntp.Connected());
}

TEST_F(PipelineTest, AbortFromOnArticleEndsTheFetchAndTheNextOperationGetsItsOwnAnswer)
{
    // The answers to 3..6 are on their way when the handler aborts: the
    // connection they come on is given up, and a new one opened, so the
    // next operation reads its own answer and not article 3.
    std::string rest;
    for (int i = 3; i <= 6; ++i)
        rest += Article(i);
    Greet()
        .Expect("GROUP g")
        .Send("211 6 1 6 g\r\n")
        .Expect("ARTICLE 1")
        .Send(Article(1))
        .Expect("ARTICLE 2")
        .Expect("ARTICLE 3")
        .Expect("ARTICLE 4")
        .Expect("ARTICLE 5")
        .Expect("ARTICLE 6")
        .Send(Article(2) + rest)
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP g")
        .Send("211 6 1 6 g\r\n")
        .Expect("ARTICLE 6")
        .Send(Article(6));
    StartAndConnect();
    nntp.SelectGroup("g");
    nntp.OnArticle = [this](TComponent*, int32_t number, const std::string&) {
        got.push_back(std::to_string(number));
        if (number == 2)
            nntp.Abort();
    };
    nntp.RetrieveArticles(1, 6);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(nntp.Connected());
    nntp.RetrieveArticle(6);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"Body 6", ".dotted"}));
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(PipelineTest, AbortWhileAnArticleArrivesClosesTheConnection)
{
    Greet()
        .Expect("ARTICLE 1")
        .Send(Article(1))
        .Expect("ARTICLE 2")
        .Send("220 2 <a2@x>\r\nSubject: slow\r\n\r\nfirst line\r\n")
        .Silent(2000ms) // until the client closes the connection
        .AcceptNext()
        .Send("200 again\r\n");
    StartAndConnect();
    During(300, [this] { nntp.Abort(); });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { nntp.RetrieveArticles(1, 2); }), "Read Canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(got.size(), 1u);
    // The rest of article 2 was never read: a new connection is open.
    EXPECT_TRUE(nntp.Connected());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}
