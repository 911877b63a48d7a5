#include "startup.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "splashform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QProxyStyle>
#include <QThread>
#include <QToolTip>
#include <QWindow>

void CreateForms()
{
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
}

void DestroyForms()
{
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

namespace {

// The delay before a hint shows.
class THintStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return 1000;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void ApplyHintSettings(QApplication& app)
{
    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(0, 255, 255));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(hints);
    app.setStyle(new THintStyle);
}

void CountedWait(int passes)
{
    volatile int outer = passes;
    while (outer > 0) {
        volatile int inner = passes;
        while (inner > 0)
            inner = inner - 1;
        outer = outer - 1;
    }
}

namespace {

// Handles the window system's events, user input excepted, for about ms.
void HandleEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    } while (t.elapsed() < ms);
}

} // namespace

void ShowSplash(QWidget& splash, int timeoutMs)
{
    splash.show();
    // Under a window manager the window is mapped, and so exposed, only
    // after the manager has answered; a paint before that is dropped, and
    // nothing paints it later while the start-up holds the thread.
    QElapsedTimer t;
    t.start();
    while (!(splash.windowHandle() && splash.windowHandle()->isExposed()) && t.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
    splash.repaint();
    // The picture goes out to the window system now, not at the next pass
    // of the message loop.
    QGuiApplication::sync();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void StartUp(QApplication& app, int waitPasses, int minimumSplashMs)
{
    SplashForm = new TSplashForm;
    ShowSplash(*SplashForm);
    QElapsedTimer shown;
    shown.start();
    CreateForms();
    ApplyHintSettings(app);
    HelpFile = QStringLiteral("QXNNTP.HLP");
    CountedWait(waitPasses);
    // The counted wait is over in a blink on today's machines; the splash
    // stays long enough to be read, and is repainted meanwhile when the
    // window system asks for it.
    const qint64 left = minimumSplashMs - shown.elapsed();
    if (left > 0)
        HandleEventsFor(static_cast<int>(left));
    SplashForm->hide();
    delete SplashForm;
    SplashForm = nullptr;
}
