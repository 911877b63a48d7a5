// qxnntp post --yenc: files as yEnc articles, one per part, that decode to
// the file; and article and read failing on a damaged file. Against the
// scripted peer.
#include "clifixture.h"
#include "scriptedpeer.h"

#include <qxnntp/codec/yencdecoder.h>
#include <qxnntp/codec/yencencoder.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace qx;

namespace {

// Adds the closing QUIT exchange to the caller's script and starts the peer, so a caller scripts
// only up to the last reply before QUIT and doesn't call Start itself. The connection options go
// before args, with -d only when dir is given. NNTPSERVER is unset, which keeps the machine's own
// setting out of the run.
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

// The same n and seed give the same bytes on each call, because the standard fixes the sequence of
// mt19937. Tests rely on this to rebuild the expected data instead of passing it around, and a
// shorter n with the same seed gives a prefix of the longer string.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// The header value of Name in a captured article, and its body with the
// dot-stuffing undone and LF line ends.
struct TPosted {
    // Keyed by the text before the first ": "; a header that occurs twice keeps its last value.
    std::map<std::string, std::string> Header;
    std::string Body;
};

// Cuts Raw at each CRLF; the first empty line switches from header to body, and a lone dot ends
// the article. Every line up to that dot must end in CRLF and every header line must hold ": ",
// since neither search result is checked. Folded header lines are not joined.
TPosted Parse(const std::string& Raw)
{
    TPosted p;
    bool body = false;
    std::size_t start = 0;
    while (start < Raw.size()) {
        const std::size_t crlf = Raw.find("\r\n", start);
        std::string line = Raw.substr(start, crlf - start);
        start = crlf + 2;
        // Tested before the dot-stuffing is undone: a body line "." travels as ".." and must not
        // pass for the end.
        if (line == ".")
            break;
        if (!body) {
            if (line.empty()) {
                body = true;
                continue;
            }
            const std::size_t colon = line.find(": ");
            p.Header[line.substr(0, colon)] = line.substr(colon + 2);
            continue;
        }
        // Exactly one dot goes, so "..x" becomes ".x".
        if (!line.empty() && line[0] == '.')
            line.erase(0, 1);
        p.Body += line + "\n";
    }
    return p;
}

TEST_F(CliTest, PostYencSendsOneArticlePerPartThatDecodesToTheFile)
{
    // With a part size of 10000, the 25000 bytes of a make parts of 10000, 10000 and 5000; the
    // 3000 bytes of b fit in one.
    const std::string a = RandomBytes(25000, 1), b = RandomBytes(3000, 2);
    const auto pa = WriteFile("a.bin", a), pb = WriteFile("b.bin", b);
    ScriptedPeer peer;
    peer.Send("200 ready\r\n");
    for (int i = 0; i < 4; ++i) // a in 3 parts of 10000, b in one
        peer.Expect("POST").Send("340 send\r\n").ReadUntilDotLine().Send("240 posted\r\n");
    TCliResult r = RunAgainst(peer, {"post", "--yenc", "--newsgroups", "g", "--from", "f@x", "--subject", "Files",
                                     "--part-size", "10000", pa.string(), pb.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    const std::vector<std::string> captures = peer.Captures();
    // Fatal on a mismatch, because the loop below indexes four captures.
    ASSERT_EQ(captures.size(), 4u);
    const std::vector<std::string> subjects = {"Files [1/2] \"a.bin\" yEnc (1/3)", "Files [1/2] \"a.bin\" yEnc (2/3)",
                                               "Files [1/2] \"a.bin\" yEnc (3/3)", "Files [2/2] \"b.bin\" yEnc (1/1)"};
    // Filled part by part at the place each article's own header names, so a wrong Begin spoils
    // the final comparison with a.
    std::string file(a.size(), '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        const TPosted p = Parse(captures[i]);
        EXPECT_EQ(p.Header.at("Subject"), subjects[i]);
        // rfind with position 0 can match only at the start, which makes this a "starts with"
        // test. The single-part file must have neither part= nor total= in its =ybegin line.
        EXPECT_EQ(p.Body.rfind(i < 3 ? "=ybegin part=" + std::to_string(i + 1) + " total=3 line=128 size=25000 name=a.bin\n"
                                     : "=ybegin line=128 size=3000 name=b.bin\n",
                               0),
                  0u)
            << p.Body.substr(0, 80);
        std::string out;
        TYencDecoder dec([&](const uint8_t* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); });
        dec.Feed(p.Body);
        const TDecodeResult res = dec.Finish();
        EXPECT_TRUE(res.Good()) << res.Reason;
        if (i == 3) {
            EXPECT_EQ(out, b);
            EXPECT_TRUE(dec.Header().Crc32.has_value());
        } else {
            // Begin and End count from 1 and include both ends: part 2 covers 10001 to 20000, and
            // 20000 - 10001 + 1 = 10000 bytes. Its place in file is then Begin - 1 = 10000. A
            // wrong size must stop the test here, as replace would otherwise shift everything
            // after it.
            ASSERT_EQ(out.size(), dec.Header().End.value() - dec.Header().Begin.value() + 1);
            file.replace(dec.Header().Begin.value() - 1, out.size(), out);
            // Only the last part carries the file's CRC.
            EXPECT_EQ(dec.Header().Crc32.has_value(), i == 2);
        }
        // Every line but the keyword lines is 128 characters, or 129 ending in an escape.
        for (std::size_t at = 0, lf; (lf = p.Body.find('\n', at)) != std::string::npos; at = lf + 1) {
            const std::string line = p.Body.substr(at, lf - at);
            // Also passed over are the last line of the body and the data line right before =yend,
            // which holds the remainder and may be short.
            if (line.rfind("=y", 0) == 0 || p.Body.find('\n', lf + 1) == std::string::npos
                || p.Body.compare(lf + 1, 5, "=yend") == 0)
                continue;
            // An escape is two characters that stay on one line: when "=" lands in column 128, its
            // partner follows as the 129th.
            EXPECT_TRUE(line.size() == 128 || (line.size() == 129 && line[127] == '=')) << line.size();
        }
    }
    EXPECT_EQ(file, a);
}

// The cases in turn: no file, a part size of zero, one that is not a number, --article together
// with --yenc, and --part-size without --yenc. Nothing listens on the port, so the status must
// come from checking the options and not from a server.
TEST_F(CliTest, PostYencRefusesWrongUse)
{
    const auto pa = WriteFile("a.bin", "x");
    const std::vector<std::vector<std::string>> cases = {
        {"post", "--yenc", "--newsgroups", "g", "--from", "f", "--subject", "s"},
        {"post", "--yenc", "--newsgroups", "g", "--from", "f", "--subject", "s", "--part-size", "0", pa.string()},
        {"post", "--yenc", "--newsgroups", "g", "--from", "f", "--subject", "s", "--part-size", "9x", pa.string()},
        {"post", "--yenc", "--article", pa.string()},
        {"post", "--newsgroups", "g", "--from", "f", "--subject", "s", "--part-size", "10"},
    };
    for (const auto& args : cases) {
        TCliCall call;
        call.Args = {"-H", "127.0.0.1", "-p", std::to_string(ScriptedPeer::UnusedPort())};
        call.Args.insert(call.Args.end(), args.begin(), args.end());
        const TCliResult r = RunCli(call);
        EXPECT_EQ(r.Status, 2) << args.back() << ": " << r.Err;
    }
}

// A complete ARTICLE reply for article 3: status line, headers, one line of text, then the yEnc
// data of 2000 seeded bytes. The cut falls at the start of the =yend line, so the closing dot
// still stands on a line of its own.
std::string DamagedArticle()
{
    std::string yenc;
    TYencEncoder enc([&](const char* t, std::size_t n) { yenc.append(t, n); });
    const std::string data = RandomBytes(2000, 3);
    enc.BeginFile("f.bin", data.size());
    enc.Feed(data.data(), data.size());
    enc.Finish();
    // Cut short: the article ends before =yend.
    yenc.resize(yenc.find("=yend"));
    return "220 3 <a@x>\r\nFrom: a\r\nSubject: s\r\n\r\nhi\r\n" + yenc + ".\r\n";
}

TEST_F(CliTest, ArticleAndReadFailOnADamagedFile)
{
    for (const char* command : {"article", "read"}) {
        // One folder per command, so that the second run cannot be judged by the f.bin of the
        // first.
        const auto dir = MakeDir(std::string("out-") + command);
        ScriptedPeer peer;
        peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 1 3 3 g\r\n").Expect("ARTICLE 3").Send(DamagedArticle());
        const TCliResult r = RunAgainst(peer, {command, "g", "3"}, dir.string());
        EXPECT_EQ(r.Status, 1) << command;
        EXPECT_NE(r.Out.find("hi\n"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("File \"f.bin\" is damaged: no =yend line"), std::string::npos) << r.Out;
        const std::vector<std::string> err = SplitLines(r.Err);
        ASSERT_EQ(err.size(), 1u) << r.Err;
        EXPECT_EQ(err[0].rfind("damaged: f.bin: no =yend line", 0), 0u) << r.Err;
        // What was decoded before the cut must be a prefix of the source, rebuilt here from the
        // same size and seed. An empty file would pass this too, hence the size check that
        // follows.
        EXPECT_EQ(ReadFileBytes(dir / "f.bin"), RandomBytes(2000, 3).substr(0, ReadFileBytes(dir / "f.bin").size()));
        EXPECT_GT(ReadFileBytes(dir / "f.bin").size(), 1000u);
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    }
}

// Part 1 of 2 of g.bin: written, but the file waits for its other part.
std::string FirstOfTwoParts()
{
    std::string yenc;
    TYencEncoder enc([&](const char* t, std::size_t n) { yenc.append(t, n); });
    const std::string data = RandomBytes(3000, 4);
    // The part announces the whole file's 3000 bytes but covers only the 1500 from offset 0, which
    // are all that is fed.
    enc.BeginPart("g.bin", data.size(), 1, 2, 0, 1500);
    enc.Feed(data.data(), 1500);
    enc.Finish();
    return "220 4 <b@x>\r\nFrom: a\r\nSubject: s\r\n\r\nthere\r\n" + yenc + ".\r\n";
}

// The damage in article 3 must not stop the run: the peer still expects ARTICLE 4, and the failure
// shows only in the exit status and on stderr. With "--mbox -" the mbox is read from stdout.
TEST_F(CliTest, FetchFetchesEveryArticleThenFailsOnADamagedFile)
{
    const auto dir = MakeDir("out-fetch");
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("GROUP g").Send("211 2 3 4 g\r\n");
    peer.Expect("ARTICLE 3").Send(DamagedArticle()).Expect("ARTICLE 4").Send(FirstOfTwoParts());
    const TCliResult r = RunAgainst(peer, {"fetch", "g", "3-4", "--mbox", "-"}, dir.string());
    EXPECT_EQ(r.Status, 1) << r.Err;
    // Both articles are in the mbox, each with its note.
    EXPECT_NE(r.Out.find("File \"f.bin\" is damaged: no =yend line"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("there\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("File \"g.bin\" is incomplete: part 1 of 2"), std::string::npos) << r.Out;
    const std::vector<std::string> err = SplitLines(r.Err);
    ASSERT_EQ(err.size(), 2u) << r.Err;
    // The incomplete file is reported first, although the damaged one belongs to the earlier
    // article.
    EXPECT_EQ(err[0], "incomplete: g.bin: 1 of 2 parts") << r.Err;
    EXPECT_EQ(err[1].rfind("damaged: f.bin: no =yend line", 0), 0u) << r.Err;
    EXPECT_GT(ReadFileBytes(dir / "f.bin").size(), 1000u);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
