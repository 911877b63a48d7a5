#include "startup.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "splashform.h"

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QToolTip>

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

void StartUp(QApplication& app, int waitPasses)
{
    SplashForm = new TSplashForm;
    SplashForm->show();
    // Drawn before anything else runs: the rest holds the thread.
    SplashForm->repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    SplashForm->repaint();
    CreateForms();
    ApplyHintSettings(app);
    HelpFile = QStringLiteral("QXNNTP.HLP");
    CountedWait(waitPasses);
    SplashForm->hide();
    delete SplashForm;
    SplashForm = nullptr;
}
