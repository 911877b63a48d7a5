// Fuzzes the whole article reader: the input is an article (header, MIME
// structure, parameters, encodings), served by the scripted peer to a
// TQXNNTP that reads it as ARTICLE 1.
//
// - No crash, whatever the article holds; a failure of the reading is an
//   exception, never worse.
// - Every file the component lists exists, as a regular file, in its
//   attachment folder; nothing else is written there, nothing beside it.
//
//   build/tests/fuzz/article_fuzz -max_total_time=60 [corpus dir] tests/mime/articles
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/pump.h>

#include "scriptedpeer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

using namespace qx;

namespace {

namespace fs = std::filesystem;

void Require(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::abort();
    }
}

// The article as the server sends it: CR LF line ends, dot-stuffed, ended.
std::string Wire(const uint8_t* data, size_t size)
{
    std::string out = "220 1 <f@x>\r\n";
    bool lineStart = true;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (lineStart && c == '.')
            out += '.';
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
        lineStart = c == '\n';
    }
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

struct TFolders {
    fs::path Root, Files;
    TFolders()
    {
        std::string tmpl = (fs::temp_directory_path() / "qx-article-fuzz-XXXXXX").string();
        Require(::mkdtemp(tmpl.data()) != nullptr, "no temporary folder");
        Root = tmpl;
        Files = Root / "files";
        // Temporary files of the component go beside, where they are seen.
        ::setenv("TMPDIR", Root.c_str(), 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFolders folders;
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("ARTICLE 1").Send(Wire(data, size)).Expect("QUIT").Send("205 bye\r\n");
    peer.Start();
    {
        TQXNNTP nntp(nullptr);
        nntp.SetHost("127.0.0.1");
        nntp.SetPort(peer.Port());
        nntp.SetTimeOut(2000);
        nntp.SetAttachmentFolder(folders.Files.string());
        // Half the inputs are read as a printing reader reads them, Body's
        // items handed over as they become final.
        if (size % 2)
            nntp.OnBodyItem = [](std::string_view) {};
        try {
            nntp.Connect();
            nntp.RetrieveArticle(1);
            (void)nntp.BodyText();
        } catch (const std::exception&) {
            // A refused or broken article: a failure, as it should be.
        }
        std::set<std::string> listed(nntp.Attachments().begin(), nntp.Attachments().end());
        for (const std::string& name : listed) {
            Require(name.find('/') == std::string::npos && name != "." && name != "..", "a name outside: " + name);
            Require(fs::is_regular_file(fs::symlink_status(folders.Files / name)), "listed but missing: " + name);
        }
        // A damaged file, or one still waiting for its other parts, keeps its
        // bytes and is reported in its own list ("NAME: REASON"; names hold
        // no colon), never as extracted.
        std::set<std::string> reported = listed;
        const TStringList incomplete = nntp.IncompleteAttachments();
        const TStringList damaged = nntp.DamagedAttachments();
        for (const TStringList* l : {&damaged, &incomplete})
            for (const std::string& entry : *l) {
                const std::string name = entry.substr(0, entry.find(':'));
                Require(listed.count(name) == 0, "listed as extracted and damaged: " + name);
                reported.insert(name);
            }
        if (fs::exists(folders.Files))
            for (const auto& e : fs::directory_iterator(folders.Files))
                Require(reported.count(e.path().filename().string()) == 1 && e.is_regular_file(),
                        "not listed: " + e.path().filename().string());
        for (const auto& e : fs::directory_iterator(folders.Root))
            Require(e.path().filename() == "files", "written beside the folder: " + e.path().string());
        try {
            nntp.Disconnect();
        } catch (const std::exception&) {
        }
    }
    peer.Wait(ScriptedPeer::Ms(2000));
    std::error_code ec;
    fs::remove_all(folders.Files, ec);
    return 0;
}
