// post: the message from stdin with the header values and attachments from
// the options, or (--article) a whole article from stdin, or (--yenc) files
// as yEnc articles, one per part.
#include "commands.h"

#include <qxnntp/codec/yencencoder.h>
#include <qxnntp/platform/exceptions.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The header options, each with the article header it makes.
struct THeaderOption {
    const char* Option;
    const char* Header;
};
constexpr THeaderOption kHeaderOptions[] = {
    {"newsgroups", "Newsgroups"}, {"from", "From"},
    {"subject", "Subject"},       {"reply-to", "Reply-To"},
    {"distribution", "Distribution"}, {"organization", "Organization"},
};

// The default size of a yEnc part: a part and its article stay well below
// what servers commonly take.
constexpr uint64_t kDefaultPartSize = 700000;

uint64_t PartSizeOf(const TInvocation& Call)
{
    if (!Call.Has("part-size"))
        return kDefaultPartSize;
    const std::string v = Call.Value("part-size");
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n == 0)
        throw EUsageError("post --part-size takes a number of bytes above 0: " + v);
    return n;
}

void CheckPostOptions(const TInvocation& Call)
{
    if (Call.Has("yenc")) {
        if (Call.Has("article") || Call.Has("attach"))
            throw EUsageError("post --yenc cannot be given with --article or --attach");
        if (Call.Args.empty())
            throw EUsageError("post --yenc needs the files to post");
        if (!Call.Has("newsgroups") || !Call.Has("from") || !Call.Has("subject"))
            throw EUsageError("post --yenc needs --newsgroups, --from and --subject");
        PartSizeOf(Call);
        return;
    }
    if (Call.Has("part-size"))
        throw EUsageError("post --part-size goes with --yenc");
    if (!Call.Args.empty())
        throw EUsageError("post: unknown argument " + Call.Args[0]);
    if (Call.Has("article")) {
        for (const auto& h : kHeaderOptions)
            if (Call.Has(h.Option))
                throw EUsageError(std::string("post --article takes the headers from the article: --") + h.Option
                                  + " cannot be given with it");
    } else if (!Call.Has("newsgroups") || !Call.Has("from") || !Call.Has("subject"))
        throw EUsageError("post needs --newsgroups, --from and --subject, or --article");
}

// The folder the attachment paths are relative to: the caller's, taken
// while checking the arguments.
std::filesystem::path GCallerDir;

void CheckPost(const TInvocation& Call)
{
    CheckPostOptions(Call);
    std::error_code ec;
    GCallerDir = std::filesystem::current_path(ec);
}

// The lines of stdin, split at LF; a CR before the LF goes with the line
// end. A last line without LF is a line too.
TStringList ReadMessage(std::FILE* In)
{
    TStringList lines;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, In)) > 0)
        text.append(buf, n);
    if (std::ferror(In))
        throw Exception("Cannot read the message from stdin");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t stop = end;
        if (end < text.size() && stop > start && text[stop - 1] == '\r')
            --stop;
        lines.Add(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

bool SameName(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string Trimmed(std::string_view S)
{
    const std::size_t a = S.find_first_not_of(" \t");
    if (a == std::string_view::npos)
        return {};
    return std::string(S.substr(a, S.find_last_not_of(" \t") - a + 1));
}

std::string Lower(std::string S)
{
    for (char& c : S)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return S;
}

// What the component writes itself, whatever the article says: an article
// that says anything else would lose it, so it is refused instead.
void CheckMimeHeader(const std::string& Name, const std::string& Value)
{
    std::string v = Lower(Value);
    v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == ' ' || c == '\t' || c == '"'; }), v.end());
    if (SameName(Name, "Mime-Version")) {
        if (v != "1.0")
            throw Exception("article header Mime-Version: " + Value + " cannot be posted: the article goes out "
                            "as Mime-Version 1.0");
        return;
    }
    if (v != "text/plain" && v != "text/plain;" && v != "text/plain;charset=us-ascii")
        throw Exception("article header Content-Type: " + Value + " cannot be posted: the text goes out as "
                        "text/plain; charset=\"us-ascii\"");
}

