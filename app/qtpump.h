#pragma once
// The Qt backend of the message pump. It does two jobs:
//
// - A pass of the components' waits (ProcessMessages): the core's posts,
//   timers and watches first; then Qt's own events, but at most every
//   kQtSliceMs by the monotonic clock, because the socket component runs
//   several passes per line read and a Qt pass per line would make a large
//   overview slow. A pass that found nothing and may wait blocks in Qt's
//   dispatcher until a Qt event, the core's wake descriptor, a watched
//   descriptor, the pass's own descriptor or a timer (the core's next one,
//   or maxWaitMs) wakes it: no spinning, no sleeping past arriving data.
// - While Qt's own loops run (the main loop, modal dialogs), the same
//   notifiers and timer deliver the core's posts, timers and watches; they
//   are brought up to date each time the dispatcher is about to block.
//
// A failure raised by a delivery inside a pass leaves that pass, as with the
// headless pump; one raised while only Qt's loop runs goes to the default
// error report.
#include <qxnntp/platform/pump.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

using namespace qx;

class TQtPump : public QObject, public TPumpBackend {
public:
    static constexpr int kQtSliceMs = 3;

    // Needs the QApplication; installs itself as the pump's backend and
    // restores the headless one when destroyed.
    TQtPump();
    ~TQtPump() override;

    void ProcessMessages(int waitFd, int maxWaitMs) override;

private:
    struct TNotifier {
        int Fd;
        QSocketNotifier::Type Type;
        QSocketNotifier* Notifier;
        bool Used;
    };

    // Notifiers and the core timer from what the core waits on now, plus
    // the descriptor of the waiting pass, if any.
    void Sync();
    void Need(int fd, QSocketNotifier::Type type);
    // Steps 1-3 of a pass, run from a notifier or timer.
    void Deliver();

    std::vector<TNotifier> FNotifiers;
    std::vector<pollfd> FFds;
    QTimer FCoreTimer;
    QTimer FWaitTimer;
    int FWaitFd = -1;
    int FDepth = 0;
    std::exception_ptr FFailure;
    std::chrono::steady_clock::time_point FLastQtPass;
};
