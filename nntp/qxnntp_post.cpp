// Posting (POST): the article's header lines, a plain text body or a
// multipart/mixed body with one base64 part per attached file, and the "."
// that ends it. A post of plain ASCII goes out as it always has; other text
// is labelled UTF-8 (header values as RFC 2047 encoded words, the text part
// as 8bit or, with a line too long for the wire, quoted-printable, and
// attachment names as RFC 2231 parameters).
#include <qxnntp/nntp/qxnntp.h>

#include "attachmentfiles.h"
#include <qxnntp/platform/fileutil.h>
#include <qxnntp/codec/qxuuprocessor.h>
#include <qxnntp/mime/charset.h>
#include <qxnntp/mime/encodedword.h>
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

// RFC 5322 2.1.1: a line holds at most 998 bytes before its CR LF.
constexpr std::size_t kLineMax = 998;

// A header value for the wire: as it is when it is ASCII, else UTF-8 encoded
// words (a value that is no UTF-8 is taken as windows-1252 first).
std::string HeaderText(const std::string& Name, const std::string& Value)
{
    if (mime::IsAscii(Value) && Value.find("=?") == std::string::npos)
        return Value;
    return mime::EncodeHeaderText(mime::IsUtf8(Value) ? Value : mime::ToUtf8(Value, ""), Name.size());
}

// A References value on lines of at most 78 characters where its
// identifiers allow, folded at the blanks between them (RFC 5322 2.2.3).
std::string FoldedReferences(std::string_view Value)
{
    std::string out;
    std::size_t lineLength = std::string_view("References: ").size();
    std::size_t i = 0;
    while (i < Value.size()) {
        while (i < Value.size() && (Value[i] == ' ' || Value[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < Value.size() && Value[i] != ' ' && Value[i] != '\t')
            ++i;
        if (i == start)
            break;
        const std::string_view id = Value.substr(start, i - start);
        if (!out.empty()) {
            if (lineLength + 1 + id.size() > 78) {
                out += "\r\n";
                lineLength = 0;
            }
            out += ' ';
            ++lineLength;
        }
        out.append(id);
        lineLength += id.size();
    }
    return out;
}

// The lines of the message as they go out, before dot-stuffing: an item
// holding line breaks gives the lines it holds.
std::vector<std::string> MessageLines(const std::vector<std::string>& Message)
{
    std::vector<std::string> lines;
    for (const std::string& line : Message) {
        std::size_t start = 0;
        do {
            std::size_t end = line.find('\n', start);
            std::string_view part(line.data() + start, (end == std::string::npos ? line.size() : end) - start);
            if (end != std::string::npos && !part.empty() && part.back() == '\r')
                part.remove_suffix(1);
            lines.emplace_back(part);
            start = end == std::string::npos ? std::string::npos : end + 1;
        } while (start != std::string::npos);
    }
    return lines;
}

// RFC 2045 6.7: quoted-printable lines of at most 76 characters; "=", bytes
// outside printable ASCII and blanks at a line's end are encoded.
void AppendQuotedPrintable(const std::string& Line, std::vector<std::string>& Out)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string cur;
    for (std::size_t i = 0; i < Line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Line[i]);
        const bool last = i + 1 == Line.size();
        std::string enc;
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            enc = std::string(1, static_cast<char>(c));
        else
            enc = {'=', hex[c >> 4], hex[c & 15]};
        if (cur.size() + enc.size() > 75) {
            Out.push_back(cur + "=");
            cur.clear();
        }
        cur += enc;
    }
    Out.push_back(cur);
}

// The text part's labels and its lines on the wire: pure ASCII in short
// lines as it always was; other text as UTF-8 (8bit), and as
// quoted-printable when a line is too long for the wire.
struct TTextBody {
    std::string Labels; // the Content-Type line and, when needed, the encoding line, each with CR LF
    std::vector<std::string> Lines;
};

