#include "qtpump.h"

#include "handler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

namespace {
constexpr std::size_t kMaxUnusedNotifiers = 16;
}

TQtPump::TQtPump()
{
    FCoreTimer.setSingleShot(true);
    FCoreTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FCoreTimer, &QTimer::timeout, this, [this] { Deliver(); });
    // The wait timer only ends Qt's wait; the pass delivers afterwards.
    FWaitTimer.setSingleShot(true);
    FWaitTimer.setTimerType(Qt::PreciseTimer);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Sync(); });
    FLastQtPass = std::chrono::steady_clock::now();
    SetPumpBackend(this);
    Sync();
}

TQtPump::~TQtPump()
{
    SetPumpBackend(nullptr);
    for (TNotifier& n : FNotifiers)
        delete n.Notifier;
}

void TQtPump::Need(int fd, QSocketNotifier::Type type)
{
    for (TNotifier& n : FNotifiers) {
        if (n.Fd == fd && n.Type == type) {
            n.Used = true;
            if (!n.Notifier->isEnabled())
                n.Notifier->setEnabled(true);
            return;
        }
    }
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), type);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { Deliver(); });
    FNotifiers.push_back({fd, type, notifier, true});
}

void TQtPump::Sync()
{
    FFds.clear();
    const int nextTimerMs = EventCore().CollectWait(FFds);
    for (TNotifier& n : FNotifiers)
        n.Used = false;
    for (const pollfd& p : FFds) {
        if (p.events & POLLIN)
            Need(p.fd, QSocketNotifier::Read);
        if (p.events & POLLOUT)
            Need(p.fd, QSocketNotifier::Write);
    }
    if (FWaitFd >= 0)
        Need(FWaitFd, QSocketNotifier::Read);
    // Unused notifiers are switched off: a descriptor no longer watched may
    // be closed soon, and a readable socket that nobody reads must not wake
    // the loop. They are kept for reuse (the wait of the next read is on the
    // same socket) and pruned when many have gathered; one that is
    // delivering right now is deleted once control is back in the loop.
    std::size_t unused = 0;
    for (TNotifier& n : FNotifiers) {
        if (!n.Used) {
            n.Notifier->setEnabled(false);
            ++unused;
        }
    }
    if (unused > kMaxUnusedNotifiers) {
        for (auto it = FNotifiers.begin(); it != FNotifiers.end();) {
            if (it->Used) {
                ++it;
                continue;
            }
            it->Notifier->deleteLater();
            it = FNotifiers.erase(it);
        }
    }
    if (nextTimerMs >= 0)
        FCoreTimer.start(nextTimerMs);
    else
        FCoreTimer.stop();
}

void TQtPump::Deliver()
{
    try {
        EventCore().DeliverPending();
    } catch (...) {
        if (FDepth > 0) {
            if (!FFailure)
                FFailure = std::current_exception();
        } else {
            HandleException(std::current_exception());
        }
    }
}

void TQtPump::ProcessMessages(int waitFd, int maxWaitMs)
{
    // Failures of deliveries inside this pass are collected here and raised
    // when Qt has returned; an outer pass keeps its own.
    struct TScope {
        TQtPump& P;
        std::exception_ptr Saved;
        int SavedWaitFd;
        explicit TScope(TQtPump& p) : P(p), Saved(std::exchange(p.FFailure, nullptr)), SavedWaitFd(p.FWaitFd)
        {
            ++P.FDepth;
        }
        ~TScope()
        {
            --P.FDepth;
            P.FWaitFd = SavedWaitFd;
            P.FFailure = Saved;
        }
    } scope(*this);

    const bool ran = EventCore().DeliverPending();
    const auto now = std::chrono::steady_clock::now();
    if (!ran && maxWaitMs > 0) {
        FWaitFd = waitFd;
        Sync();
        FWaitTimer.start(maxWaitMs);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        FWaitTimer.stop();
        FWaitFd = scope.SavedWaitFd;
        Sync();
        FLastQtPass = std::chrono::steady_clock::now();
        if (!FFailure)
            EventCore().DeliverPending();
    } else if (now - FLastQtPass >= std::chrono::milliseconds(kQtSliceMs)) {
        FLastQtPass = now;
        Sync();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (FFailure)
        std::rethrow_exception(std::exchange(FFailure, nullptr));
}
