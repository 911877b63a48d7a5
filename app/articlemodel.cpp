#include "articlemodel.h"

#include "handler.h"
#include <qxnntp/mime/encodedword.h>
#include <qxnntp/reader/articledate.h>

#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>

using namespace qx;

namespace {

// A subject or sender as a reader shows it: encoded words decoded.
QString Shown(std::string_view value)
{
    if (mime::IsPlainHeaderText(value))
        return QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    return QString::fromStdString(mime::DecodeHeaderText(value));
}

// Rows are published in batches while they arrive: inserting them one by
// one would make the view lay itself out for every line.
constexpr int kPublishMs = 50;

} // namespace

TArticleModel::TArticleModel(QObject* parent) : QAbstractItemModel(parent)
{
    FChildStart.push_back(0);
    FPublishTimer.setSingleShot(true);
    FPublishTimer.setInterval(kPublishMs);
    QObject::connect(&FPublishTimer, &QTimer::timeout, this, [this] { Publish(); });
}

void TArticleModel::SetRows(const std::vector<TOverviewRow>& Rows, const TArticleSet& Read)
{
    SetRows(TOverviewTable(Rows), Read);
}

void TArticleModel::SetRows(TOverviewTable Rows, const TArticleSet& Read)
{
    FPublishTimer.stop();
    // The view asks for the article selected before the rows change.
    beginResetModel();
    // A large group's rows take a while to free: not on the GUI thread.
    FreeLater(std::move(FRows), std::move(FTree));
    FRows = std::move(Rows);
    FReadMarks = Read;
    FByNumber = true;
    for (size_t r = 1; r < FRows.size() && FByNumber; ++r)
        FByNumber = FRows.NumberAt(r - 1) <= FRows.NumberAt(r);
    FRead.assign(FRows.size(), 0);
    FDate.clear();
    for (size_t r = 0; r < FRows.size(); ++r)
        FRead[r] = Read.Contains(FRows.NumberAt(r)) ? 1 : 0;
    FPublishedRows = FRows.size();
    FThreadedRows = SIZE_MAX;
    FFilterIndex.reset();
    Build();
    endResetModel();
}

TArticleModel::~TArticleModel()
{
    if (FFreeing.joinable())
        FFreeing.join();
}

void TArticleModel::FreeLater(TOverviewTable Rows, TThreadTree Tree)
{
    if (FFreeing.joinable())
        FFreeing.join();
    if (Rows.size() < 10000) // not worth a thread
        return;
    FFreeing = std::thread([rows = std::move(Rows), tree = std::move(Tree)]() mutable {
        rows.clear();
        tree = TThreadTree();
    });
}

void TArticleModel::Clear()
{
    SetRows(TOverviewTable(), TArticleSet());
}

void TArticleModel::AppendRow(const TOverviewRow& Row)
{
    FRead.push_back(FReadMarks.Contains(Row.Number) ? 1 : 0);
    if (!FRows.empty() && FRows.NumberAt(FRows.size() - 1) >= Row.Number)
        FByNumber = false;
    FRows.push_back(Row);
    if (!FPublishTimer.isActive())
        FPublishTimer.start();
}

void TArticleModel::Publish()
{
    FPublishTimer.stop();
    if (FPublishedRows >= FRows.size())
        return;
    const int first = static_cast<int>(FTopLines.size());
    const int count = static_cast<int>(FRows.size() - FPublishedRows);
    beginInsertRows(QModelIndex(), first, first + count - 1);
    FLineOfRow.resize(FRows.size(), -1);
    for (size_t r = FPublishedRows; r < FRows.size(); ++r) {
        const uint32_t line = static_cast<uint32_t>(FLineItem.size());
        FLineItem.push_back(static_cast<uint32_t>(r));
        FParentLine.push_back(-1);
        FPlace.push_back(static_cast<int32_t>(FTopLines.size()));
        FTopLines.push_back(line);
        FChildStart.push_back(FChildStart.back());
        FLineOfRow[r] = static_cast<int32_t>(line);
    }
    FPublishedRows = FRows.size();
    endInsertRows();
}

void TArticleModel::Rethread()
{
    FPublishTimer.stop();
    // Nothing came since the lines were built: they stand.
    if (FBuiltRows == FRows.size())
        return;
    FPublishedRows = FRows.size();
    FThreadedRows = SIZE_MAX;
    FFilterIndex.reset();
    Rebuild();
}

void TArticleModel::SetThreaded(bool Threaded)
{
    if (Threaded == FThreaded)
        return;
    FThreaded = Threaded;
    Publish();
    Rebuild();
}

