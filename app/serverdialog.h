#pragma once
// The server dialog (File > Server...): host, port, security, user name,
// password with "Remember password", the CA file for TLS and compression. It only
// edits; the main window stores and applies what it returns.
#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

class TServerDialog : public QDialog {
public:
    explicit TServerDialog(QWidget* parent = nullptr);

    // Fills the fields; the password field stays empty.
    void SetServer(const TServerSettings& server);
    // What the fields say (the password field is read by the caller).
    TServerSettings Server() const;

    QLineEdit* HostEdit;
    QSpinBox* PortBox;
    // "None", "TLS", "STARTTLS", in the order of TNNTPSecurity.
    QComboBox* SecurityBox;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* RememberBox;
    QLineEdit* CAFileEdit;
    QPushButton* CAFileBtn;
    // "Auto", "On", "Off", in the order of TCompressMode.
    QComboBox* CompressBox;
    QDialogButtonBox* Buttons;

private:
    // A port left at the default follows the security: 563 for TLS, 119
    // otherwise. A port the user typed stays.
    void SecurityChanged(int index);
    int FSecurityIndex = 0;
};
