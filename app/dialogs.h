#pragma once
// The modal pieces of the application behind one seam: the input query, the
// password query, the yes-or-no question, the server dialog, the plain
// message, the default error report, the open-file, folder and save-file
// dialogs, the help viewer, and the hand-over of a file to the desktop. The windows call Dialogs(); the program uses the Qt forms below,
// and the GUI tests install their own answers with SetDialogs.
#include <QString>
#include <QUrl>

struct TServerSettings;

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // A modal query with an OK and a Cancel button. value holds the initial
    // text; true and value replaced when OK ended it, false and value left
    // alone otherwise. At most maxLength characters can be typed.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength) = 0;
    // As InputQuery, the typing hidden; value starts empty.
    virtual bool PasswordQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // A modal question with Yes and No (the default); true for Yes.
    virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
    // The server dialog, filled from server. true and server replaced when
    // OK ended it; password is what was typed in its password field (empty:
    // none typed), never filled in beforehand.
    virtual bool EditServer(TServerSettings& server, QString& password) = 0;
    // A modal box titled with the application's title: the text, no icon,
    // one "OK" button.
    virtual void ShowMessage(const QString& text) = 0;
    // The default error report: as ShowMessage, with an error icon. The text
    // is shown as it stands (ErrorReportText has made it).
    virtual void ShowError(const QString& text) = 0;
    // A modal open-file dialog with a plain file-name field and no filter.
    // true and fileName set to the full path when a file was chosen.
    virtual bool OpenFile(QString& fileName) = 0;
    // Shows the contents of a help file that exists.
    virtual void ShowHelp(const QString& fileName) = 0;
    // A modal folder chooser that starts at folder (or the nearest folder
    // above it that exists). true and folder set when one was chosen.
    virtual bool ChooseFolder(const QString& caption, QString& folder) = 0;
    // A modal save-file dialog that suggests fileName. true and fileName set
    // to the full path when one was chosen. The dialog itself asks before a
    // file that exists is replaced, so the path returned may be written over.
    virtual bool SaveFile(const QString& caption, QString& fileName) = 0;
    // Hands a file to the desktop's default program for its kind; false when
    // no program took it.
    virtual bool OpenDocument(const QUrl& url) = 0;
};

// The seam in use: the Qt forms unless a test has set its own.
TDialogs& Dialogs();
// nullptr restores the Qt forms. The caller keeps ownership.
void SetDialogs(TDialogs* dialogs);

// The application's title, used for the boxes.
QString ApplicationTitle();

// The Qt forms of the program.
class TQtDialogs : public TDialogs {
public:
    bool InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength) override;
    bool PasswordQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool AskYesNo(const QString& caption, const QString& text) override;
    bool EditServer(TServerSettings& server, QString& password) override;
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    bool OpenFile(QString& fileName) override;
    void ShowHelp(const QString& fileName) override;
    bool ChooseFolder(const QString& caption, QString& folder) override;
    bool SaveFile(const QString& caption, QString& fileName) override;
    bool OpenDocument(const QUrl& url) override;
};
