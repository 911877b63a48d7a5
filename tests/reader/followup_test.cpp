// The fields of a follow-up and of a reply by mail, taken from the article
// answered.
#include <qxnntp/reader/followup.h>

#include <gtest/gtest.h>

using namespace qx;

namespace {

// Leading reply prefixes are taken off in either case, with or without a count in brackets, before
// one "Re: " is put in front, so "Re[2]: Re: x" loses both of its own. Runs of spaces shrink to
// one, and an empty subject gives "Re:" with no space after it.
TEST(FollowUp, TheSubjectGetsOneReplyPrefix)
{
    const std::pair<std::string, std::string> cases[] = {
        {"x", "Re: x"},
        {"Re: x", "Re: x"},
        {"RE: x", "Re: x"},
        {"re:x", "Re: x"},
        {"Re: Re: x", "Re: x"},
        {"Re[2]: Re: x", "Re: x"},
        {"  Re:   spaced    out  ", "Re: spaced out"},
        // A word that only begins like a prefix stays.
        {"Reading list", "Re: Reading list"},
        {"AW: other language", "Re: AW: other language"},
        // Encoded words are decoded before the prefix is looked for.
        {"=?UTF-8?Q?Re=3A_Gr=C3=BC=C3=9Fe?=", "Re: Gr\xC3\xBC\xC3\x9F" "e"},
        {"=?ISO-8859-1?B?U2No9m4=?=", "Re: Sch\xC3\xB6n"},
        {"", "Re:"},
    };
    for (const auto& [subject, expected] : cases)
        EXPECT_EQ(ReplySubject(subject), expected) << subject;
}

TEST(FollowUp, ReferencesEndWithTheArticleAndStayShortEnough)
{
    EXPECT_EQ(FollowUpReferences("", "<a@x>"), "<a@x>");
    EXPECT_EQ(FollowUpReferences("<r1@x>\t<r2@x>", " <a@x> "), "<r1@x> <r2@x> <a@x>");
    // Folded, with junk between the identifiers.
    EXPECT_EQ(FollowUpReferences("<r1@x> junk\r\n <r2@x>", "<a@x>"), "<r1@x> <r2@x> <a@x>");
    // Not twice when the article's own identifier is already last.
    EXPECT_EQ(FollowUpReferences("<r1@x> <a@x>", "<a@x>"), "<r1@x> <a@x>");
    // An answered article without an identifier adds nothing, and no space is left at the end.
    EXPECT_EQ(FollowUpReferences("<r1@x>", ""), "<r1@x>");

    // Ten identifiers of 10 bytes: 109 bytes joined. With room for 60 the
    // ones after the first go, oldest first; the first and the last three
    // stay.
    std::string refs;
    for (int i = 0; i < 9; ++i)
        refs += "<ref" + std::to_string(i) + "@xyz> ";
    // The five that stay take 5 * 10 bytes and 4 spaces, 54 in all; a sixth would make 65, past
    // the limit of 60.
    EXPECT_EQ(FollowUpReferences(refs, "<self@xyz>", 60), "<ref0@xyz> <ref6@xyz> <ref7@xyz> <ref8@xyz> <self@xyz>");
    // The limit itself is still allowed: at exactly 109 bytes nothing is dropped.
    EXPECT_EQ(FollowUpReferences(refs, "<self@xyz>", 109).size(), 109u);
    // However little room there is, those four stay.
    EXPECT_EQ(FollowUpReferences(refs, "<self@xyz>", 5), "<ref0@xyz> <ref7@xyz> <ref8@xyz> <self@xyz>");

    // A long real thread trimmed to what a header line holds.
    std::string thread;
    for (int i = 0; i < 100; ++i)
        thread += "<message." + std::to_string(i) + "@news.example.org> ";
    const std::string trimmed = FollowUpReferences(thread, "<last@news.example.org>");
    EXPECT_LE(trimmed.size(), kMaxReferencesLength);
    // Identifiers are dropped whole. One with a two-digit number takes 30 bytes with its space, so
    // trimming that stops as soon as the list fits ends less than 40 bytes below the limit.
    EXPECT_GT(trimmed.size(), kMaxReferencesLength - 40);
    EXPECT_EQ(trimmed.rfind("<message.0@news.example.org> <message.", 0), 0u);
    EXPECT_NE(trimmed.find("<message.99@news.example.org> <last@news.example.org>"), std::string::npos);
}

TEST(FollowUp, TheBodyIsQuotedWithoutItsSignature)
{
    // An empty line becomes ">" with no space after it, a line already quoted gets a bare ">" in
    // front, and a CR at the end is dropped. The empty line before the signature goes with it.
    const std::vector<std::string> body{"Hello,", "", "> earlier", "text\r", "", "-- ", "Sig line", ""};
    EXPECT_EQ(QuoteBody(body), (std::vector<std::string>{"> Hello,", ">", ">> earlier", "> text"}));
    // Only the exact separator starts a signature; the last one counts.
    const std::vector<std::string> dashes{"--", "a", "-- ", "b", "-- ", "sig"};
    EXPECT_EQ(QuoteBody(dashes), (std::vector<std::string>{"> --", "> a", "> -- ", "> b"}));
    // With the signature cut only blank lines are left, and they are dropped too instead of giving
    // lines of bare ">".
    EXPECT_TRUE(QuoteBody({"", "  ", "-- ", "only a signature"}).empty());
}

TEST(FollowUp, TheAttributionNamesTheAuthor)
{
    const std::string date = "Mon, 01 Jan 2024 10:00:00 +0000";
    // The name is the display name without its quotes and backslashes, or the comment in
    // parentheses after a bare address, or else the address itself. Encoded words are decoded even
    // inside quotes, and an empty From gives "someone".
    const std::pair<std::string, std::string> cases[] = {
        {"Jane Doe <jane@example.org>", "Jane Doe"},
        {"\"Doe, Jane\" <jane@example.org>", "Doe, Jane"},
        {"\"Say \\\"hi\\\"\" <jane@example.org>", "Say \"hi\""},
        {"jane@example.org (Jane Doe)", "Jane Doe"},
        {"jane@example.org", "jane@example.org"},
        {"<jane@example.org>", "jane@example.org"},
        {"=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>", "J\xC3\xBCrgen M\xC3\xBCller"},
        {"\"=?ISO-8859-1?Q?Ren=E9?=\" <r@example.org>", "Ren\xC3\xA9"},
        {"", "someone"},
    };
    for (const auto& [from, name] : cases)
        EXPECT_EQ(Attribution(date, from), "On " + date + ", " + name + " wrote:") << from;
    // Without a date the whole "On ..., " part is left out.
    EXPECT_EQ(Attribution("", "Jane <j@x>"), "Jane wrote:");
}

TEST(FollowUp, MailboxListsSplitOnlyAtTheirOwnCommas)
{
    // Commas inside quotes or parentheses do not split, which leaves five items. The empty one and
    // the one without an address give no mailbox, so three remain.
    const std::vector<TMailbox> boxes =
        ParseMailboxes("\"Doe, Jane\" <jane@x>, bob@y (Bob, the builder), , <c@z>, \"no address\"");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Name, "Doe, Jane");
    EXPECT_EQ(boxes[0].Address, "jane@x");
    EXPECT_EQ(boxes[1].Name, "Bob, the builder");
    EXPECT_EQ(boxes[1].Address, "bob@y");
    EXPECT_EQ(boxes[2].Name, "");
    EXPECT_EQ(boxes[2].Address, "c@z");
}

