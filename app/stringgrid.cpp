/*
 * Stores the grid's cells as bytes in FRows and shows them through a model that knows only the
 * first FPublished rows. Growing the grid adds rows to FRows at once and starts a timer; Flush
 * then announces the new rows together. Shrinking goes the other way round: the view gives up its
 * rows before they are erased. FRow is the selected row, and FMovingSelection marks the grid's own
 * moves so that currentChanged does not take them for the user's.
 */
#include "stringgrid.h"

#include "handler.h"
#include "textconv.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

// The view's window onto the grid's rows: only the rows handed over by
// Flush, so that appending a row is a vector append and the view learns of
// new rows once per batch.
class TStringGridModel : public QAbstractTableModel {
public:
    explicit TStringGridModel(TStringGrid& grid) : QAbstractTableModel(&grid), FGrid(grid) {}

    // A cell has no children, so a valid parent gives 0, as Qt expects of a table model.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FGrid.FPublished; }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : TStringGrid::kColCount;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= FGrid.FPublished)
            return {};
        if (role != Qt::DisplayRole)
            return {};
        return BytesToText(FGrid.FRows[static_cast<std::size_t>(index.row())][index.column()]);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Qt wants the row count to change between the begin and end calls, hence the place of the
    // assignment. With 1 row published and 4 stored, rows 1 to 3 are announced.
    void Publish()
    {
        const int stored = FGrid.RowCount();
        if (stored > FGrid.FPublished) {
            beginInsertRows({}, FGrid.FPublished, stored - 1);
            FGrid.FPublished = stored;
            endInsertRows();
        }
    }
    // The counterpart of Publish: with 10 rows published and keep at 4, rows 4 to 9 go. Their
    // cells are still in FRows here; SetRowCount erases them afterwards.
    void Withdraw(int keep)
    {
        if (keep < FGrid.FPublished) {
            beginRemoveRows({}, keep, FGrid.FPublished - 1);
            FGrid.FPublished = keep;
            endRemoveRows();
        }
    }
    // A row not yet published needs no signal, as the view will read its current text once Publish
    // announces it.
    void CellChanged(int col, int row)
    {
        if (row < FGrid.FPublished) {
            const QModelIndex i = index(row, col);
            emit dataChanged(i, i, {Qt::DisplayRole});
        }
    }

private:
    TStringGrid& FGrid;
};

namespace {
// Long enough that a fast overview hands the view a few hundred batches,
// short enough that the rows appear to stream in.
constexpr int kFlushIntervalMs = 20;
} // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), FRows(1)
{
    FModel = new TStringGridModel(*this);
    // Set before setModel, so that the view finds the one initial row as soon as it gets the
    // model.
    FPublished = 1;
    setModel(FModel);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    SetDefaultRowHeight(15);
    FFlushTimer.setSingleShot(true);
    FFlushTimer.setInterval(kFlushIntervalMs);
    QObject::connect(&FFlushTimer, &QTimer::timeout, this, [this] { Flush(); });
    ShowSelection();
}

TStringGrid::~TStringGrid() = default;

void TStringGrid::SetDefaultRowHeight(int height)
{
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
}

void TStringGrid::CheckCell(int col, int row) const
{
    if (col < 0 || col >= kColCount || row < 0 || row >= RowCount())
        throw EInvalidGridOperation("Grid index out of range");
}

// The reference points into FRows. Copy the text if it must outlive a SetRowCount, which may move
// or erase the rows.
const std::string& TStringGrid::Cells(int col, int row) const
{
    CheckCell(col, row);
    return FRows[static_cast<std::size_t>(row)][col];
}

void TStringGrid::SetCells(int col, int row, std::string text)
{
    CheckCell(col, row);
    FRows[static_cast<std::size_t>(row)][col] = std::move(text);
    FModel->CellChanged(col, row);
}

// A count below 1 becomes 1. New rows start with empty cells and can be written at once, before
// the view knows them.
void TStringGrid::SetRowCount(int n)
{
    n = std::max(n, 1);
    if (n == RowCount())
        return;
    if (n > RowCount()) {
        FRows.resize(static_cast<std::size_t>(n));
        ScheduleFlush();
        return;
    }
    // Removing the current row makes the view pick another one and call currentChanged; the flag
    // keeps that choice out of FRow. FRow is then settled below: with 10 rows and row 7 selected,
    // shrinking to 4 selects row 3, while row 2 would stay.
    FMovingSelection = true;
    FModel->Withdraw(n);
    FMovingSelection = false;
    FRows.resize(static_cast<std::size_t>(n));
    if (FRow >= n)
        FRow = n - 1;
    ShowSelection();
}

void TStringGrid::SetRow(int row)
{
    if (row == FRow)
        return;
    if (row < 0 || row >= RowCount())
        throw EInvalidGridOperation("Grid index out of range");
    // FRow moves before OnClick runs, so the handler sees the new row, and the selection stays
    // moved even if the handler throws.
    FRow = row;
    ShowSelection();
    // Needs ShowSelection first, which publishes the row if it was still waiting; the model has no
    // valid index for it before.
    scrollTo(model()->index(FRow, 0));
    if (OnClick)
        OnClick();
}

void TStringGrid::Flush()
{
    FFlushTimer.stop();
    FModel->Publish();
}

void TStringGrid::ScheduleFlush()
{
    // A running timer is not restarted. Otherwise rows arriving every 5 ms would keep putting off
    // the 20 ms timeout and nothing would appear until they stopped.
    if (!FFlushTimer.isActive())
        FFlushTimer.start();
}

void TStringGrid::ShowSelection()
{
    // The selected row may be stored but not yet published, and the view could not select it then.
    if (FRow >= FPublished)
        Flush();
    FMovingSelection = true;
    const QModelIndex i = model()->index(FRow, 0);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FMovingSelection = false;
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The user's moves (mouse, keyboard) land here; the grid's own moves
    // have set FRow already.
    if (!FMovingSelection && current.isValid())
        FRow = current.row();
}

void TStringGrid::UserClick()
{
    if (OnClick)
        RunHandler(OnClick);
}

void TStringGrid::mousePressEvent(QMouseEvent* event)
{
    // Brings the view up to date before the position of the click is looked up.
    Flush();
    FPressOnCell = event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid();
    QTableView::mousePressEvent(event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    // A click needs the left button pressed and released over cells, though not necessarily the
    // same one. A release on the empty area below the rows runs nothing.
    const bool click = FPressOnCell && event->button() == Qt::LeftButton &&
                       indexAt(event->position().toPoint()).isValid();
    FPressOnCell = false;
    if (click) {
        ShowSelection(); // a drag may have left more than the row selected
        UserClick();
    }
}

void TStringGrid::keyPressEvent(QKeyEvent* event)
{
    // Publishes waiting rows first, so that a key such as Page Down can reach them.
    Flush();
    const int before = FRow;
    QTableView::keyPressEvent(event);
    // The base class moves the selection and currentChanged updates FRow during the call above. A
    // key that moves nothing, such as Up on row 0, leaves FRow equal and runs no click action.
    if (FRow != before) {
        ShowSelection();
        UserClick();
    }
}
