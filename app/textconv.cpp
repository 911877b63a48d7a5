/*
 * Converts between raw bytes and Qt text. BytesToText lets the strict UTF-8 check pick the
 * decoder, and the list functions call it line by line, so one list may mix both decodings. The
 * way back is not symmetric: TextToBytes writes UTF-8, so a line that was shown as Latin-1 does
 * not return to its original bytes.
 */
#include "textconv.h"

#include <QFile>

bool IsValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false; // a continuation byte first, 0xC0/0xC1 or above 0xF4
        }
        // The lead byte and its extra bytes must all fit: with E2 82 at the end, 2 <= 2 rejects it
        // before p[2] is read.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Two-byte forms need no minimum check because leads start at C2. E0 80 80 gives 0 and is
        // overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

QString BytesToText(std::string_view bytes)
{
    const auto n = static_cast<qsizetype>(bytes.size());
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), n);
    return QString::fromLatin1(bytes.data(), n);
}

std::string TextToBytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QStringList LinesToTexts(const TStringList& lines)
{
    QStringList out;
    out.reserve(lines.Count());
    for (const std::string& line : lines)
        out.append(BytesToText(line));
    return out;
}

QString LinesToText(const TStringList& lines)
{
    return LinesToTexts(lines).join(QLatin1Char('\n'));
}

std::string FolderBytes(const QString& folder)
{
    const QByteArray bytes = QFile::encodeName(folder);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
