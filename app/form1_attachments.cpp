// The main window's attachments: the downloads folder, the files of the
// article shown (an article read again writes nothing twice), opening one
// with the desktop and saving a copy elsewhere.
#include "form1.h"

#include "dialogs.h"
#include "handler.h"
#include "settings.h"
#include "textconv.h"
#include <qxnntp/nntp/qxnntp.h>
#include <qxnntp/platform/exceptions.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

using namespace qx;

namespace {

// "220 n <message-id> ...": the Message-ID the server announces before the
// article's text; empty when the reply names none.
std::string ReplyMessageId(const std::string& reply)
{
    const std::size_t number = reply.find(' ');
    const std::size_t at = number == std::string::npos ? number : reply.find(' ', number + 1);
    if (at == std::string::npos || at + 1 >= reply.size() || reply[at + 1] != '<')
        return {};
    const std::size_t close = reply.find('>', at + 1);
    if (close == std::string::npos || reply.find_first_of(" \t\r\n", at + 1) < close)
        return {};
    return reply.substr(at + 1, close - at);
}

// Copies a file to a path the save dialog returned: the copy is written
// beside it and takes its place only when whole, so that a failure leaves
// a file already there as it was.
void CopyFileTo(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Exception(TextToBytes(QStringLiteral("Cannot read \"%1\": %2").arg(source, in.errorString())));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Exception(TextToBytes(QStringLiteral("Cannot save \"%1\": %2").arg(target, out.errorString())));
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            break;
    }
    if (in.error() != QFileDevice::NoError)
        throw Exception(TextToBytes(QStringLiteral("Cannot read \"%1\": %2").arg(source, in.errorString())));
    if (!out.commit())
        throw Exception(TextToBytes(QStringLiteral("Cannot save \"%1\": %2").arg(target, out.errorString())));
}

} // namespace

void TForm1::SetDownloadsFolder(const QString& folder)
{
    FDownloadsFolder = folder;
    // An article being read keeps the folder its first files went to.
    if (!QXNNTP1->TransInProgress())
        EndScratch();
}

void TForm1::DownloadsFolder1Click()
{
    QString folder = FDownloadsFolder;
    if (!Dialogs().ChooseFolder(QStringLiteral("Downloads Folder"), folder))
        return;
    SetDownloadsFolder(folder);
    StoreDownloadsFolder(folder);
}

void TForm1::ArticleReplySeen(const std::string& reply)
{
    // 220 answers ARTICLE only; the article's text follows it, and no file
    // of it has been made yet.
    if (reply.compare(0, 4, "220 ") != 0)
        return;
    FScratch.reset();
    FReadId = ReplyMessageId(reply);
    FReadFolder = FDownloadsFolder;
    FReadAgain = false;
    QXNNTP1->SetAttachmentFolder(FolderBytes(FDownloadsFolder));
    const auto known = FReadId.empty() ? FWritten.end() : FWritten.find(FReadId);
    if (known == FWritten.end())
        return;
    // Written before: the files go to a scratch folder and are dropped,
    // unless one of those written then has gone meanwhile.
    const QDir folder(known->second.Folder);
    for (const std::string& name : known->second.Names) {
        if (!QFileInfo(folder.filePath(QFile::decodeName(QByteArray::fromStdString(name)))).isFile())
            return;
    }
    auto scratch = std::make_unique<QTemporaryDir>();
    if (!scratch->isValid())
        return;
    QXNNTP1->SetAttachmentFolder(FolderBytes(scratch->path()));
    FScratch = std::move(scratch);
    FReadAgain = true;
}

void TForm1::EndScratch()
{
    if (QXNNTP1->TransInProgress())
        return;
    FScratch.reset();
    QXNNTP1->SetAttachmentFolder(FolderBytes(FDownloadsFolder));
}

QString TForm1::AttachmentPath(int index) const
{
    if (index < 0 || index >= ComboBox1->count())
        return {};
    return ComboBox1->itemData(index).toString();
}

void TForm1::ListAttachments(const QString& folder, const std::vector<std::string>& names)
{
    const QString editText = ComboBox1->currentText();
    ComboBox1->clear();
    SaveAsMenu->clear();
    const QDir dir(folder);
    for (const std::string& name : names) {
        const QString shown = BytesToText(name);
        const int index = ComboBox1->count();
        ComboBox1->addItem(shown, dir.filePath(QFile::decodeName(QByteArray::fromStdString(name))));
        QString caption = shown;
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* save = SaveAsMenu->addAction(caption);
        QObject::connect(save, &QAction::triggered, this,
                         [this, index] { RunHandler([this, index] { SaveAttachmentAs(index); }); });
    }
    ComboBox1->setEditText(editText);
    SaveAsBtn->setEnabled(!names.empty());
}

void TForm1::ComboBox1Select(int index)
{
    const QString path = AttachmentPath(index);
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isFile()) {
        Dialogs().ShowMessage(QStringLiteral("The file %1 is no longer there.").arg(path));
        return;
    }
    if (!Dialogs().OpenDocument(QUrl::fromLocalFile(path)))
        Dialogs().ShowMessage(QStringLiteral("No program of the desktop opened %1.").arg(path));
}

void TForm1::SaveAttachmentAs(int index)
{
    const QString source = AttachmentPath(index);
    if (source.isEmpty())
        return;
    if (!QFileInfo(source).isFile()) {
        Dialogs().ShowMessage(QStringLiteral("The file %1 is no longer there.").arg(source));
        return;
    }
    const QString from = FSaveFolder.isEmpty() ? QDir::homePath() : FSaveFolder;
    QString target = QDir(from).filePath(QFileInfo(source).fileName());
    if (!Dialogs().SaveFile(QStringLiteral("Save Attachment As"), target))
        return;
    FSaveFolder = QFileInfo(target).absolutePath();
    // Saved onto itself: there is nothing to copy, and the copy would read
    // the file it replaces.
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return;
    CopyFileTo(source, target);
    Panel10->SetCaption(QStringLiteral("Saved %1").arg(QFileInfo(target).fileName()));
}