// An article read for --article: the header values, and the body lines.
struct TArticle {
    std::string Values[std::size(kHeaderOptions)];
    bool Given[std::size(kHeaderOptions)] = {};
    TStringList Body;
};

// Header lines up to the first empty line, then the body. A line that
// begins with a space or TAB continues the header before it (RFC 5322
// 2.2.3). Only the headers the component can send are taken; any other is
// refused, so that nothing of the article is dropped unseen.
TArticle ParseArticle(const TStringList& Lines)
{
    TArticle a;
    std::vector<std::pair<std::string, std::string>> headers;
    int i = 0;
    for (; i < Lines.Count(); ++i) {
        const std::string& line = Lines[i];
        if (line.empty()) {
            ++i;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (headers.empty())
                throw Exception("article begins with a continuation line: " + line);
            headers.back().second += line;
            continue;
        }
        const std::size_t colon = line.find(':');
        const bool named = colon != std::string::npos && colon > 0
            && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                           [](char c) { return c > ' ' && c < 127; });
        if (!named)
            throw Exception("not a header line (the article's header ends at its first empty line): " + line);
        headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    for (; i < Lines.Count(); ++i)
        a.Body.Add(Lines[i]);

    for (const auto& [name, raw] : headers) {
        const std::string value = Trimmed(raw);
        if (SameName(name, "Mime-Version") || SameName(name, "Content-Type")) {
            CheckMimeHeader(name, value);
            continue;
        }
        std::size_t k = 0;
        while (k < std::size(kHeaderOptions) && !SameName(name, kHeaderOptions[k].Header))
            ++k;
        if (k == std::size(kHeaderOptions))
            throw Exception("article header " + name + " cannot be posted: only Newsgroups, From, Subject, "
                            "Reply-To, Distribution, Organization, Mime-Version and Content-Type are sent");
        if (a.Given[k])
            throw Exception("article has more than one " + std::string(kHeaderOptions[k].Header) + " header");
        a.Given[k] = true;
        a.Values[k] = value;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        if (!a.Given[k])
            throw Exception("article lacks a " + std::string(kHeaderOptions[k].Header) + " header");
        if (a.Values[k].empty())
            throw Exception("article's " + std::string(kHeaderOptions[k].Header) + " header is empty");
    }
    return a;
}

// Read before connecting: no server waits while the message is typed, and
// an article that cannot be posted fails without one.
TArticle GArticle;

void PreparePost(const TInvocation& Call)
{
    if (Call.Has("yenc")) {
        // The files are opened now, so that a missing one fails before
        // anything is posted.
        for (const std::string& path : Call.Args) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec))
                throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw EFOpenError("Cannot open file \"" + path + "\".");
        }
        return;
    }
    TStringList lines = ReadMessage(stdin);
    if (Call.Has("article")) {
        GArticle = ParseArticle(lines);
        return;
    }
    for (std::size_t k = 0; k < std::size(kHeaderOptions); ++k)
        GArticle.Values[k] = Call.Value(kHeaderOptions[k].Option);
    GArticle.Body = std::move(lines);
}