void TArticleModel::SetFilter(const std::string& Needle)
{
    if (Needle == FFilter)
        return;
    FFilter = Needle;
    Publish();
    Rebuild();
}

void TArticleModel::sort(int column, Qt::SortOrder order)
{
    if (column < kNaturalOrder || column >= colCount)
        return;
    if (column == FSortColumn && order == FSortOrder)
        return;
    FSortColumn = column;
    FSortOrder = order;
    Publish();
    Rebuild();
}

void TArticleModel::Rebuild()
{
    beginResetModel();
    Build();
    endResetModel();
}

size_t TArticleModel::RowOfItem(uint32_t Item) const
{
    return (Item & kMissing) ? TThreadTree::NoRow : Item;
}

size_t TArticleModel::KeyRow(size_t Node) const
{
    const auto& nodes = FTree.Nodes();
    while (Node != TThreadTree::NoNode && nodes[Node].Row == TThreadTree::NoRow)
        Node = nodes[Node].FirstChild;
    return Node == TThreadTree::NoNode ? TThreadTree::NoRow : nodes[Node].Row;
}

bool TArticleModel::Less(size_t A, size_t B) const
{
    // Rows only: a thread without any article has no key and sorts first.
    if (A == TThreadTree::NoRow || B == TThreadTree::NoRow)
        return A == TThreadTree::NoRow && B != TThreadTree::NoRow;
    const TOverviewRowView a = FRows[A];
    const TOverviewRowView b = FRows[B];
    switch (FSortColumn) {
    case colSubject:
        if (a.Subject != b.Subject)
            return a.Subject < b.Subject;
        break;
    case colSender:
        if (a.From != b.From)
            return a.From < b.From;
        break;
    case colDate:
        if (FDate[A] != FDate[B])
            return FDate[A] < FDate[B];
        break;
    case colLines:
        if (a.Lines != b.Lines)
            return a.Lines < b.Lines;
        break;
    default:
        break;
    }
    return a.Number < b.Number;
}

void TArticleModel::Build()
{
    FBuiltRows = FRows.size();
    FLineItem.clear();
    FParentLine.clear();
    FPlace.clear();
    FChildLines.clear();
    FTopLines.clear();
    FChildStart.assign(1, 0);
    FLineOfRow.assign(FRows.size(), -1);

    // The rows the filter lets through; all when there is none.
    std::vector<uint8_t> shown;
    if (!FFilter.empty()) {
        if (!FFilterIndex || FFilterRows != FRows.size()) {
            FFilterIndex = std::make_unique<TRowFilter>(FRows);
            FFilterRows = FRows.size();
        }
        shown.assign(FRows.size(), 0);
        for (size_t r : FFilterIndex->Match(FFilter))
            shown[r] = 1;
    }
    const auto rowShown = [&](size_t r) { return shown.empty() || shown[r]; };
    // Dates are parsed only to sort by them.
    if (FSortColumn == colDate && FDate.size() != FRows.size()) {
        FDate.resize(FRows.size());
        for (size_t r = 0; r < FRows.size(); ++r)
            FDate[r] = ArticleDateValue(FRows[r].Date);
    }
    const bool descending = FSortOrder == Qt::DescendingOrder;
    const auto ordered = [&](size_t a, size_t b) { return descending ? Less(b, a) : Less(a, b); };

    std::vector<int32_t> parentOf; // by line, while the lines are made
    if (FThreaded) {
        if (FThreadedRows != FRows.size()) {
            FTree = ThreadRows(FRows);
            FThreadedRows = FRows.size();
        }
        const auto& nodes = FTree.Nodes();
        // A node is shown when its row passes the filter or one of its
        // replies does.
        std::vector<uint8_t> nodeShown(nodes.size(), shown.empty() ? 1 : 0);
        if (!shown.empty()) {
            for (size_t r = 0; r < FRows.size(); ++r) {
                if (!shown[r])
                    continue;
                for (size_t n = FTree.NodeOfRow()[r]; n != TThreadTree::NoNode && !nodeShown[n];
                     n = nodes[n].Parent)
                    nodeShown[n] = 1;
            }
        }
        std::vector<size_t> roots;
        for (size_t root : FTree.Roots())
            if (nodeShown[root])
                roots.push_back(root);
        if (FSortColumn != kNaturalOrder)
            std::stable_sort(roots.begin(), roots.end(),
                             [&](size_t a, size_t b) { return ordered(KeyRow(a), KeyRow(b)); });
        // Depth first without recursion: (node, parent line).
        std::vector<std::pair<size_t, int32_t>> stack;
        std::vector<size_t> kids;
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            stack.emplace_back(*it, -1);
        while (!stack.empty()) {
            const auto [node, parentLine] = stack.back();
            stack.pop_back();
            const int32_t line = static_cast<int32_t>(FLineItem.size());
            const size_t row = nodes[node].Row;
            FLineItem.push_back(row == TThreadTree::NoRow ? kMissing | static_cast<uint32_t>(node)
                                                          : static_cast<uint32_t>(row));
            if (row != TThreadTree::NoRow)
                FLineOfRow[row] = line;
            parentOf.push_back(parentLine);
            kids.clear();
            for (size_t c = nodes[node].FirstChild; c != TThreadTree::NoNode; c = nodes[c].NextSibling)
                if (nodeShown[c])
                    kids.push_back(c);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.emplace_back(*it, line);
        }
    } else {
        std::vector<uint32_t> rows;
        for (size_t r = 0; r < FRows.size(); ++r)
            if (rowShown(r))
                rows.push_back(static_cast<uint32_t>(r));
        std::stable_sort(rows.begin(), rows.end(), ordered);
        for (uint32_t r : rows) {
            FLineOfRow[r] = static_cast<int32_t>(FLineItem.size());
            FLineItem.push_back(r);
            parentOf.push_back(-1);
        }
    }

    // The replies of each line, in line order, and each line's place.
    const size_t n = FLineItem.size();
    FParentLine = std::move(parentOf);
    FPlace.assign(n, 0);
    std::vector<uint32_t> counts(n + 1, 0);
    for (size_t line = 0; line < n; ++line) {
        const int32_t p = FParentLine[line];
        if (p < 0) {
            FPlace[line] = static_cast<int32_t>(FTopLines.size());
            FTopLines.push_back(static_cast<uint32_t>(line));
        } else {
            FPlace[line] = static_cast<int32_t>(counts[static_cast<size_t>(p)]++);
        }
    }
    FChildStart.assign(n + 1, 0);
    for (size_t line = 0; line < n; ++line)
        FChildStart[line + 1] = FChildStart[line] + counts[line];
    FChildLines.assign(FChildStart[n], 0);
    for (size_t line = 0; line < n; ++line) {
        const int32_t p = FParentLine[line];
        if (p >= 0)
            FChildLines[FChildStart[static_cast<size_t>(p)] + static_cast<uint32_t>(FPlace[line])] =
                static_cast<uint32_t>(line);
    }
}

