#pragma once
// The main window's article list as it is shown: a tree-like view over the
// flat model of articlemodel.h, drawing the thread indentation and the
// expand marks itself, with the selection rules of the grid it replaced.
#include "articlemodel.h"

#include <QTreeView>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The list: one whole line selected at a time, not editable, columns
// resizable and sortable by a click on their title.
//
// Selection rules (those of the grid it replaced):
// - SetRow(r) from code: nothing when r is the selected line; otherwise r
//   must lie within 0..RowCount()-1, else EInvalidGridOperation "Grid index
//   out of range" and the selection stays; then the selection moves
//   (scrolled into view) and OnClick runs before SetRow returns.
// - A mouse click on a line and every move of the selection by the
//   keyboard run OnClick too, under the default error report.
// - SelectLine(r) moves the selection without OnClick.
// - When the lines are rebuilt (threads, sorting, filter, new rows) the
//   article selected stays selected where it is still shown.
// - A line selected inside a collapsed thread opens the thread.
// - A click on an expand mark, or Left and Right on a line with replies,
//   collapses or expands its thread without moving the selection; Left on
//   a reply otherwise moves to its parent (a move by the keyboard).
class TArticleView : public QTreeView {
public:
    explicit TArticleView(QWidget* parent);

    TArticleModel& Model() { return *FModel; }
    const TArticleModel& Model() const { return *FModel; }

    int RowCount() const { return FModel->LineCount(); }
    int Row() const { return FRow; }
    void SetRow(int Line);
    void SelectLine(int Line);
    // Collapses or expands the thread under Line.
    void SetExpanded(int Line, bool Expanded);
    // The text of a cell, as shown.
    std::string Cells(int Column, int Line) const;
    int ColWidths(int Column) const { return columnWidth(Column); }

    // The click action.
    std::function<void()> OnClick;
    // Makes the view show every row stored so far.
    void Flush() { FModel->Publish(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowSelection();
    void UserClick();
    // The line whose expand mark lies at Point, -1 when none does.
    int MarkAt(const QPoint& Point) const;
    // Around a rebuild of the lines: the article selected before, then
    // found again.
    void RememberSelection();
    void RestoreSelection();

    TArticleModel* FModel;
    int FRow = 0;
    std::optional<int64_t> FSelectedNumber;
    bool FMovingSelection = false;
    bool FPressOnLine = false;
};