TEST(FollowUp, TheFieldsComeFromTheArticle)
{
    struct Case {
        const char* what;
        std::vector<std::string> head;
        std::string newsgroups;
        // True when Followup-To is the word poster, in any case. The article's own groups are
        // still filled in then, so a caller has to look at this flag and not at an empty
        // Newsgroups.
        bool toPoster;
    };
    const Case cases[] = {
        {"groups of the article", {"Newsgroups: a.b, c.d"}, "a.b,c.d", false},
        {"Followup-To wins", {"Newsgroups: a.b,c.d", "Followup-To: c.d"}, "c.d", false},
        {"an empty Followup-To", {"Newsgroups: a.b", "Followup-To: "}, "a.b", false},
        {"poster", {"Newsgroups: a.b", "Followup-To: Poster"}, "a.b", true},
        {"folded", {"Newsgroups: a.b,", "\tc.d"}, "a.b,c.d", false},
    };
    for (const Case& c : cases) {
        const TFollowUp f = MakeFollowUp(c.head, {});
        EXPECT_EQ(f.Newsgroups, c.newsgroups) << c.what;
        EXPECT_EQ(f.ToPoster, c.toPoster) << c.what;
    }

    const std::vector<std::string> head{
        "Path: news!not-for-mail",
        "From: Jane Doe <jane@example.org>",
        "Newsgroups: misc.test",
        "Subject: RE: =?UTF-8?B?Q2Fmw6k=?=",
        "Date: Tue, 02 Jan 2024 09:30:00 +0100",
        "Message-ID: <two@example.org>",
        "References: <one@example.org>",
        "Distribution: local",
    };
    // Puts the single rules together: the prefix comes off and the word is decoded, the article's
    // identifier follows the older reference, and the signature is cut before quoting.
    const TFollowUp f = MakeFollowUp(head, {"Text.", "-- ", "Jane"});
    EXPECT_EQ(f.Subject, "Re: Caf\xC3\xA9");
    EXPECT_EQ(f.Newsgroups, "misc.test");
    EXPECT_EQ(f.References, "<one@example.org> <two@example.org>");
    EXPECT_EQ(f.Distribution, "local");
    // The attribution stands before the quoted lines, and an empty line closes the body.
    EXPECT_EQ(f.Body, (std::vector<std::string>{"On Tue, 02 Jan 2024 09:30:00 +0100, Jane Doe wrote:", "> Text.", ""}));
}

