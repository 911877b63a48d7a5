#pragma once
// TPanel: a carrier of controls, framed by an outer and an inner bevel, with
// an optional caption drawn in its centre. Children are placed at fixed
// positions inside it or docked by a layout whose margins leave the bevels
// free (BevelInset).
#include <QColor>
#include <QString>
#include <QWidget>

enum class TBevel { None, Lowered, Raised };

class TPanel : public QWidget {
public:
    explicit TPanel(QWidget* parent, TBevel outer = TBevel::Raised, TBevel inner = TBevel::Lowered,
                    int bevelWidth = 2);

    // The caption is plain text; a trailing line end (status texts carry
    // one) is not drawn.
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& v);
    void SetColor(const QColor& v);

    // The width of the frame that both bevels take together.
    int BevelInset() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBevel FOuter;
    TBevel FInner;
    int FBevelWidth;
    QString FCaption;
};
