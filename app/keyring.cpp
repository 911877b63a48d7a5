#include "keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

TKeyring* gKeyring = nullptr;

const char* const kService = "qxnews";

// Runs a job to its end or the time-out. false when it timed out: the job
// then deletes itself whenever it finishes, and nothing waits for it. A job
// that finished in time is the caller's to delete.
bool RunJob(QKeychain::Job* job, int timeoutMs)
{
    job->setAutoDelete(false);
    // Never a plain file in place of the keyring.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // The loop is the context: once it has gone, a late end reaches nothing.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished)
        job->setAutoDelete(true);
    return finished;
}

} // namespace

TKeyring& Keyring()
{
    static TQtKeyring qtKeyring;
    return gKeyring ? *gKeyring : qtKeyring;
}

void SetKeyring(TKeyring* keyring)
{
    gKeyring = keyring;
}

QString KeyringAccount(const QString& user, const QString& host, int port)
{
    return QStringLiteral("%1@%2:%3").arg(user, host).arg(port);
}

TKeyring::TResult TQtKeyring::ReadPassword(const QString& account, QString& password)
{
    if (FUnavailable)
        return TResult::Unavailable;
    auto* job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
    job->setKey(account);
    if (!RunJob(job, FTimeoutMs)) {
        FUnavailable = true;
        return TResult::Unavailable;
    }
    const std::unique_ptr<QKeychain::Job> done(job);
    if (job->error() == QKeychain::NoError) {
        password = job->textData();
        return TResult::Found;
    }
    if (job->error() == QKeychain::EntryNotFound)
        return TResult::Missing;
    FUnavailable = true;
    return TResult::Unavailable;
}

bool TQtKeyring::WritePassword(const QString& account, const QString& password)
{
    if (FUnavailable)
        return false;
    auto* job = new QKeychain::WritePasswordJob(QLatin1String(kService));
    job->setKey(account);
    job->setTextData(password);
    if (!RunJob(job, FTimeoutMs)) {
        FUnavailable = true;
        return false;
    }
    const std::unique_ptr<QKeychain::Job> done(job);
    if (job->error() != QKeychain::NoError) {
        FUnavailable = true;
        return false;
    }
    return true;
}

void TQtKeyring::DeletePassword(const QString& account)
{
    if (FUnavailable)
        return;
    auto* job = new QKeychain::DeletePasswordJob(QLatin1String(kService));
    job->setKey(account);
    if (!RunJob(job, FTimeoutMs)) {
        FUnavailable = true;
        return;
    }
    const std::unique_ptr<QKeychain::Job> done(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        FUnavailable = true;
}
