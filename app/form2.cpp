/*
 * Builds the post window and sends its contents through the news component that Form1 holds. The
 * constructor lays out three stacked panels and routes each button click through RunHandler to its
 * method. Attachments have no list of their own: the lines of Memo2 are the list, which attaching
 * and removing edit as text and posting reads. SetReferences keeps the thread being answered in
 * FReferences, and posting hands it to the component and clears it after PostArticle returns.
 */
#include "form2.h"

#include "dialogs.h"
#include "form1.h"
#include "handler.h"
#include <qxnntp/nntp/qxnntp.h>
#include "textconv.h"

#include <QFile>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

using namespace qx;

TForm2* Form2 = nullptr;

namespace {

const QColor kPaleYellow(255, 255, 192);

// palette() gives a constant reference, so the colour is changed in a copy and set back; the other
// roles keep their values.
void SetBase(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, color);
    w->setPalette(p);
}

// The lines of a memo as a list; an empty memo has none.
TStringList MemoLines(const QString& text, bool fileNames)
{
    TStringList lines;
    // Paths take the encoding the system uses for file names, while message text goes out as
    // UTF-8.
    const QByteArray bytes = fileNames ? QFile::encodeName(text) : text.toUtf8();
    // The view points into bytes, which therefore has to be a named local that outlives the call.
    lines.SetText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return lines;
}

} // namespace

TForm2::TForm2()
{
    setWindowTitle(QStringLiteral("Form2"));
    setFont(InterfaceFont());
    setSizeGripEnabled(false);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    Panel1 = new TPanel(this);
    Panel1->setFixedHeight(kPanel1Height);
    stack->addWidget(Panel1);
    const char* const captions[] = {"From", "Subject", "ReplyTo", "Newsgroups", "Distribution", "Organization"};
    const char* const texts[] = {kPlaceholderAddress, "Test of Quellmark Korrin NNTP Component",
                                 kPlaceholderAddress, "Comp.test", "world", "Unknown Company"};
    // These hold the addresses of the members so that the loop can fill them in. The four arrays
    // are matched by index: i = 3 gives Label4 and Edit4 the Newsgroups caption and text.
    QLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    QLineEdit** edits[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), Panel1);
        label->move(40, 10 + 24 * i);
        label->adjustSize();
        *labels[i] = label;
        auto* edit = new QLineEdit(QString::fromLatin1(texts[i]), Panel1);
        // Rows are 24 apart, so the last field starts at 6 + 24 * 5 = 126 and ends at 147, just
        // above the attachment list at 150.
        edit->setGeometry(106, 6 + 24 * i, 280, 21);
        SetBase(edit, kPaleYellow);
        *edits[i] = edit;
    }
    BitBtn2 = MakeButton(Panel1, QStringLiteral("Attach:"), 24, 152, 75, 25);
    BitBtn3 = MakeButton(Panel1, QStringLiteral("Remove"), 24, 181, 75, 25);
    // One attachment per line, never wrapped; scroll bars when the lines
    // do not fit, so that every attachment can be seen.
    Memo2 = new QPlainTextEdit(Panel1);
    Memo2->setGeometry(104, 150, 281, kAttachmentListHeight);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The line "Remove" acts on is marked.
    QObject::connect(Memo2, &QPlainTextEdit::cursorPositionChanged, this, [this] { MarkCurrentAttachment(); });

    Panel2 = new TPanel(this);
    Panel2->setFixedHeight(41);
    stack->addWidget(Panel2);
    BitBtn1 = MakeButton(Panel2, QStringLiteral("Post"), 177, 8, 75, 25);
    FollowUpLabel = new QLabel(QStringLiteral("Follow-up"), Panel2);
    FollowUpLabel->setTextFormat(Qt::PlainText);
    FollowUpLabel->move(264, 13);
    FollowUpLabel->adjustSize();
    FollowUpLabel->hide();

    Panel3 = new TPanel(this);
    // The other two panels have fixed heights, so this one takes all the height gained when the
    // window grows.
    stack->addWidget(Panel3, 1);
    Memo1 = new QPlainTextEdit(QStringLiteral("Just a Test"), Panel3);
    SetBase(Memo1, kPaleYellow);
    auto* fill = new QVBoxLayout(Panel3);
    const int inset = Panel3->BevelInset();
    fill->setContentsMargins(inset, inset, inset, inset);
    fill->addWidget(Memo1);

    // Panel3 is 91 high at design size.
    resize(kClientWidth, kPanel1Height + 41 + 91);

    QObject::connect(BitBtn2, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn2Click(); }); });
    QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn1Click(); }); });
    QObject::connect(BitBtn3, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn3Click(); }); });

    FormCreate();
}