// The name a file goes out under: its last path component.
std::string PostedName(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Each file yEnc-encoded (lines of 128), one article per part of PartSize
// bytes, under "SUBJECT [n/N] "NAME" yEnc (p/P)". The encoded lines are the
// message as they are: they hold no CR, LF or NUL, and the component
// dot-stuffs a leading ".".
void PostYenc(TCommandContext& Ctx, const TInvocation& Call)
{
    TQXNNTP& n = Ctx.Nntp;
    const uint64_t partSize = PartSizeOf(Call);
    const std::string subject = Call.Value("subject");
    n.SetPostNewsGroups(Call.Value("newsgroups"));
    n.SetFrom(Call.Value("from"));
    n.SetReplyTo(Call.Value("reply-to"));
    n.SetDistribution(Call.Value("distribution"));
    n.SetOrganization(Call.Value("organization"));
    n.PostAttachments().Clear();
    const std::size_t files = Call.Args.size();
    for (std::size_t f = 0; f < files; ++f) {
        const std::string& path = Call.Args[f];
        const std::string name = PostedName(path);
        if (name.empty() || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw Exception("Cannot post \"" + path + "\" as yEnc: the name holds a line end");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw EFOpenError("Cannot open file \"" + path + "\".");
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(path, ec);
        if (ec)
            throw EFOpenError("Cannot open file \"" + path + "\". " + ec.message());
        const uint64_t parts = size == 0 ? 1 : (size + partSize - 1) / partSize;
        if (parts > UINT32_MAX)
            throw Exception("Cannot post \"" + path + "\" as yEnc: too many parts");
        TStringList lines;
        std::string pending; // the encoder's text not yet ended by CR LF
        TYencEncoder enc([&](const char* text, std::size_t len) {
            pending.append(text, len);
            std::size_t start = 0;
            for (std::size_t crlf; (crlf = pending.find("\r\n", start)) != std::string::npos; start = crlf + 2)
                lines.Add(pending.substr(start, crlf - start));
            pending.erase(0, start);
        });
        std::vector<char> buf(std::size_t(1) << 16);
        for (uint64_t p = 1; p <= parts; ++p) {
            Ctx.CheckInterrupted();
            const uint64_t offset = (p - 1) * partSize;
            const uint64_t count = std::min(partSize, size - offset);
            lines.Clear();
            if (parts == 1)
                enc.BeginFile(name, size);
            else
                enc.BeginPart(name, size, static_cast<uint32_t>(p), static_cast<uint32_t>(parts), offset, count);
            for (uint64_t left = count; left > 0;) {
                const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, buf.size()));
                in.read(buf.data(), static_cast<std::streamsize>(want));
                if (static_cast<std::size_t>(in.gcount()) != want)
                    throw EReadError("Cannot read file \"" + path + "\".");
                enc.Feed(buf.data(), want);
                left -= want;
            }
            enc.Finish();
            if (!pending.empty())
                lines.Add(pending);
            pending.clear();
            n.SetSubject(subject + " [" + std::to_string(f + 1) + "/" + std::to_string(files) + "] \"" + name
                         + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(parts) + ")");
            n.SetPostMessage(lines);
            n.PostArticle();
        }
    }
}

void RunPost(TCommandContext& Ctx, const TInvocation& Call)
{
    if (Call.Has("yenc")) {
        PostYenc(Ctx, Call);
        return;
    }
    TQXNNTP& n = Ctx.Nntp;
    const std::string* v = GArticle.Values;
    n.SetPostNewsGroups(v[0]);
    n.SetFrom(v[1]);
    n.SetSubject(v[2]);
    n.SetReplyTo(v[3]);
    n.SetDistribution(v[4]);
    n.SetOrganization(v[5]);
    n.PostAttachments().Clear();
    for (const std::string& path : Call.Values("attach")) {
        std::filesystem::path p(path);
        n.PostAttachments().Add(p.is_absolute() || GCallerDir.empty() ? path : (GCallerDir / p).string());
    }
    n.SetPostMessage(GArticle.Body);
    Ctx.CheckInterrupted();
    n.PostArticle();
}

const TCommandRegistration kPost(
    {.Name = "post",
     .Synopsis = "post --newsgroups G --from F --subject S\npost --article\n"
                 "post --yenc --newsgroups G --from F --subject S [--part-size BYTES] FILE...",
     .Summary = "posts the message read from stdin; with --article the whole article (headers, empty line, body)",
     .Order = 50,
     .Options = {{"newsgroups", "G", "the groups to post to, comma-separated"},
                 {"from", "F", "the sender"},
                 {"subject", "S", "the subject"},
                 {"reply-to", "R", "where replies go"},
                 {"distribution", "D", "the distribution"},
                 {"organization", "O", "the organization"},
                 {"attach", "FILE", "attaches FILE (any number of times)"},
                 {"article", nullptr, "stdin holds the whole article, whose headers take the place of the options "
                                      "above (not of --attach)"},
                 {"yenc", nullptr, "posts each FILE yEnc-encoded, one article per part, under "
                                   "\"S [n/N] \"NAME\" yEnc (p/P)\""},
                 {"part-size", "BYTES", "the bytes of a file in one yEnc part (default 700000)"}},
     .CheckArgs = CheckPost,
     .Prepare = PreparePost,
     .Run = RunPost});

} // namespace