TEST(FollowUp, MailtoGoesToReplyToOrFromPercentEncoded)
{
    const std::vector<std::string> head{
        "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>",
        "Subject: Q&A: 100% sure? #1",
        "Date: Mon, 01 Jan 2024 10:00:00 +0000",
        "Message-ID: <a+b@example.org>",
    };
    // With no Reply-To the address comes from From, and with no References in the head that field
    // holds just the article's own identifier. The body lines are joined by CR LF, so its empty
    // last line shows as the final %0D%0A.
    EXPECT_EQ(ReplyMailto(head, {"x = y"}),
              "mailto:j@example.org"
              "?subject=Re%3A%20Q%26A%3A%20100%25%20sure%3F%20%231"
              "&In-Reply-To=%3Ca%2Bb%40example.org%3E"
              "&References=%3Ca%2Bb%40example.org%3E"
              "&body=On%20Mon%2C%2001%20Jan%202024%2010%3A00%3A00%20%2B0000%2C%20J%C3%BCrgen%20wrote%3A"
              "%0D%0A%3E%20x%20%3D%20y%0D%0A");

    std::vector<std::string> withReplyTo = head;
    // Reply-To is preferred to From and both of its mailboxes are used. The names are left out,
    // and the comma between the two addresses is not encoded.
    withReplyTo.push_back("Reply-To: \"List, The\" <list@example.org>, other@example.net");
    const std::string url = ReplyMailto(withReplyTo, {});
    EXPECT_EQ(url.rfind("mailto:list@example.org,other@example.net?subject=", 0), 0u) << url;

    // Nothing of the article can end the address or a field early.
    EXPECT_EQ(MailtoEncode("a?b&c=d#e/f%g h\xC3\xA9"), "a%3Fb%26c%3Dd%23e%2Ff%25g%20h%C3%A9");
    // With true as second argument the @ stays as it is, but the question mark is still encoded,
    // since a plain one would start the fields of the link.
    EXPECT_EQ(MailtoEncode("odd?user@x", true), "odd%3Fuser@x");
}

} // namespace