void TForm2::FormCreate()
{
    CentreWindow(*this, kOuterWidth, kOuterHeight);
}

void TForm2::SetReferences(const std::string& references)
{
    FReferences = references;
    FollowUpLabel->setVisible(!references.empty());
    // The last identifier is the article answered.
    const std::size_t last = references.find_last_of(' ');
    // For "<1> <2>" the last space is at 3 and the tip names "<2>"; a single identifier has no
    // space and is used whole.
    FollowUpLabel->setToolTip(references.empty() ? QString()
                                                 : QStringLiteral("In reply to %1")
                                                       .arg(BytesToText(last == std::string::npos
                                                                            ? references
                                                                            : references.substr(last + 1))));
}

void TForm2::BitBtn2Click()
{
    QString fileName;
    if (Dialogs().OpenFile(fileName))
        Memo2->appendPlainText(fileName);
}

void TForm2::BitBtn3Click()
{
    const QString text = Memo2->toPlainText();
    if (text.isEmpty())
        return;
    QStringList lines = text.split(QLatin1Char('\n'));
    // toPlainText puts one newline between blocks, so the block number is also the index into the
    // split lines.
    const int line = Memo2->textCursor().blockNumber();
    if (line < 0 || line >= lines.size())
        return;
    lines.removeAt(line);
    // This resets the cursor to the start, hence the line number taken beforehand. Removing the
    // last of three lines gives min(2, 1) = 1, the new last line; an emptied memo still has one
    // block, so 0 is valid.
    Memo2->setPlainText(lines.join(QLatin1Char('\n')));
    // The cursor stays on the line that took the removed one's place.
    QTextCursor cursor(Memo2->document()->findBlockByNumber(std::min<int>(line, Memo2->document()->blockCount() - 1)));
    Memo2->setTextCursor(cursor);
}

void TForm2::MarkCurrentAttachment()
{
    // Extra selections are drawn over the text without changing it, so the mark never gets into
    // the paths. Setting an empty list takes the old mark away.
    QList<QTextEdit::ExtraSelection> marks;
    if (!Memo2->document()->isEmpty()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(Memo2->palette().color(QPalette::Highlight).lighter(170));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = Memo2->textCursor();
        // Without this, a selection by the user would be what is marked, instead of the cursor's
        // line.
        mark.cursor.clearSelection();
        marks.append(mark);
    }
    Memo2->setExtraSelections(marks);
}

void TForm2::BitBtn1Click()
{
    TQXNNTP& nntp = *Form1->QXNNTP1;
    // While this post is sent the button stays off, so that a second post
    // cannot start on top of it.
    BitBtn1->setEnabled(false);
    try {
        Form1->ConnectionStep();
        nntp.SetFrom(TextToBytes(Edit1->text()));
        nntp.SetSubject(TextToBytes(Edit2->text()));
        nntp.SetReplyTo(TextToBytes(Edit3->text()));
        nntp.SetPostNewsGroups(TextToBytes(Edit4->text()));
        nntp.SetDistribution(TextToBytes(Edit5->text()));
        nntp.SetOrganization(TextToBytes(Edit6->text()));
        // Set on every post, even when empty, so that the references of an earlier follow-up do
        // not stay in the component.
        nntp.SetReferences(FReferences);
        nntp.PostAttachments().Assign(MemoLines(Memo2->toPlainText(), true));
        nntp.SetPostMessage(MemoLines(Memo1->toPlainText(), false));
        // The component refuses an operation while another one runs (this
        // window can be opened while the main window waits on the server);
        // its PostArticle would then return having sent nothing.
        if (nntp.TransInProgress())
            throw Exception("Not posted: another operation of the news server connection is still running");
        nntp.PostArticle();
        // Reached only if PostArticle did not throw; after a failure the references remain for
        // another attempt.
        SetReferences(std::string());
        Dialogs().ShowMessage(QStringLiteral("Posted"));
    } catch (...) {
        // Closing only hides the window, so a button left off here would still be off the next
        // time it is shown.
        BitBtn1->setEnabled(true);
        close();
        // Passed on after the window is closed, so that RunHandler gets the exception of a clicked
        // post.
        throw;
    }
    BitBtn1->setEnabled(true);
    close();
}
