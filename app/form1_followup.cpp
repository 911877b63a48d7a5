// The main window's answers to the article shown: a follow-up to its
// groups in the post window, or a reply by mail in the desktop's mail
// program.
#include "form1.h"

#include "dialogs.h"
#include "form2.h"
#include "handler.h"
#include <qxnntp/platform/exceptions.h>
#include <qxnntp/reader/followup.h>
#include "textconv.h"

#include <QTextCursor>

using namespace qx;

namespace {

std::vector<std::string> MemoBytes(const QPlainTextEdit* memo)
{
    std::vector<std::string> lines;
    const QString text = memo->toPlainText();
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(TextToBytes(line));
    return lines;
}

} // namespace

void TForm1::CreateArticleMenu()
{
    Article1 = MainMenu1->addMenu(QStringLiteral("&Article"));
    FollowUp1 = Article1->addAction(QStringLiteral("&Follow Up"));
    ReplyByMail1 = Article1->addAction(QStringLiteral("&Reply by Mail"));
    QObject::connect(FollowUp1, &QAction::triggered, this, [this] { RunHandler([this] { FollowUp1Click(); }); });
    QObject::connect(ReplyByMail1, &QAction::triggered, this, [this] { RunHandler([this] { ReplyByMail1Click(); }); });
}

void TForm1::ShownArticle(std::vector<std::string>& head, std::vector<std::string>& body) const
{
    // The head as it came: the header box may show only a few lines.
    head = FHead;
    while (!head.empty() && head.back().empty())
        head.pop_back();
    if (head.empty())
        throw Exception("No article is shown to answer");
    body = MemoBytes(Memo2);
    // The component notes each file it wrote in the text ("File "x"
    // extracted" after an empty line); those are no words of the author.
    for (int i = 0; i < ComboBox1->count(); ++i) {
        const std::string note = "File \"" + TextToBytes(ComboBox1->itemText(i)) + "\" extracted";
        for (std::size_t k = 0; k < body.size(); ++k) {
            if (body[k] != note)
                continue;
            const std::size_t from = k > 0 && body[k - 1].empty() ? k - 1 : k;
            body.erase(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            break;
        }
    }
}

void TForm1::FollowUp1Click()
{
    std::vector<std::string> head, body;
    ShownArticle(head, body);
    const TFollowUp followUp = MakeFollowUp(head, body);
    if (followUp.ToPoster &&
        Dialogs().AskYesNo(QStringLiteral("Follow Up"),
                           QStringLiteral("The author asks for answers by mail (Followup-To: poster). "
                                          "Reply by mail instead?"))) {
        ReplyByMail1Click();
        return;
    }
    Form2->Edit2->setText(BytesToText(followUp.Subject));
    Form2->Edit4->setText(BytesToText(followUp.Newsgroups));
    if (!followUp.Distribution.empty())
        Form2->Edit5->setText(BytesToText(followUp.Distribution));
    QStringList text;
    for (const std::string& line : followUp.Body)
        text.append(BytesToText(line));
    Form2->Memo1->setPlainText(text.join(QLatin1Char('\n')));
    Form2->Memo1->moveCursor(QTextCursor::End);
    // The files of the last post are no part of an answer.
    Form2->Memo2->clear();
    Form2->SetReferences(followUp.References);
    PostBtnClick();
}

void TForm1::ReplyByMail1Click()
{
    std::vector<std::string> head, body;
    ShownArticle(head, body);
    const std::string url = ReplyMailto(head, body);
    if (!Dialogs().OpenDocument(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode)))
        Dialogs().ShowMessage(QStringLiteral("No mail program of the desktop took the reply."));
}
