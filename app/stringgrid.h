#pragma once
// TStringGrid: a grid of text cells without fixed rows or columns, one whole
// row selected at a time, not editable. Cells hold the components' bytes;
// they become text only when a row is drawn, so that filling 100,000 rows
// costs little more than storing them.
//
// Selection rules:
// - SetRow(r) from code: nothing when r is the selected row; otherwise r must
//   lie within 0..RowCount()-1, else EInvalidGridOperation "Grid index out
//   of range" and the selection stays; then the selection moves (scrolled
//   into view) and OnClick runs before SetRow returns, its failure passing
//   to the caller.
// - A mouse click on a cell and every move of the selection by the keyboard
//   run OnClick too, under the default error report.
// - Lowering RowCount moves the selection into the remaining rows without
//   OnClick and keeps the text of the rows that remain; the grid never has
//   fewer than one row.
#include <qxnntp/platform/exceptions.h>

#include <QTableView>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace qx;

class EInvalidGridOperation : public Exception {
public:
    using Exception::Exception;
};

class TStringGridModel;

class TStringGrid : public QTableView {
public:
    static constexpr int kColCount = 5;

    explicit TStringGrid(QWidget* parent);
    ~TStringGrid() override;

    int ColCount() const { return kColCount; }
    int RowCount() const { return static_cast<int>(FRows.size()); }
    void SetRowCount(int n);

    const std::string& Cells(int col, int row) const;
    void SetCells(int col, int row, std::string text);

    int Row() const { return FRow; }
    void SetRow(int row);

    int ColWidths(int col) const { return columnWidth(col); }
    void SetColWidths(int col, int width) { setColumnWidth(col, width); }
    void SetDefaultRowHeight(int height);

    // The click action.
    std::function<void()> OnClick;

    // Makes the view show every row stored so far. Rows are handed to the
    // view in batches while they arrive; reading the view's state (tests,
    // the selection) first calls this.
    void Flush();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class TStringGridModel;
    using TRow = std::array<std::string, kColCount>;

    void CheckCell(int col, int row) const;
    // Moves the view's current row to FRow without any click action.
    void ShowSelection();
    void ScheduleFlush();
    void UserClick();

    std::vector<TRow> FRows;
    int FRow = 0;
    int FPublished = 0; // rows the view knows of
    bool FMovingSelection = false;
    bool FPressOnCell = false;
    TStringGridModel* FModel;
    QTimer FFlushTimer;
};
