// qxnntp headers with decoded subjects and senders, and qxnntp read: the
// article as a reader shows it. Against the scripted peer.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The test scripts the dialogue up to its last reply and hands the peer over; the closing QUIT is
// appended here and the peer started, so a test adds nothing to the script after this call and
// uses a new peer for each run. The connection options come first in Args, then -d with its folder
// unless dir is empty, then the command of the test.
TCliResult RunAgainst(ScriptedPeer& peer, std::vector<std::string> args, const std::string& dir = {})
{
    peer.Expect("QUIT").Send("205 bye\r\n");
    peer.Start();
    TCliCall call;
    call.Args = {"-H", "127.0.0.1", "-p", std::to_string(peer.Port())};
    if (!dir.empty())
        call.Args.insert(call.Args.end(), {"-d", dir});
    call.Args.insert(call.Args.end(), args.begin(), args.end());
    call.UnsetEnv = {"NNTPSERVER"};
    call.Limit = 15s;
    return RunCli(call);
}

// The server's column order is number, subject, sender, date, message id, references, bytes,
// lines. headers prints the line count before the references and the bytes last, so row 1, ending
// in 1234 and 12, comes out with 12 after the message id and 1234 at the end. Row 2 has no
// references and must keep the empty column.
const std::string kOverview = "224 overview follows\r\n"
                              "1\t=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus =?ISO-8859-1?B?S/Zsbg==?=\t"
                              "=?ISO-8859-1?Q?J=F6rg?= <j@x>\tdate\t<1@x>\t<0@x> <00@x>\t1234\t12\r\n"
                              "2\tplain\tann@x\tdate\t<2@x>\t\t99\t1\r\n"
                              ".\r\n";