QModelIndex TArticleModel::IndexOfLine(int Line, int Column) const
{
    if (Line < 0 || Line >= LineCount())
        return {};
    return createIndex(FPlace[static_cast<size_t>(Line)], Column, static_cast<quintptr>(Line));
}

int TArticleModel::LineOf(const QModelIndex& Index) const
{
    return Index.isValid() ? static_cast<int>(Index.internalId()) : -1;
}

size_t TArticleModel::RowOfNumber(int64_t Number) const
{
    if (FByNumber) {
        size_t low = 0, high = FRows.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (FRows.NumberAt(middle) < Number)
                low = middle + 1;
            else
                high = middle;
        }
        return low < FRows.size() && FRows.NumberAt(low) == Number ? low : TThreadTree::NoRow;
    }
    for (size_t r = 0; r < FRows.size(); ++r)
        if (FRows.NumberAt(r) == Number)
            return r;
    return TThreadTree::NoRow;
}

int TArticleModel::LineOfNumber(int64_t Number) const
{
    const size_t r = RowOfNumber(Number);
    return r < FLineOfRow.size() ? FLineOfRow[r] : -1;
}

std::optional<TOverviewRowView> TArticleModel::RowAt(int Line) const
{
    if (Line < 0 || Line >= LineCount())
        return std::nullopt;
    const size_t row = RowOfItem(FLineItem[static_cast<size_t>(Line)]);
    if (row == TThreadTree::NoRow)
        return std::nullopt;
    return FRows[row];
}

int64_t TArticleModel::HighestNumber() const
{
    int64_t high = 0;
    for (size_t r = 0; r < FRows.size(); ++r)
        high = std::max(high, FRows.NumberAt(r));
    return high;
}

bool TArticleModel::IsRead(int64_t Number) const
{
    const size_t r = RowOfNumber(Number);
    return r != TThreadTree::NoRow && FRead[r] != 0;
}

void TArticleModel::SetRead(int64_t Number, bool Read)
{
    if (Read)
        FReadMarks.Add(Number, Number);
    else
        FReadMarks.Remove(Number, Number);
    const size_t r = RowOfNumber(Number);
    if (r == TThreadTree::NoRow || FRead[r] == (Read ? 1 : 0))
        return;
    FRead[r] = Read ? 1 : 0;
    const int line = r < FLineOfRow.size() ? FLineOfRow[r] : -1;
    if (line >= 0)
        emit dataChanged(IndexOfLine(line, 0), IndexOfLine(line, colCount - 1), {Qt::FontRole});
}

