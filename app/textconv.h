#pragma once
// The one place where the components' bytes become the windows' text and
// back. Below the app everything is bytes; here a text is shown as UTF-8
// where it is valid UTF-8 and as Latin-1 otherwise, so that no server can
// make a line unreadable or lose bytes in the display.
#include <qxnntp/platform/stringlist.h>

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

using namespace qx;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// UTF-8 when valid, else Latin-1 (every byte one character).
QString BytesToText(std::string_view bytes);
// What the user typed, as the bytes sent: UTF-8.
std::string TextToBytes(const QString& text);

// Each line decided on its own, so that one Latin-1 line does not turn the
// UTF-8 lines of the same article into mojibake.
QStringList LinesToTexts(const TStringList& lines);
// Lines joined with LF, the form a memo holds.
QString LinesToText(const TStringList& lines);
// A folder or file name as the components take it: the file system's bytes.
std::string FolderBytes(const QString& folder);
