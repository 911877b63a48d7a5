#pragma once
// The program's stored settings: QSettings of organisation and application
// "qxnews" (on Linux ~/.config/qxnews/qxnews.conf). The components never
// read settings; the windows hand them the values.
#include <QString>

// Where attachments go unless the user chose another folder: "qxnews" in
// the desktop's downloads folder, or ~/Downloads/qxnews when the desktop
// names none.
QString DefaultDownloadsFolder();
// The stored downloads folder, the default when none (or an empty one) is
// stored. Nothing is created here: the component makes the folder when the
// first attachment comes.
QString StoredDownloadsFolder();
void StoreDownloadsFolder(const QString& folder);
