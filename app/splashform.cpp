/*
 * Paints the splash picture in code and shows it in a small frameless window. SplashPicture works
 * from back to front, since later strokes cover earlier ones: ground, waves, sheets, then text.
 * The TSplashForm constructor puts the result in a label on a panel that fills the window, and
 * then calls FormCreate to place the window.
 */
#include "splashform.h"

#include "form1.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// Set only while StartUp shows the splash; it deletes the form and resets the pointer to null.
TSplashForm* SplashForm = nullptr;

QImage SplashPicture()
{
    constexpr int w = 305;
    constexpr int h = 105;
    // Painted in 32-bit colour because QPainter cannot draw on an indexed image; the reduction to
    // 256 colours comes last.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A night-blue ground with a lighter band, like a wire running across.
    QLinearGradient ground(0, 0, 0, h);
    ground.setColorAt(0.0, QColor(10, 24, 64));
    ground.setColorAt(1.0, QColor(2, 6, 20));
    p.fillRect(image.rect(), ground);
    p.setPen(QPen(QColor(40, 90, 170), 1));
    for (int i = 0; i < 7; ++i) {
        QPainterPath wave;
        // Seven waves with base lines from 70 to 94. Each swings 6 pixels either way, so they stay
        // between 64 and 100, inside the height of 105. The term i * 17 shifts each wave sideways
        // against the one before.
        wave.moveTo(0, 70 + i * 4);
        for (int x = 0; x <= w; x += 5)
            wave.lineTo(x, 70 + i * 4 + 6 * std::sin((x + i * 17) / 23.0));
        p.drawPath(wave);
    }

    // A stack of three article sheets as the mark.
    for (int i = 2; i >= 0; --i) {
        // Counting down draws the rearmost sheet first, at (26, 26), and the front one last, at
        // (14, 14), so the light front sheet lies on top.
        const QRectF sheet(14 + i * 6, 14 + i * 6, 46, 58);
        p.setPen(QPen(QColor(20, 40, 80), 1));
        p.setBrush(i == 0 ? QColor(250, 250, 240) : QColor(200 - i * 30, 210 - i * 30, 230 - i * 20));
        p.drawRoundedRect(sheet, 3, 3);
    }
    p.setPen(QPen(QColor(60, 90, 140), 2));
    for (int line = 0; line < 5; ++line)
        p.drawLine(QPointF(21, 26 + line * 9), QPointF(line == 4 ? 38 : 53, 26 + line * 9));

    QFont title = InterfaceFont();
    // Sizes in pixels, not points, keep the text in proportion to the fixed picture whatever the
    // screen's resolution.
    title.setPixelSize(34);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 210, 60));
    p.drawText(QRect(88, 10, 210, 42), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QXNNTP"));
    QFont sub = InterfaceFont();
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(QColor(220, 230, 255));
    // Scaled down where the face is wide, never cut off.
    const QString caption = QStringLiteral("Component Demonstration Program");
    const int room = w - 90 - 6;
    // The room is 305 - 90 - 6 = 209 pixels. A caption 260 wide at size 12 gets 12 * 209 / 260,
    // rounded down to 9; the size never goes below 8.
    if (QFontMetrics(sub).horizontalAdvance(caption) > room)
        sub.setPixelSize(std::max(8, 12 * room / QFontMetrics(sub).horizontalAdvance(caption)));
    p.setFont(sub);
    p.drawText(QRect(90, 50, room, 16), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.setPen(QColor(150, 170, 210));
    p.drawText(QRect(90, 86, 210, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Version 3.1.2"));
    p.end();

    // A bitmap of 256 colours.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AutoColor);
}

TSplashForm::TSplashForm()
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFixedSize(kClientWidth, kClientHeight);
    Panel1 = new TPanel(this, TBevel::Raised, TBevel::Lowered, 3);
    Panel1->SetColor(Qt::black);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(Panel1);
    Image1 = new QLabel(Panel1);
    Image1->setPixmap(QPixmap::fromImage(SplashPicture()));
    Image1->move(8, 8);
    // The label is in no layout, so it has to take the size of its pixmap itself.
    Image1->adjustSize();
    FormCreate();
}

void TSplashForm::FormCreate()
{
    CentreWindow(*this, kClientWidth, kClientHeight);
}