TEST_F(CliTest, HeadersDecodesSubjectAndSenderAndAddsReferencesAndBytes)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 2 1 2 g\r\n").Expect("XOVER 1-2").Send(kOverview);
    TCliResult r = RunAgainst(peer, {"headers", "g"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // The literal is split after \x9F because the "e" that follows is a hex digit and would be
    // read as part of the escape. In the subject S/Zsbg== is the bytes 4B F6 6C 6E in ISO-8859-1,
    // which must come out as UTF-8 "K\xC3\xB6ln".
    EXPECT_EQ(r.Out, "1\tGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\tJ\xC3\xB6rg <j@x>\tdate\t<1@x>\t12\t<0@x> <00@x>\t1234\n"
                     "2\tplain\tann@x\tdate\t<2@x>\t1\t\t99\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliTest, HeadersRawAndJson)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 2 1 2 g\r\n").Expect("XOVER 1-2").Send(kOverview);
    // With --raw the encoded words stay as the server sent them, but the columns are still
    // reordered.
    TCliResult r = RunAgainst(peer, {"headers", "g", "--raw"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(SplitLines(r.Out)[0], "1\t=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus =?ISO-8859-1?B?S/Zsbg==?=\t"
                                    "=?ISO-8859-1?Q?J=F6rg?= <j@x>\tdate\t<1@x>\t12\t<0@x> <00@x>\t1234");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();

    ScriptedPeer peer2;
    peer2.Send("200 ready\r\n").Expect("GROUP g").Send("211 2 1 2 g\r\n").Expect("XOVER 1-2").Send(kOverview);
    r = RunAgainst(peer2, {"headers", "g", "--json"});
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // Number, lines and bytes are JSON numbers without quotes, and the missing references are an
    // empty string, not a left-out field.
    EXPECT_EQ(SplitLines(r.Out)[1], R"({"number":2,"subject":"plain","from":"ann@x","date":"date",)"
                                    R"("message_id":"<2@x>","lines":1,"references":"","bytes":99})");
    EXPECT_TRUE(peer2.Wait()) << peer2.ErrorText();
}

// Each part needs its own decoding step. The white space between the two encoded words of the
// folded subject is dropped, and the space in the result comes from the "_" of the second word. In
// the body "=" at the line end is a soft break, while "=20" leaves a trailing space, which in
// format=flowed joins the line to the next. The file name is percent-encoded UTF-8, and AAEC is
// the bytes 00 01 02.
const std::string kArticle =
    "220 3 <3@x> article\r\n"
    "Path: news!not-shown\r\n"
    "From: =?UTF-8?Q?Ren=C3=A9?= <r@x>\r\n"
    "Newsgroups: g\r\n"
    "Subject: =?UTF-8?B?w5xiZXI=?=\r\n"
    "  =?UTF-8?Q?_alles?=\r\n"
    "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
    "Message-ID: <3@x>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=ISO-8859-1; format=flowed\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=FC=DFe aus einem langen =\r\n"
    "Satz, der=20\r\n"
    "weitergeht.\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''%C3%BCbersicht.bin\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--b--\r\n"
    ".\r\n";

TEST_F(CliTest, ReadShowsTheArticleAsAReaderDoes)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 1 3 3 g\r\n").Expect("ARTICLE 3").Send(kArticle);
    const std::filesystem::path dir = MakeDir("files");
    TCliResult r = RunAgainst(peer, {"read", "g", "3"}, dir.string());
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    // The header lines come in the order of the reader, not of the article: Newsgroups moves
    // behind Date, and Path and the MIME fields are left out.
    EXPECT_EQ(r.Out, "From: Ren\xC3\xA9 <r@x>\n"
                     "Subject: \xC3\x9C" "ber alles\n"
                     "Date: Mon, 01 Jan 2024 10:00:00 +0000\n"
                     "Newsgroups: g\n"
                     "Message-ID: <3@x>\n"
                     "\n"
                     "Gr\xC3\xBC\xC3\x9F" "e aus einem langen Satz, der weitergeht.\n"
                     "\n"
                     "File \"\xC3\xBC" "bersicht.bin\" extracted\n");
    EXPECT_EQ(r.Err, "attachment: \xC3\xBC" "bersicht.bin\n");
    // The length 3 is given because the first byte is NUL, which would otherwise end the literal
    // at once.
    EXPECT_EQ(ReadFileBytes(dir / "\xC3\xBC" "bersicht.bin"), std::string("\x00\x01\x02", 3));
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliTest, ReadJsonIsOneObject)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 1 3 3 g\r\n").Expect("ARTICLE 3").Send(kArticle);
    const std::filesystem::path dir = MakeDir("files");
    TCliResult r = RunAgainst(peer, {"read", "g", "3", "--json"}, dir.string());
    QX_TRACE(r);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "{\"group\":\"g\",\"number\":3,\"from\":\"Ren\xC3\xA9 <r@x>\",\"subject\":\"\xC3\x9C"
                     "ber alles\",\"date\":\"Mon, 01 Jan 2024 10:00:00 +0000\",\"newsgroups\":\"g\","
                     "\"message_id\":\"<3@x>\",\"text\":[\"Gr\xC3\xBC\xC3\x9F" "e aus einem langen Satz, der "
                     "weitergeht.\",\"\",\"File \\\"\xC3\xBC" "bersicht.bin\\\" extracted\"],"
                     "\"attachments\":[\"\xC3\xBC" "bersicht.bin\"]}\n");
    // The attachment names are in the JSON object here, so the "attachment:" line of the plain
    // output must not appear on stderr.
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(CliTest, ReadChecksItsArguments)
{
    // The cases are a missing group and number, a number that is none, and one argument too many.
    // The first element spells out its type, since the type of the list is deduced from it.
    for (std::vector<std::string> args : {std::vector<std::string>{"read"}, {"read", "g", "x"}, {"read", "g", "1", "2"}}) {
        TCliCall call;
        call.Args = args;
        call.UnsetEnv = {"NNTPSERVER"};
        TCliResult r = RunCli(call);
        QX_TRACE(r);
        EXPECT_EQ(r.Status, 2);
    }
}

} // namespace
