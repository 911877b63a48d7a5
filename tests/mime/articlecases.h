/*
 * Pairs each stored article with the results expected from reading it, and supplies the helpers
 * that load an article and put it in wire form. A test takes a case from ArticleCases, loads the
 * raw bytes with ArticleFile, passes them through WireArticle to a scripted peer, and compares
 * what the client shows with the fields of the case. The byte builders serve contents too long to
 * write out in the table. The functions are inline so that more than one test source can include
 * them.
 */
#pragma once
// The articles of tests/mime/articles/, as posting programs write them, and
// what a reader must show of each: the text in UTF-8 (BodyText, notes on
// files included), the files with their bytes, the decoded Subject and From.
// Shared by the component's table test and the one against the news server.
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The lists are compared whole, so order and count matter as well as content. An empty files list
// means that no file may be written at all.
struct TArticleCase {
    const char* file; // in tests/mime/articles
    std::vector<std::string> text;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::string subject;                                    // decoded
    std::string from;                                       // decoded
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its file instead
// of dumping the bytes of the struct.
inline void PrintTo(const TArticleCase& c, std::ostream* os) { *os << c.file; }

// The leading CR LF belongs to the note itself, so the note stays a single element of the expected
// text.
inline std::string Note(const std::string& name) { return "\r\nFile \"" + name + "\" extracted"; }

inline std::string ArticleFile(const std::string& name)
{
    // Binary mode keeps the stored line ends and 8-bit bytes. A file that cannot be opened gives
    // an empty string, so a caller has to check for that.
    std::ifstream in(std::string(QX_MIME_ARTICLES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The article as it goes over the wire: CR LF line ends, dot-stuffed, no "."
// line.
inline std::string WireArticle(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    // Text that ends in a line feed leaves start at the size and adds no empty line. For example
    // "a\n.b" becomes "a\r\n..b\r\n".
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        // A leading dot is doubled, or the receiver would strip it or take a lone dot for the end
        // of the article.
        if (!line.empty() && line[0] == '.')
            out += '.';
        out += line + "\r\n";
        // The last line had no line feed, yet it has been given its CR LF above.
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return out;
}

// The 768 bytes include NUL, CR and LF, so a decoder that treats the data as text lines or as a C
// string is caught.
inline std::string Bytes256Times3()
{
    std::string s;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
    return s;
}

// Each group is 10 bytes long and is joined by a blank, which makes 3299 bytes without a line end.
// Two- and three-byte characters then fall across many possible cut points.
inline std::string LongUtf8Line()
{
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += i ? " \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC" : "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC";
    return s;
}

// A 14-byte text line is followed by the values 0 to 199, 214 bytes in all.
inline std::string PdfFormBytes()
{
    std::string s = "%PDF-1.7 form\n";
    for (int i = 0; i < 200; ++i)
        s += static_cast<char>(i);
    return s;
}

inline const std::vector<TArticleCase>& ArticleCases()
{
    // Built once, on the first call. Some literals are split, as in "\xAC" "5", because a hex
    // escape would swallow a following hex digit. Strings with a NUL are given their length, such
    // as 9 for three control bytes, "upper" and one last byte; without it the string would end at
    // the NUL.
    static const std::vector<TArticleCase> cases = {
        {"folded-boundary.eml",
         {"Here is the photo from the trip. It is a long sentence that goes on over two lines.", "",
          Note("beach.png")},
         {{"beach.png", Bytes256Times3()}},
         "Holiday photo",
         "Ann Example <ann@example.org>"},
        {"upper-case.eml",
         {"Upper-case tokens everywhere.", Note("DATA.BIN")},
         {{"DATA.BIN", std::string("\x00\x01\x02upper\xff", 9)}},
         "SHOUTING",
         "BOB <bob@example.org>"},
        {"rfc2231-names.eml",
         {"Two files.", Note("\xE2\x82\xAC rates.txt"), Note("Gr\xC3\xBCsse (final).txt")},
         {{"\xE2\x82\xAC rates.txt", "one euro\r\n"}, {"Gr\xC3\xBCsse (final).txt", "hello"}},
         "Names",
         "Carl <carl@example.org>"},
        {"nested-alternative.eml",
         {"The report is attached. Gr\xC3\xBC\xC3\x9F" "e, ", "Dora", "", Note("report.pdf")},
         {{"report.pdf", "%PDF-1.4 fake report\n%%EOF\n"}},
         "Report",
         "Dora <dora@example.org>"},
        {"html-only.eml",
         {"Caf\xC3\xA9 & cr\xC3\xA8me \xE2\x82\xAC" "5 only", "", "Second",
          "line \xE2\x80\x9Cquoted\xE2\x80\x9D"},
         {},
         "Offer",
         "Eve <eve@example.org>"},
        {"qp-attachment.eml",
         {"See the notes.", Note("notes.txt")},
         {{"notes.txt", "Line one with caf\xC3\xA9\r\nA very long line that was broken by the encoder with a soft "
                        "line break here and goes on.\r\nTab at the end\t\r\n"}},
         "Notes",
         "Finn <finn@example.org>"},
        {"latin1.eml",
         {"Caf\xC3\xA9 cr\xC3\xA8me", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x93 dash"},
         {},
         "Caf\xC3\xA9",
         "Gus <gus@example.org>"},
        {"windows1252.eml", {"It costs \xE2\x82\xAC" "5 \xE2\x80\xA6 really."}, {}, "Price", "Hal <hal@example.org>"},
        {"unlabelled.eml",
         {"UTF-8 line: \xC3\xA9t\xC3\xA9", "Latin-1 line: \xC3\xA9t\xC3\xA9"},
         {},
         "No label",
         "Ida <ida@example.org>"},
        {"koi8r.eml",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
         {},
         "Privet",
         "Ivan <ivan@example.org>"},
        {"encoded-word-names.eml",
         {"Bild anbei.", Note("Sommer \xC3\x9C" "ber.jpg")},
         {{"Sommer \xC3\x9C" "ber.jpg", "\xFF\xD8\xFF\xE0jpeg"}},
         "\xC3\x9C" "ber das Wetter",
         "J\xC3\xB6rg M\xC3\xBCller <jm@example.org>"},
        {"long-utf8.eml",
         {LongUtf8Line(), "Flowed para\xC2\xADgraph that continues here.", "> quoted flowed line", "-- ", "Kai"},
         {},
         "Long",
         "Kai <kai@example.org>"},
        {"pdf-single.eml", {Note("form.pdf")}, {{"form.pdf", PdfFormBytes()}}, "The form", "Lea <lea@example.org>"},
        {"attachment-first.eml",
         {Note("bundle.zip"), Note("attachment-1")},
         {{"bundle.zip", std::string("PK\x03\x04zip", 7)}, {"attachment-1", "trailing note\r\n"}},
         "Just the file",
         "Max <max@example.org>"},
        {"forwarded.eml",
         {"From: Olga <olga@example.org>", "Subject: minutes", "", "The minutes, as promised."},
         {},
         "Fwd: minutes",
         "Ned <ned@example.org>"},
    };
    return cases;
}
