#include "dialogs.h"

#include "serverdialog.h"
#include "settings.h"
#include "textconv.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

TDialogs* gDialogs = nullptr;

// Centre a top-level widget on the whole screen, as the windows do.
void CentreOnScreen(QWidget& w)
{
    w.adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    w.move(s.x() + (s.width() - w.width()) / 2, s.y() + (s.height() - w.height()) / 2);
}

// Texts of the components end their lines with CR LF; a label wants LF.
QString ForDisplay(const QString& text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

void MessageBox(const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box;
    box.setWindowTitle(ApplicationTitle());
    // Server replies reach these boxes: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ForDisplay(text));
    box.setIcon(icon);
    box.setStandardButtons(QMessageBox::Ok);
    CentreOnScreen(box);
    box.exec();
}

// A help file is read whole, but a huge one is cut rather than loaded into
// memory without bound.
constexpr qint64 kHelpMaxBytes = 4 * 1024 * 1024;

} // namespace

TDialogs& Dialogs()
{
    static TQtDialogs qtDialogs;
    return gDialogs ? *gDialogs : qtDialogs;
}

void SetDialogs(TDialogs* dialogs)
{
    gDialogs = dialogs;
}

QString ApplicationTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("qxnews") : name;
}

namespace {

// The input query's form; the password query hides what is typed.
bool Query(const QString& caption, const QString& prompt, QString& value, int maxLength, bool hidden)
{
    QDialog dialog;
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(&dialog);
    edit->setMaxLength(maxLength);
    if (hidden)
        edit->setEchoMode(QLineEdit::Password);
    edit->setText(value);
    edit->selectAll();
    edit->setMinimumWidth(240);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    CentreOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

} // namespace

bool TQtDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value, int maxLength)
{
    return Query(caption, prompt, value, maxLength, false);
}

bool TQtDialogs::PasswordQuery(const QString& caption, const QString& prompt, QString& value)
{
    value.clear();
    return Query(caption, prompt, value, 255, true);
}

bool TQtDialogs::AskYesNo(const QString& caption, const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(ForDisplay(text));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    CentreOnScreen(box);
    return box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::EditServer(TServerSettings& server, QString& password)
{
    TServerDialog dialog;
    dialog.SetServer(server);
    CentreOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    server = dialog.Server();
    password = dialog.PasswordEdit->text();
    return true;
}

void TQtDialogs::ShowMessage(const QString& text)
{
    MessageBox(text, QMessageBox::NoIcon);
}

void TQtDialogs::ShowError(const QString& text)
{
    MessageBox(text, QMessageBox::Critical);
}

bool TQtDialogs::OpenFile(QString& fileName)
{
    // Qt's own dialog has the plain file-name field; no filter is set.
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), QString(), QString(), nullptr,
                                                        QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}

void TQtDialogs::ShowHelp(const QString& fileName)
{
    QFile file(fileName);
    QString text;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(kHelpMaxBytes);
        text = BytesToText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // One viewer for the program's life; showing again brings it forward.
    static QDialog* viewer = nullptr;
    static QPlainTextEdit* view = nullptr;
    if (!viewer) {
        viewer = new QDialog;
        viewer->setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(viewer);
        view = new QPlainTextEdit(viewer);
        view->setReadOnly(true);
        layout->addWidget(view);
        viewer->resize(560, 420);
    }
    viewer->setWindowTitle(QFileInfo(fileName).fileName());
    view->setPlainText(text);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

bool TQtDialogs::ChooseFolder(const QString& caption, QString& folder)
{
    // The folder may not exist yet (it is made with the first attachment);
    // the dialog starts at the nearest one above it that does.
    QString from = folder;
    while (!from.isEmpty() && !QFileInfo(from).isDir()) {
        const QString parent = QFileInfo(from).absolutePath();
        if (parent == from)
            break;
        from = parent;
    }
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, caption, from,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

bool TQtDialogs::SaveFile(const QString& caption, QString& fileName)
{
    // Qt's dialog asks before it returns the name of a file that exists.
    const QString chosen = QFileDialog::getSaveFileName(nullptr, caption, fileName, QString(), nullptr,
                                                        QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}

bool TQtDialogs::OpenDocument(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
