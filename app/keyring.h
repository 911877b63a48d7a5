#pragma once
// The desktop's keyring behind a seam: the program keeps a news server's
// password nowhere else on the disk. The program uses QtKeychain
// (TQtKeyring); the GUI tests install their own with SetKeyring, so that no
// test ever touches a real keyring.
#include <QString>

struct TServerSettings;

class TKeyring {
public:
    enum class TResult {
        Found,      // the password was there
        Missing,    // the keyring answered and holds none
        Unavailable // no keyring answered (none running, refused, timed out)
    };

    virtual ~TKeyring() = default;
    // Reads the password stored for account into password (Found only).
    virtual TResult ReadPassword(const QString& account, QString& password) = 0;
    // Stores it; false when no keyring took it.
    virtual bool WritePassword(const QString& account, const QString& password) = 0;
    // Removes what is stored for account, if anything.
    virtual void DeletePassword(const QString& account) = 0;
};

// The seam in use: QtKeychain unless a test has set its own.
TKeyring& Keyring();
// nullptr restores QtKeychain. The caller keeps ownership.
void SetKeyring(TKeyring* keyring);

// The keyring's name for a server's password: "user@host:port".
QString KeyringAccount(const QString& user, const QString& host, int port);

// The keyring through QtKeychain (service "qxnews"). Its jobs are
// asynchronous: each runs in a local event loop for at most timeoutMs. A
// keyring that failed to answer once is not asked again during the run, so
// that a desktop without one costs a single wait.
class TQtKeyring : public TKeyring {
public:
    explicit TQtKeyring(int timeoutMs = 3000) : FTimeoutMs(timeoutMs) {}
    TResult ReadPassword(const QString& account, QString& password) override;
    bool WritePassword(const QString& account, const QString& password) override;
    void DeletePassword(const QString& account) override;

private:
    int FTimeoutMs;
    bool FUnavailable = false;
};
