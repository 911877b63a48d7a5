// post: the message from stdin, the header values and attachments from the
// options that follow the command.
#include "commands.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct TPostOptions {
    std::string NewsGroups, From, Subject, ReplyTo, Distribution, Organization;
    std::vector<std::string> Attach;
};

TPostOptions ParsePostOptions(const std::vector<std::string>& Args)
{
    TPostOptions o;
    bool haveGroups = false, haveFrom = false, haveSubject = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= Args.size())
                throw EUsageError("missing value for " + a);
            return Args[++i];
        };
        if (a == "--newsgroups") {
            o.NewsGroups = value();
            haveGroups = true;
        } else if (a == "--from") {
            o.From = value();
            haveFrom = true;
        } else if (a == "--subject") {
            o.Subject = value();
            haveSubject = true;
        } else if (a == "--reply-to")
            o.ReplyTo = value();
        else if (a == "--distribution")
            o.Distribution = value();
        else if (a == "--organization")
            o.Organization = value();
        else if (a == "--attach")
            o.Attach.push_back(value());
        else
            throw EUsageError("post: unknown argument " + a);
    }
    if (!haveGroups || !haveFrom || !haveSubject)
        throw EUsageError("post needs --newsgroups, --from and --subject");
    return o;
}

// The folder the attachment paths are relative to: the caller's, taken
// while checking the arguments.
std::filesystem::path GCallerDir;

void CheckPost(const std::vector<std::string>& Args)
{
    ParsePostOptions(Args);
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

void RunPost(TCommandContext& Ctx, const std::vector<std::string>& Args)
{
    const TPostOptions o = ParsePostOptions(Args);
    TQXNNTP& n = Ctx.Nntp;
    n.SetPostNewsGroups(o.NewsGroups);
    n.SetFrom(o.From);
    n.SetSubject(o.Subject);
    n.SetReplyTo(o.ReplyTo);
    n.SetDistribution(o.Distribution);
    n.SetOrganization(o.Organization);
    n.PostAttachments().Clear();
    for (const std::string& path : o.Attach) {
        std::filesystem::path p(path);
        n.PostAttachments().Add(p.is_absolute() || GCallerDir.empty() ? path : (GCallerDir / p).string());
    }
    n.SetPostMessage(ReadMessage(stdin));
    Ctx.CheckInterrupted();
    n.PostArticle();
}

const TCommandRegistration kPost({"post", "post --newsgroups G --from F --subject S",
                                  "posts the message read from stdin; also --reply-to R, --distribution D, "
                                  "--organization O, --attach FILE (any number)",
                                  50, CheckPost, RunPost});

} // namespace
