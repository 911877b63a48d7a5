// Posting (POST): the article's header lines, a plain text body or a
// multipart/mixed body with one base64 part per attached file, and the "."
// that ends it.
#include <qxnntp/nntp/qxnntp.h>

#include "attachmentfiles.h"
#include <qxnntp/platform/fileutil.h>
#include <qxnntp/codec/qxuuprocessor.h>
#include "socketcork.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace qx {

namespace {

constexpr const char* kTempFile = "temp.mim";
constexpr std::size_t kMaxPiece = 65535; // SendBuffer's length is 16 bits
constexpr std::string_view kTextPlain = "Content-Type: text/plain; charset=\"us-ascii\"";

// A CR or LF in a header value would end the line and start another, so a
// value could add header lines, end the header early or, with a "." line,
// end the article and have the rest taken as commands.
bool BreaksLine(std::string_view v)
{
    return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckHeaderValue(std::string_view v)
{
    if (BreaksLine(v))
        throw Exception("Invalid header value");
}

// The name a part carries: the path without folder or drive. A name with a
// line break is refused; a quote inside the quoted parameter is escaped
// (RFC 2045 5.1, quoted-string).
std::string AttachmentNameOf(const std::string& path)
{
    const std::size_t p = path.find_last_of("/\\:");
    std::string name = p == std::string::npos ? path : path.substr(p + 1);
    if (BreaksLine(name))
        throw Exception("Invalid attachment name");
    std::string quoted;
    for (char c : name) {
        if (c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// Only a regular file is read as an attachment: a folder would be posted as
// an empty part as if all went well, and reading a FIFO or a device could
// wait or never end. A missing file is left to the opening, which says so.
void CheckRegularFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return;
    const std::string reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// Sends the text as it stands, however long: Write keeps only a short text,
// which would cut a long line and lose its CR LF, joining it to the next.
// A send once Abort has been called fails as a canceled write does, so that
// an unfinished article is never taken for a posted one.
void SendText(TQXNNTP& Nntp, bool Aborted, const std::string& Text)
{
    if (Aborted)
        throw ESockError("Write Canceled");
    Nntp.StatusMessage(2, "Sending");
    for (std::size_t pos = 0; pos < Text.size(); pos += kMaxPiece)
        Nntp.SendBuffer(Text.data() + pos, static_cast<uint16_t>(std::min(kMaxPiece, Text.size() - pos)));
}

} // namespace

void TQXNNTP::PostArticle()
{
    RunOperation(true, false, [this] {
        struct TCloseFiles {
            std::vector<std::unique_ptr<TStream>>& Files;
            std::vector<std::string>& Paths;
            ~TCloseFiles()
            {
                Files.clear();
                Paths.clear();
            }
        } closeFiles{PostFiles, PostPaths};

        // What is posted is what the properties held when the post began.
        // Handlers run nested in the waits below and may change the
        // properties meanwhile: a line added to PostMessage would move the
        // list under a loop over it, an attachment added would be one
        // without an opened file, and a header value changed after its
        // check could carry a line break into the article.
        const std::string from = FFrom, subject = FSubject, replyTo = FReplyTo, newsGroups = FPostNewsGroups,
                          distribution = FDistribution, organization = FOrganization;
        const std::vector<std::string> message(FPostMessage.begin(), FPostMessage.end());
        PostPaths.assign(FPostAttachments.begin(), FPostAttachments.end());

        // Everything that can be refused is checked, and every attachment
        // opened, before POST: a post that cannot be made sends nothing.
        for (const std::string* v : {&from, &subject, &replyTo, &newsGroups, &distribution, &organization})
            CheckHeaderValue(*v);
        PostFiles.clear();
        for (const std::string& path : PostPaths) {
            AttachmentNameOf(path);
            CheckRegularFile(path);
            // Creating the temporary file would empty this one before it is
            // read, and destroy the caller's file.
            if (SameFile(path, kTempFile))
                throw EFCreateError(std::string("Cannot create file \"") + kTempFile
                                    + "\". It is one of the files to attach");
            PostFiles.push_back(std::make_unique<TFileStream>(path, fmOpenRead));
        }

        SendAcceptedCommand("POST");
        if (ReplyNumber() != 340)
            return;

        std::string reply;
        try {
            std::optional<TSocketCork> cork(std::in_place, ws::SocketFd(Handle()));
            auto send = [this](const std::string& text) { SendText(*this, Aborted, text); };
            send("From: " + from + "\r\n");
            send("Subject: " + subject + "\r\n");
            send("Reply-To: " + replyTo + "\r\n");
            send("NewsGroups: " + newsGroups + "\r\n");
            if (!distribution.empty())
                send("Distribution: " + distribution + "\r\n");
            if (!organization.empty())
                send("Organization: " + organization + "\r\n");
            send("Mime-Version: 1.0\r\n");
            const bool multipart = !PostPaths.empty();
            if (multipart) {
                Boundary = "====================54535" + TimeToStrNow() + "====";
                send("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\r\n");
            } else {
                send(std::string(kTextPlain) + "\r\n");
            }
            send("\r\n");
            if (multipart) {
                send("--" + Boundary + "\r\n");
                send(std::string(kTextPlain) + "\r\n\r\n");
            }
            for (const std::string& line : message) {
                // A line holding a line break goes out as the lines it holds,
                // each stuffed on its own (RFC 3977 3.1.1: a line that begins
                // with "." gets one more, so none can end the article early).
                std::size_t start = 0;
                do {
                    std::size_t end = line.find('\n', start);
                    std::string_view part(line.data() + start,
                                          (end == std::string::npos ? line.size() : end) - start);
                    if (end != std::string::npos && !part.empty() && part.back() == '\r')
                        part.remove_suffix(1);
                    std::string out;
                    out.reserve(part.size() + 3);
                    if (!part.empty() && part.front() == '.')
                        out += '.';
                    out.append(part);
                    out += "\r\n";
                    send(out);
                    start = end == std::string::npos ? std::string::npos : end + 1;
                } while (start != std::string::npos);
            }
            if (multipart) {
                send("\r\n");
                for (std::size_t i = 1; i <= PostPaths.size(); ++i)
                    SendAttachment(static_cast<int32_t>(i));
                send("--" + Boundary + "--\r\n");
            }
            if (Aborted)
                throw ESockError("Write Canceled");
            cork.reset(); // the article is out before its end line
            reply = Exchange(".");
        } catch (...) {
            // The article is unfinished (or its fate unknown): close without
            // QUIT, so that the server discards it rather than complete a
            // broken one. The next command connects afresh.
            try {
                TWirecore::Disconnect();
            } catch (...) {
                // The failure of the post is the one to report.
            }
            throw;
        }
        // A refused article was complete: the conversation is in step and
        // the connection stays open.
        if (ReplyNumber() >= 400)
            throw Exception(reply);
    });
}

void TQXNNTP::SendAttachment(int32_t Index)
{
    const std::string name = AttachmentNameOf(PostPaths[Index - 1]);
    auto send = [this](const std::string& text) { SendText(*this, Aborted, text); };
    send("--" + Boundary + "\r\n");
    send("Content-Type: application/octet-stream; name=\"" + name + "\"\r\n");
    send("Content-Transfer-Encoding: base64\r\n");
    send("Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n");
    // temp.mim lives in a private folder, removed with it once the part is
    // sent or has failed.
    TPrivateTempFile mimFile(kTempFile);
    {
        TFileStream mim(mimFile.Path(), fmCreate);
        TQXUUProcessor codec(this);
        codec.SetMethod(uuMime);
        codec.SetDestinationStream(&mim);
        codec.Encode(*PostFiles[Index - 1]);
        mim.Flush();
    }
    PostFiles[Index - 1].reset();

    // A failure here fails the post: a part cut short must not be followed
    // by the rest of the article as if it were whole. SendFile raises when a
    // write wait fails (a broken connection's included) and ends quietly
    // when canceled between its steps, which the byte count shows.
    SendFile(mimFile.Path());
    if (BytesRecvd() != BytesTotal())
        throw ESockError(BeenCanceled() ? "Write Canceled" : "Write Failed");
}

} // namespace qx
