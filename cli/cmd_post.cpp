// post: the message from stdin with the header values and attachments from
// the options, or (--article) a whole article from stdin.
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

void CheckPostOptions(const TInvocation& Call)
{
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
    TStringList lines = ReadMessage(stdin);
    if (Call.Has("article")) {
        GArticle = ParseArticle(lines);
        return;
    }
    for (std::size_t k = 0; k < std::size(kHeaderOptions); ++k)
        GArticle.Values[k] = Call.Value(kHeaderOptions[k].Option);
    GArticle.Body = std::move(lines);
}

void RunPost(TCommandContext& Ctx, const TInvocation& Call)
{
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
     .Synopsis = "post --newsgroups G --from F --subject S\npost --article",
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
                                      "above (not of --attach)"}},
     .CheckArgs = CheckPost,
     .Prepare = PreparePost,
     .Run = RunPost});

} // namespace
