#include "articleview.h"

#include "handler.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

using namespace qx;

namespace {

// Deeper replies are drawn at this depth: a chain of hundreds of replies
// would push its text out of the column.
constexpr int kDeepestIndent = 12;

// The column that shows the threads: the subject's, so that the numbers
// stay readable beside it.
constexpr int kThreadColumn = TArticleModel::colSubject;

// Where the expand mark lies in the thread column, the text one step
// further: a tree's indentation, one step per level and one for the mark.
int IndentOf(const TArticleModel& Model, int Line, int Step)
{
    return Step * std::min(Model.Depth(Line), kDeepestIndent);
}

// Draws the thread column of the threaded list as a tree shows it: the
// text indented by the line's depth, an expand mark before a line with
// replies.
class TThreadDelegate : public QStyledItemDelegate {
public:
    explicit TThreadDelegate(TArticleView* View) : QStyledItemDelegate(View), FView(View) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const TArticleModel& model = FView->Model();
        if (Index.column() != kThreadColumn || !model.Threaded()) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        const int line = model.LineOf(Index);
        const int step = FView->indentation();
        const int mark = Option.rect.left() + IndentOf(model, line, step);
        QStyle* style = FView->style();
        // The background (selection) across the whole cell, the indentation too.
        QStyleOptionViewItem whole = Option;
        initStyleOption(&whole, Index);
        whole.text.clear();
        whole.icon = QIcon();
        style->drawControl(QStyle::CE_ItemViewItem, &whole, Painter, FView);
        if (model.HasReplies(line)) {
            QStyleOption branch;
            branch.initFrom(FView);
            branch.rect = QRect(mark, Option.rect.top(), step, Option.rect.height());
            branch.state = QStyle::State_Item | QStyle::State_Children | (Option.state & QStyle::State_Selected);
            if (model.IsExpanded(line))
                branch.state |= QStyle::State_Open;
            style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, Painter, FView);
        }
        QStyleOptionViewItem text = Option;
        text.rect.setLeft(mark + step);
        QStyledItemDelegate::paint(Painter, text, Index);
    }

private:
    TArticleView* FView;
};

} // namespace

TArticleView::TArticleView(QWidget* parent) : QTreeView(parent), FModel(new TArticleModel(this))
{
    setModel(FModel);
    // The model is flat; the delegate draws the threads.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setItemDelegateForColumn(kThreadColumn, new TThreadDelegate(this));
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setExpandsOnDoubleClick(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSortIndicator(TArticleModel::kNaturalOrder, Qt::AscendingOrder);
    setSortingEnabled(true);
    // A click on a title sorts by it; the third click goes back to the
    // natural order.
    header()->setSortIndicatorClearable(true);
    FModel->SetFont(font());
    QObject::connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { RememberSelection(); });
    QObject::connect(FModel, &QAbstractItemModel::modelReset, this, [this] { RestoreSelection(); });
}

void TArticleView::RememberSelection()
{
    const std::optional<TOverviewRowView> row = FModel->RowAt(FRow);
    FSelectedNumber = row ? std::optional<int64_t>(row->Number) : std::nullopt;
}

void TArticleView::RestoreSelection()
{
    const int line = FSelectedNumber ? FModel->LineOfNumber(*FSelectedNumber) : -1;
    FRow = std::max(line, 0);
    if (RowCount() > 0)
        ShowSelection();
}

std::string TArticleView::Cells(int Column, int Line) const
{
    if (Column < 0 || Column >= TArticleModel::colCount || Line < 0 || Line >= RowCount())
        throw EInvalidGridOperation("Grid index out of range");
    return FModel->Text(Line, Column).toStdString();
}

void TArticleView::SetRow(int Line)
{
    if (Line == FRow)
        return;
    if (Line < 0 || Line >= RowCount())
        throw EInvalidGridOperation("Grid index out of range");
    FRow = Line;
    ShowSelection();
    if (OnClick)
        OnClick();
}

void TArticleView::SelectLine(int Line)
{
    if (Line < 0 || Line >= RowCount())
        throw EInvalidGridOperation("Grid index out of range");
    FRow = Line;
    ShowSelection();
}

void TArticleView::SetExpanded(int Line, bool Expanded)
{
    // A selection inside the thread moves up to the line collapsed, as the
    // article shown stays.
    bool inside = false;
    for (int p = FModel->ParentLine(FRow); p >= 0 && !inside; p = FModel->ParentLine(p))
        inside = p == Line;
    FMovingSelection = true;
    FModel->SetExpanded(Line, Expanded);
    FMovingSelection = false;
    if (!Expanded && inside)
        SelectLine(Line);
}

int TArticleView::MarkAt(const QPoint& Point) const
{
    const QModelIndex at = indexAt(Point);
    if (!at.isValid() || at.column() != kThreadColumn || !FModel->Threaded())
        return -1;
    const int line = FModel->LineOf(at);
    if (!FModel->HasReplies(line))
        return -1;
    const int mark = visualRect(at).left() + IndentOf(*FModel, line, indentation());
    return Point.x() >= mark && Point.x() < mark + indentation() ? line : -1;
}

void TArticleView::ShowSelection()
{
    Flush();
    FMovingSelection = true;
    if (!FModel->IsShown(FRow))
        FModel->Reveal(FRow);
    const QModelIndex i = FModel->IndexOfLine(FRow, 0);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(i);
    FMovingSelection = false;
}

void TArticleView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // The user's moves (mouse, keyboard) land here; the list's own moves
    // have set FRow already.
    if (!FMovingSelection && current.isValid())
        FRow = FModel->LineOf(current);
}

void TArticleView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FModel->SetFont(font());
}

void TArticleView::UserClick()
{
    if (OnClick)
        RunHandler(OnClick);
}

void TArticleView::mousePressEvent(QMouseEvent* event)
{
    Flush();
    if (event->button() == Qt::LeftButton) {
        const int mark = MarkAt(event->position().toPoint());
        if (mark >= 0) {
            SetExpanded(mark, !FModel->IsExpanded(mark));
            FPressOnLine = false;
            event->accept();
            return;
        }
    }
    FPressOnLine = event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid();
    QTreeView::mousePressEvent(event);
}

void TArticleView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeView::mouseReleaseEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    const bool click = FPressOnLine && event->button() == Qt::LeftButton && at.isValid();
    FPressOnLine = false;
    if (click && FModel->LineOf(at) == FRow) {
        ShowSelection();
        UserClick();
    }
}

void TArticleView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click on a mark toggled it already.
    if (event->button() == Qt::LeftButton && MarkAt(event->position().toPoint()) >= 0) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TArticleView::keyPressEvent(QKeyEvent* event)
{
    Flush();
    // Left and Right as in a tree: Left collapses, or else goes to the
    // parent; Right expands.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
        && FModel->IsShown(FRow)) {
        const bool expand = event->key() == Qt::Key_Right;
        if (FModel->HasReplies(FRow) && FModel->IsExpanded(FRow) != expand) {
            SetExpanded(FRow, expand);
            event->accept();
            return;
        }
        if (!expand && FModel->ParentLine(FRow) >= 0) {
            FRow = FModel->ParentLine(FRow);
            ShowSelection();
            UserClick();
            event->accept();
            return;
        }
    }
    const int before = FRow;
    QTreeView::keyPressEvent(event);
    if (FRow != before) {
        ShowSelection();
        UserClick();
    }
}
