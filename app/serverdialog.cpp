/*
 * Builds the form for one news server and converts between its widgets and a TServerSettings:
 * SetServer fills the fields, Server reads them back. The two combo boxes hold positions, not enum
 * values, so the four mapping functions below have to agree with the order in which the
 * constructor adds the items. FSecurityIndex remembers the security shown last, which lets
 * SecurityChanged tell a port still at its default from another one.
 */
#include "serverdialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using qx::TCompressMode;
using qx::TNNTPSecurity;

namespace {

// Position in SecurityBox to security. Any other index, including the -1 of a combo box without a
// selection, reads as secNone.
TNNTPSecurity SecurityAt(int index)
{
    switch (index) {
    case 1:
        return TNNTPSecurity::secTLS;
    case 2:
        return TNNTPSecurity::secStartTLS;
    default:
        return TNNTPSecurity::secNone;
    }
}

// The inverse of SecurityAt: secTLS gives 1, which SecurityAt(1) turns back into secTLS.
// Reordering the items means changing both functions.
int IndexOf(TNNTPSecurity security)
{
    switch (security) {
    case TNNTPSecurity::secTLS:
        return 1;
    case TNNTPSecurity::secStartTLS:
        return 2;
    case TNNTPSecurity::secNone:
        break;
    }
    return 0;
}

// Position in CompressBox to mode; an index other than 1 or 2 falls back to cmAuto.
TCompressMode CompressAt(int index)
{
    switch (index) {
    case 1:
        return TCompressMode::cmOn;
    case 2:
        return TCompressMode::cmOff;
    default:
        return TCompressMode::cmAuto;
    }
}

int IndexOf(TCompressMode mode)
{
    switch (mode) {
    case TCompressMode::cmOn:
        return 1;
    case TCompressMode::cmOff:
        return 2;
    case TCompressMode::cmAuto:
        break;
    }
    return 0;
}

} // namespace

TServerDialog::TServerDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("News Server"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    HostEdit = new QLineEdit(this);
    HostEdit->setMaxLength(255);
    HostEdit->setMinimumWidth(260);
    form->addRow(QStringLiteral("&Host:"), HostEdit);
    PortBox = new QSpinBox(this);
    PortBox->setRange(1, 65535);
    PortBox->setValue(119);
    form->addRow(QStringLiteral("&Port:"), PortBox);
    SecurityBox = new QComboBox(this);
    SecurityBox->addItems({QStringLiteral("None"), QStringLiteral("TLS"), QStringLiteral("STARTTLS")});
    form->addRow(QStringLiteral("&Security:"), SecurityBox);
    auto* caRow = new QHBoxLayout;
    CAFileEdit = new QLineEdit(this);
    CAFileEdit->setPlaceholderText(QStringLiteral("the system's certificates"));
    CAFileBtn = new QPushButton(QStringLiteral("..."), this);
    // Push buttons in a dialog are auto-default unless told otherwise; without this the button
    // could take the Enter key from OK.
    CAFileBtn->setAutoDefault(false);
    CAFileBtn->setFixedWidth(CAFileBtn->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    CAFileBtn->setToolTip(QStringLiteral("Choose a file of CA certificates (PEM)"));
    caRow->addWidget(CAFileEdit, 1);
    caRow->addWidget(CAFileBtn);
    // A row of two widgets takes no buddy by itself.
    auto* caLabel = new QLabel(QStringLiteral("&CA file:"), this);
    caLabel->setBuddy(CAFileEdit);
    form->addRow(caLabel, caRow);
    UserEdit = new QLineEdit(this);
    UserEdit->setMaxLength(255);
    UserEdit->setPlaceholderText(QStringLiteral("none: no login"));
    form->addRow(QStringLiteral("&User name:"), UserEdit);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setMaxLength(255);
    PasswordEdit->setPlaceholderText(QStringLiteral("asked when needed"));
    form->addRow(QStringLiteral("Pass&word:"), PasswordEdit);
    RememberBox = new QCheckBox(QStringLiteral("&Remember password in the desktop's keyring"), this);
    form->addRow(QString(), RememberBox);
    CompressBox = new QComboBox(this);
    CompressBox->addItems({QStringLiteral("Auto"), QStringLiteral("On"), QStringLiteral("Off")});
    CompressBox->setToolTip(QStringLiteral("Auto: compressed when the server offers it and is not on this machine"));
    form->addRow(QStringLiteral("C&ompression:"), CompressBox);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(Buttons);

    QObject::connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after addItems, whose first item already moves the index from -1 to 0;
    // FSecurityIndex starts at 0 to match.
    QObject::connect(SecurityBox, &QComboBox::currentIndexChanged, this, [this](int i) { SecurityChanged(i); });
    QObject::connect(CAFileBtn, &QPushButton::clicked, this, [this] {
        // The current path is where the file dialog opens. A cancelled dialog returns an empty
        // string, and the field then keeps its text.
        const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("CA Certificates"), CAFileEdit->text(),
                                                            QString(), nullptr, QFileDialog::DontUseNativeDialog);
        if (!chosen.isEmpty())
            CAFileEdit->setText(chosen);
    });
    // Nothing to accept without a host.
    const auto hostSet = [this] { Buttons->button(QDialogButtonBox::Ok)->setEnabled(!HostEdit->text().trimmed().isEmpty()); };
    QObject::connect(HostEdit, &QLineEdit::textChanged, this, hostSet);
    // The host field is empty and has sent no textChanged yet, so the first check is made by hand;
    // OK starts disabled.
    hostSet();
}

void TServerDialog::SetServer(const TServerSettings& server)
{
    HostEdit->setText(server.Host);
    // The port after the security: the security's change must not move it.
    FSecurityIndex = IndexOf(server.Security);
    {
        // With the signal blocked SecurityChanged does not run, which is why FSecurityIndex is set
        // by hand above.
        const QSignalBlocker block(SecurityBox);
        SecurityBox->setCurrentIndex(FSecurityIndex);
    }
    // The spin box clamps to its range, so a port of 0 would show as 1.
    PortBox->setValue(server.Port);
    UserEdit->setText(server.User);
    // Drops what was typed before if the dialog is filled again.
    PasswordEdit->clear();
    RememberBox->setChecked(server.RememberPassword);
    CAFileEdit->setText(server.CAFile);
    CompressBox->setCurrentIndex(IndexOf(server.Compress));
}

// Host and CA file lose surrounding spaces, while the user name is taken exactly as typed. The
// password is not part of the result.
TServerSettings TServerDialog::Server() const
{
    TServerSettings server;
    server.Host = HostEdit->text().trimmed();
    server.Port = PortBox->value();
    server.Security = SecurityAt(SecurityBox->currentIndex());
    server.User = UserEdit->text();
    server.CAFile = CAFileEdit->text().trimmed();
    server.RememberPassword = RememberBox->isChecked();
    server.Compress = CompressAt(CompressBox->currentIndex());
    return server;
}

// Moves the port along only if it equals the default of the security before. From None with 119 to
// TLS gives 563, and on to STARTTLS gives 119 again; a port of 8119 stays through both. The test
// looks at the number alone, so a typed 119 counts as the default too.
void TServerDialog::SecurityChanged(int index)
{
    // Has to be read before FSecurityIndex takes the new index, or the old default would be lost.
    const int before = DefaultPort(SecurityAt(FSecurityIndex));
    FSecurityIndex = index;
    if (PortBox->value() == before)
        PortBox->setValue(DefaultPort(SecurityAt(index)));
}
