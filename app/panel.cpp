/*
 * Paints a frame of up to two nested bevels with a one-line caption in the middle. The setters
 * store a value and paintEvent draws it later, shrinking its rectangle by FBevelWidth per bevel,
 * the same inset that BevelInset reports.
 */
#include "panel.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <qdrawutil.h>

TPanel::TPanel(QWidget* parent, TBevel outer, TBevel inner, int bevelWidth)
    : QWidget(parent), FOuter(outer), FInner(inner), FBevelWidth(bevelWidth)
{
    // A child widget does not fill its own background by default; without this the colour from
    // SetColor would not show.
    setAutoFillBackground(true);
}

void TPanel::SetCaption(const QString& v)
{
    if (v == FCaption)
        return;
    FCaption = v;
    update();
}

void TPanel::SetColor(const QColor& v)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, v);
    setPalette(p);
}

// With a width of 2: 4 for two bevels, 2 for one, 0 for none.
int TPanel::BevelInset() const
{
    return (FOuter != TBevel::None ? FBevelWidth : 0) + (FInner != TBevel::None ? FBevelWidth : 0);
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    // On a black panel the usual light and dark shades vanish; keep them
    // visible by using fixed greys there.
    QPalette shades = palette();
    if (palette().color(QPalette::Window).lightness() < 40) {
        shades.setColor(QPalette::Light, QColor(160, 160, 160));
        shades.setColor(QPalette::Dark, QColor(64, 64, 64));
    }
    for (TBevel bevel : {FOuter, FInner}) {
        if (bevel == TBevel::None)
            continue;
        qDrawShadePanel(&painter, r, shades, bevel == TBevel::Lowered, FBevelWidth);
        r.adjust(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
    }
    QString shown = FCaption;
    // Trims the drawn copy only: "OK\r\n" shows as "OK", while Caption() still returns it whole.
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    if (!shown.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
}