void TArticleModel::SetAllRead()
{
    std::fill(FRead.begin(), FRead.end(), 1);
    for (size_t r = 0; r < FRows.size(); ++r)
        FReadMarks.Add(FRows.NumberAt(r), FRows.NumberAt(r));
    MarkRowsChanged();
}

void TArticleModel::MarkRowsChanged()
{
    // Only the font changes: a range makes the view repaint what it shows.
    if (!FTopLines.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(FTopLines.size()) - 1, colCount - 1), {Qt::FontRole});
}

void TArticleModel::SetFont(const QFont& Font)
{
    FBold = Font;
    FBold.setBold(true);
}

int TArticleModel::NextUnreadLine(int Line) const
{
    const int n = LineCount();
    for (int step = 1; step <= n; ++step) {
        const int line = ((Line < 0 ? -1 : Line) + step) % n;
        const size_t row = RowOfItem(FLineItem[static_cast<size_t>(line)]);
        if (row != TThreadTree::NoRow && !FRead[row])
            return line;
    }
    return -1;
}

QString TArticleModel::Text(int Line, int Column) const
{
    if (Line < 0 || Line >= LineCount())
        return {};
    const size_t row = RowOfItem(FLineItem[static_cast<size_t>(Line)]);
    if (row == TThreadTree::NoRow)
        return Column == colSubject ? QStringLiteral("(not in the group)") : QString();
    const TOverviewRowView r = FRows[row];
    switch (Column) {
    case colNumber:
        return QString::number(r.Number);
    case colSubject:
        return Shown(r.Subject);
    case colSender:
        return Shown(r.From);
    case colDate: {
        if (!ParseArticleDate(r.Date))
            return Shown(r.Date);
        return QDateTime::fromSecsSinceEpoch(ArticleDateValue(r.Date))
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    case colLines:
        return QString::number(r.Lines);
    default:
        return {};
    }
}

QModelIndex TArticleModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= colCount)
        return {};
    if (!parent.isValid()) {
        if (static_cast<size_t>(row) >= FTopLines.size())
            return {};
        return createIndex(row, column, static_cast<quintptr>(FTopLines[static_cast<size_t>(row)]));
    }
    if (parent.column() != 0)
        return {};
    const size_t p = parent.internalId();
    const uint32_t first = FChildStart[p];
    if (static_cast<uint32_t>(row) >= FChildStart[p + 1] - first)
        return {};
    return createIndex(row, column, static_cast<quintptr>(FChildLines[first + static_cast<uint32_t>(row)]));
}

QModelIndex TArticleModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const int32_t p = FParentLine[child.internalId()];
    return p < 0 ? QModelIndex() : IndexOfLine(p, 0);
}

int TArticleModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(FTopLines.size());
    if (parent.column() != 0)
        return 0;
    const size_t p = parent.internalId();
    return static_cast<int>(FChildStart[p + 1] - FChildStart[p]);
}

int TArticleModel::columnCount(const QModelIndex&) const
{
    return colCount;
}

QVariant TArticleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const int line = static_cast<int>(index.internalId());
    switch (role) {
    case Qt::DisplayRole:
        return Text(line, index.column());
    case Qt::FontRole: {
        const size_t row = RowOfItem(FLineItem[static_cast<size_t>(line)]);
        if (row == TThreadTree::NoRow || FRead[row])
            return {};
        return FBold;
    }
    case Qt::ForegroundRole:
        if (FLineItem[static_cast<size_t>(line)] & kMissing)
            return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == colNumber || index.column() == colLines)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant TArticleModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"#", "Subject", "Sender", "Date", "Lines"};
    return section >= 0 && section < colCount ? QString::fromLatin1(titles[section]) : QVariant();
}

TArticleView::TArticleView(QWidget* parent) : QTreeView(parent), FModel(new TArticleModel(this))
{
    setModel(FModel);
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
    // Threads start open; a list without replies has nothing to open.
    if (FModel->HasReplies())
        expandAll();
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

void TArticleView::ShowSelection()
{
    Flush();
    FMovingSelection = true;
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

void TArticleView::keyPressEvent(QKeyEvent* event)
{
    Flush();
    const int before = FRow;
    QTreeView::keyPressEvent(event);
    if (FRow != before) {
        ShowSelection();
        UserClick();
    }
}
