#pragma once
// TForm2, the post window: the fields of an article, a list of files to
// attach (one path per line, typed or added by "Attach:", the line under the
// cursor removed by "Remove") and the "Post" button. Shown modally by the main window; closing
// it only hides it, so its texts and attachment list stay for the next post.
#include "panel.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

class TForm2 : public QDialog {
public:
    static constexpr int kOuterWidth = 437;
    static constexpr int kClientWidth = 429;
    // The attachment list shows five lines; the top panel, and so the
    // window, is taller by what that adds to a list of one line.
    static constexpr int kAttachmentListHeight = 92;
    static constexpr int kPanel1Height = 185 - 28 + kAttachmentListHeight;
    static constexpr int kOuterHeight = 344 - 185 + kPanel1Height;

    // The address that From and ReplyTo hold until the user gives one (a
    // reserved domain, so that nothing is ever sent to a real person).
    static constexpr const char* kPlaceholderAddress = "someone@example.invalid";

    TForm2();

    void FormCreate();
    void BitBtn2Click(); // "Attach:"
    void BitBtn1Click(); // "Post"
    void BitBtn3Click(); // "Remove": the attachment line holding the cursor

    // The thread a follow-up answers (the References it goes out with):
    // set by the main window's "Follow Up", shown beside "Post", and
    // cleared once the article is posted, so that the next post starts a
    // thread of its own.
    const std::string& References() const { return FReferences; }
    void SetReferences(const std::string& references);

    TPanel* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QPlainTextEdit* Memo2;
    TPanel* Panel2;
    QPushButton* BitBtn1;
    // "Follow-up", shown while References is set; its tip names the
    // article answered.
    QLabel* FollowUpLabel;
    TPanel* Panel3;
    QPlainTextEdit* Memo1;

private:
    void MarkCurrentAttachment();

    std::string FReferences;
};

extern TForm2* Form2;