TTextBody TextBody(const std::vector<std::string>& Message)
{
    TTextBody body;
    body.Lines = MessageLines(Message);
    bool ascii = true, tooLong = false;
    for (const std::string& l : body.Lines) {
        ascii = ascii && mime::IsAscii(l);
        tooLong = tooLong || l.size() > kLineMax;
    }
    if (ascii && !tooLong) {
        body.Labels = std::string(kTextPlain) + "\r\n";
        return body;
    }
    // The text is the caller's bytes and goes out as given: the app hands
    // over UTF-8. A byte that is not UTF-8 is read back as windows-1252.
    body.Labels = ascii ? std::string(kTextPlain) + "\r\n" : "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    if (!tooLong) {
        body.Labels += "Content-Transfer-Encoding: 8bit\r\n";
        return body;
    }
    body.Labels += "Content-Transfer-Encoding: quoted-printable\r\n";
    std::vector<std::string> encoded;
    for (const std::string& l : body.Lines)
        AppendQuotedPrintable(l, encoded);
    body.Lines = std::move(encoded);
    return body;
}

// The name parameters of an attachment part: a name of ASCII alone as
// always; another gets an ASCII stand-in (each other character "_") in
// name and filename, and its UTF-8 form in filename* (RFC 2231 4).
struct TNameParams {
    std::string TypeName;        // for Content-Type's name="..."
    std::string DispositionRest; // what follows filename="..." on the disposition line
    std::string FileName;        // for filename="..."
};

TNameParams NameParams(const std::string& QuotedName)
{
    TNameParams p{QuotedName, "", QuotedName};
    if (mime::IsAscii(QuotedName))
        return p;
    const std::string utf8 = mime::IsUtf8(QuotedName) ? QuotedName : mime::ToUtf8(QuotedName, "");
    std::string fallback;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80)
            fallback += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)
            fallback += '_';
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string extended = "UTF-8''";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The name was escaped for a quoted-string; the extended value
        // carries the bare name, every other character %-encoded.
        if (c == '\\' && i + 1 < utf8.size() && utf8[i + 1] == '"')
            continue;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_') {
            extended += static_cast<char>(c);
        } else {
            extended += '%';
            extended += hex[c >> 4];
            extended += hex[c & 15];
        }
    }
    p.TypeName = p.FileName = fallback;
    p.DispositionRest = ";\r\n filename*=" + extended;
    return p;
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
                          distribution = FDistribution, organization = FOrganization,
                          references = FReferences;
        const std::vector<std::string> message(FPostMessage.begin(), FPostMessage.end());
        PostPaths.assign(FPostAttachments.begin(), FPostAttachments.end());

        // Everything that can be refused is checked, and every attachment
        // opened, before POST: a post that cannot be made sends nothing.
        for (const std::string* v :
             {&from, &subject, &replyTo, &newsGroups, &distribution, &organization, &references})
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
            send("From: " + HeaderText("From: ", from) + "\r\n");
            send("Subject: " + HeaderText("Subject: ", subject) + "\r\n");
            send("Reply-To: " + replyTo + "\r\n");
            send("NewsGroups: " + newsGroups + "\r\n");
            if (!distribution.empty())
                send("Distribution: " + distribution + "\r\n");
            if (!organization.empty())
                send("Organization: " + HeaderText("Organization: ", organization) + "\r\n");
            if (const std::string folded = FoldedReferences(references); !folded.empty())
                send("References: " + folded + "\r\n");
            send("Mime-Version: 1.0\r\n");
            const bool multipart = !PostPaths.empty();
            const TTextBody text = TextBody(message);
            if (multipart) {
                Boundary = "====================54535" + TimeToStrNow() + "====";
                send("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\r\n");
            } else {
                send(text.Labels);
            }
            send("\r\n");
            if (multipart) {
                send("--" + Boundary + "\r\n");
                send(text.Labels + "\r\n");
            }
            // A line holding a line break went out as the lines it holds,
            // each stuffed on its own (RFC 3977 3.1.1: a line that begins
            // with "." gets one more, so none can end the article early).
            for (const std::string& part : text.Lines) {
                std::string out;
                out.reserve(part.size() + 3);
                if (!part.empty() && part.front() == '.')
                    out += '.';
                out.append(part);
                out += "\r\n";
                send(out);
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
    const TNameParams name = NameParams(AttachmentNameOf(PostPaths[Index - 1]));
    auto send = [this](const std::string& text) { SendText(*this, Aborted, text); };
    send("--" + Boundary + "\r\n");
    send("Content-Type: application/octet-stream; name=\"" + name.TypeName + "\"\r\n");
    send("Content-Transfer-Encoding: base64\r\n");
    send("Content-Disposition: attachment; filename=\"" + name.FileName + "\"" + name.DispositionRest + "\r\n\r\n");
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
