/*
 * Turns a table of overview rows into the flat list of lines an item view shows. Build() filters,
 * threads and orders row indexes into arrays by line, and data() goes back through those arrays to
 * the rows for text and fonts. Three numberings meet here: a row is a place in FRows, a line a
 * place in FLineItem, and a view row a place among the lines not hidden by a collapse. Appended
 * rows wait in FRows until Publish() gives them lines at the end, and Rethread() later rebuilds to
 * put them in place. Changes to the lines in view must happen between Qt's matching begin and end
 * calls.
 */
#include "articlemodel.h"

#include <qxnntp/mime/encodedword.h>
#include <qxnntp/reader/articledate.h>

#include <QDateTime>
#include <QFont>
#include <QPalette>
#include <algorithm>

using namespace qx;

namespace {

// A subject or sender as a reader shows it: encoded words decoded.
QString Shown(std::string_view value)
{
    // Plain text skips the decoder. The length is passed along because a string_view need not end
    // in a null character.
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
    // AppendRow() starts the timer only when it is idle, so the first row of a batch sets the
    // deadline and later ones do not push it back. A steady stream therefore still reaches the
    // view.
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
    FreeLater(std::move(FRows), std::move(FLinks));
    FRows = std::move(Rows);
    FReadMarks = Read;
    FByNumber = true;
    // Equal neighbours are allowed: 5, 7, 7 keeps FByNumber true, while 5, 9, 7 clears it at the
    // third row and ends the loop.
    for (size_t r = 1; r < FRows.size() && FByNumber; ++r)
        FByNumber = FRows.NumberAt(r - 1) <= FRows.NumberAt(r);
    FRead.assign(FRows.size(), 0);
    FDate.clear();
    for (size_t r = 0; r < FRows.size(); ++r)
        FRead[r] = Read.Contains(FRows.NumberAt(r)) ? 1 : 0;
    FPublishedRows = FRows.size();
    // Build() recognises stale links, dates and filter index by row count alone. A new table may
    // have as many rows as the old one, so all three are dropped explicitly, FDate just above.
    FThreadedRows = SIZE_MAX;
    FFilterIndex.reset();
    Build();
    endResetModel();
}

TArticleModel::~TArticleModel()
{
    // Destroying a std::thread that is still joinable ends the program, so the destructor waits
    // for the freeing to finish.
    if (FFreeing.joinable())
        FFreeing.join();
}

void TArticleModel::FreeLater(TOverviewTable Rows, TThreadLinks Links)
{
    // Small ones go here and now, without waiting for a large one still
    // being freed (a group opened right after another was cleared away).
    if (Rows.size() < 10000)
        return;
    // Assigning to a joinable std::thread also ends the program, so there is at most one freeing
    // thread, and a second large replacement waits here for the first.
    if (FFreeing.joinable())
        FFreeing.join();
    // The lambda owns both containers and is mutable so that its body can empty them on the new
    // thread.
    FFreeing = std::thread([rows = std::move(Rows), links = std::move(Links)]() mutable {
        rows.clear();
        links = TThreadLinks();
    });
}

void TArticleModel::Clear()
{
    SetRows(TOverviewTable(), TArticleSet());
}

// Extends only the per-row data. FRead must grow with FRows, since both are indexed by row; the
// line arrays stay as they are until Publish() or a rebuild, so the new row has no line yet.
void TArticleModel::AppendRow(const TOverviewRow& Row)
{
    FRead.push_back(FReadMarks.Contains(Row.Number) ? 1 : 0);
    // Compared before the push, while the last row is still the previous one. A repeated number
    // also clears FByNumber, and RowOfNumber() then searches from the start.
    if (!FRows.empty() && FRows.NumberAt(FRows.size() - 1) >= Row.Number)
        FByNumber = false;
    FRows.push_back(Row);
    if (!FPublishTimer.isActive())
        FPublishTimer.start();
}

// Gives each waiting row a top-level line at the end, where it stays until a rebuild places it.
// Does nothing when no row is waiting, so callers may use it freely before other work.
void TArticleModel::Publish()
{
    FPublishTimer.stop();
    if (FPublishedRows >= FRows.size())
        return;
    // The insertion point counts view rows, not lines: with 10 lines of which 4 are hidden, three
    // new rows are announced as 6 to 8.
    const int first = rowCount();
    const int count = static_cast<int>(FRows.size() - FPublishedRows);
    beginInsertRows(QModelIndex(), first, first + count - 1);
    FLineOfRow.resize(FRows.size(), -1);
    for (size_t r = FPublishedRows; r < FRows.size(); ++r) {
        const uint32_t line = static_cast<uint32_t>(FLineItem.size());
        FLineItem.push_back(static_cast<uint32_t>(r));
        FParentLine.push_back(-1);
        FDepth.push_back(0);
        // FCollapsed is either empty or has one entry per line, so it grows only once it is in
        // use.
        if (!FCollapsed.empty())
            FCollapsed.push_back(0);
        // A top-level line cannot lie inside a collapsed thread, so it goes straight into FShown,
        // and its higher line number keeps that list ascending.
        if (FCollapsedCount > 0)
            FShown.push_back(line);
        FLineOfRow[r] = static_cast<int32_t>(line);
    }
    FPublishedRows = FRows.size();
    endInsertRows();
}

void TArticleModel::Rethread()
{
    // FBuiltRows is set by Build() and not by Publish(), so rows already published at the top
    // level still count as new in the test below.
    FPublishTimer.stop();
    // Nothing came since the lines were built: they stand.
    if (FBuiltRows == FRows.size())
        return;
    // Build() makes lines for waiting rows too. Without this, a later Publish() would give them a
    // second line.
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
    // Build() covers all of FRows but leaves FPublishedRows alone, so waiting rows are published
    // first, lest they get a second line afterwards. SetFilter() and sort() do the same.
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
    // Lets kNaturalOrder (-1) through along with the real columns, as it is a valid order here.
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
    // The top bit tells the two kinds of item apart, so row indexes and node numbers must both
    // stay below 0x80000000.
    return (Item & kMissing) ? TThreadTree::NoRow : Item;
}

size_t TArticleModel::KeyRow(size_t Node) const
{
    // Follows first children down until a node has a row. If a missing parent's first child is
    // missing too, and that one's first child holds row 12, the result is 12.
    constexpr uint32_t none = TThreadLinks::None;
    uint32_t node = static_cast<uint32_t>(Node);
    while (node != none && FLinks.Row[node] == none)
        node = FLinks.FirstChild[node];
    return node == none ? TThreadTree::NoRow : FLinks.Row[node];
}

// A strict order, as the standard sorts require: it is false for two equal keys. Equal column
// values are decided by article number, which also decides alone for the number column and the
// natural order. Sorting by date reads FDate, so Build() fills that before any sort.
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

// Must run inside a model reset, as SetRows() and Rebuild() arrange, because it discards every
// line and every collapse. The links, dates and filter index are kept from one build to the next
// while the row count is unchanged.
void TArticleModel::Build()
{
    FBuiltRows = FRows.size();
    FLineItem.clear();
    FParentLine.clear();
    FDepth.clear();
    // Swapping with a temporary gives the memory back, which clear() would not do; the arrays
    // cleared above are refilled at once.
    std::vector<uint8_t>().swap(FCollapsed);
    FCollapsedCount = 0;
    std::vector<uint32_t>().swap(FShown);
    FLineOfRow.assign(FRows.size(), -1);

    // The rows the filter lets through; all when there is none.
    std::vector<uint8_t> shown;
    if (!FFilter.empty()) {
        if (!FFilterIndex || FFilterRows != FRows.size()) {
            FFilterIndex = std::make_unique<TRowFilter>(FRows);
            FFilterRows = FRows.size();
        }
        // An empty vector means no filter. A filter that matches nothing leaves one zero per row,
        // which hides them all.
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
    // Descending order swaps the arguments instead of negating the result, which would be true for
    // equal keys and break the sort. Ties turn round as well: articles 4 and 9 with the same
    // subject appear as 9, 4.
    const auto ordered = [&](size_t a, size_t b) { return descending ? Less(b, a) : Less(a, b); };

    std::vector<int32_t> parentOf; // by line, while the lines are made
    if (FThreaded) {
        // The links depend only on the rows, so a change of sort or filter reuses them.
        if (FThreadedRows != FRows.size()) {
            // Freed first: the old links and the new would be twice the room.
            FLinks = TThreadLinks();
            FLinks = ThreadLinks(FRows);
            FThreadedRows = FRows.size();
        }
        constexpr uint32_t none = TThreadLinks::None;
        const size_t nodes = FLinks.Row.size();
        FLineItem.reserve(nodes);
        parentOf.reserve(nodes);
        // A node is shown when its row passes the filter or one of its
        // replies does.
        std::vector<uint8_t> nodeShown(nodes, shown.empty() ? 1 : 0);
        if (!shown.empty()) {
            for (size_t r = 0; r < FRows.size(); ++r) {
                if (!shown[r])
                    continue;
                // Climbs from a matching row to its root and stops at a node already marked, whose
                // ancestors an earlier climb has marked. Each node is thus marked once, and a
                // shown node's parent is always shown.
                for (uint32_t n = FLinks.NodeOfRow[r]; n != none && !nodeShown[n]; n = FLinks.Parent[n])
                    nodeShown[n] = 1;
            }
        }
        std::vector<uint32_t> roots;
        for (uint32_t root : FLinks.Roots)
            if (nodeShown[root])
                roots.push_back(root);
        // Only the threads are sorted; replies keep the order of the links. In natural order the
        // roots also stay as the links give them, whatever FSortOrder says.
        if (FSortColumn != kNaturalOrder)
            std::stable_sort(roots.begin(), roots.end(),
                             [&](uint32_t a, uint32_t b) { return ordered(KeyRow(a), KeyRow(b)); });
        // Depth first without recursion: (node, parent line).
        std::vector<std::pair<uint32_t, int32_t>> stack;
        std::vector<uint32_t> kids;
        // Pushed in reverse so that the first root is popped first; the replies below are pushed
        // the same way.
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            stack.emplace_back(*it, -1);
        while (!stack.empty()) {
            // The entry is copied, since pop_back() destroys the one on the stack.
            const auto [node, parentLine] = stack.back();
            stack.pop_back();
            const int32_t line = static_cast<int32_t>(FLineItem.size());
            const uint32_t row = FLinks.Row[node];
            // A node without a row still gets a line, so that its replies have a parent to hang
            // from; the item then carries the node number.
            FLineItem.push_back(row == none ? kMissing | node : row);
            if (row != none)
                FLineOfRow[row] = line;
            parentOf.push_back(parentLine);
            kids.clear();
            for (uint32_t c = FLinks.FirstChild[node]; c != none; c = FLinks.NextSibling[c])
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

    FParentLine = std::move(parentOf);
    FDepth.assign(FLineItem.size(), 0);
    // A parent's line always comes before its replies', so one forward pass finds its depth ready.
    // Parent lines -1, 0, 1, 0 give depths 0, 1, 2, 1.
    for (size_t line = 0; line < FLineItem.size(); ++line)
        if (FParentLine[line] >= 0)
            FDepth[line] = FDepth[static_cast<size_t>(FParentLine[line])] + 1;
}

int TArticleModel::LineOfViewRow(int Row) const
{
    // Row is not checked here, so it must be below rowCount().
    return FCollapsedCount > 0 ? static_cast<int>(FShown[static_cast<size_t>(Row)]) : Row;
}

int TArticleModel::ViewRowOfLine(int Line) const
{
    // With nothing collapsed the line comes back unchecked, so callers test its range first.
    if (FCollapsedCount == 0)
        return Line;
    const auto it = std::lower_bound(FShown.begin(), FShown.end(), static_cast<uint32_t>(Line));
    return it != FShown.end() && *it == static_cast<uint32_t>(Line) ? static_cast<int>(it - FShown.begin()) : -1;
}

int TArticleModel::ParentLine(int Line) const
{
    return Line >= 0 && Line < LineCount() ? FParentLine[static_cast<size_t>(Line)] : -1;
}

int TArticleModel::Depth(int Line) const
{
    return Line >= 0 && Line < LineCount() ? static_cast<int>(FDepth[static_cast<size_t>(Line)]) : 0;
}

bool TArticleModel::HasReplies(int Line) const
{
    // Depth-first order puts a first reply directly after its parent, so looking at the next line
    // is enough.
    return Line >= 0 && Line + 1 < LineCount() && FParentLine[static_cast<size_t>(Line) + 1] == Line;
}

bool TArticleModel::IsExpanded(int Line) const
{
    // A line without replies counts as not expanded.
    return HasReplies(Line) && (FCollapsed.empty() || !FCollapsed[static_cast<size_t>(Line)]);
}

bool TArticleModel::IsShown(int Line) const
{
    return Line >= 0 && Line < LineCount() && ViewRowOfLine(Line) >= 0;
}

int TArticleModel::EndOfReplies(int Line) const
{
    const uint32_t depth = FDepth[static_cast<size_t>(Line)];
    size_t end = static_cast<size_t>(Line) + 1;
    while (end < FDepth.size() && FDepth[end] > depth)
        ++end;
    return static_cast<int>(end);
}

void TArticleModel::ShowLines()
{
    std::vector<uint32_t>().swap(FShown);
    if (FCollapsedCount == 0) {
        std::vector<uint8_t>().swap(FCollapsed);
        return;
    }
    // A collapsed line is listed and its whole thread part skipped. Marks on collapsed lines
    // inside it are kept but not looked at, so they take effect again when the outer line is
    // expanded.
    for (size_t line = 0; line < FLineItem.size();) {
        FShown.push_back(static_cast<uint32_t>(line));
        line = FCollapsed[line] ? static_cast<size_t>(EndOfReplies(static_cast<int>(line))) : line + 1;
    }
}

void TArticleModel::SetExpanded(int Line, bool Expanded)
{
    if (!HasReplies(Line) || IsExpanded(Line) == Expanded)
        return;
    // The marks must exist before the count below, which reads them for every reply it visits.
    if (FCollapsed.empty())
        FCollapsed.assign(FLineItem.size(), 0);
    const int row = ViewRowOfLine(Line);
    const int end = EndOfReplies(Line);
    const auto mark = [&] {
        FCollapsed[static_cast<size_t>(Line)] = Expanded ? 0 : 1;
        FCollapsedCount += Expanded ? -1 : 1;
    };
    if (row < 0) {
        // Inside a collapsed thread: nothing in view changes.
        mark();
        return;
    }
    // The replies in view while the line is expanded: every one not inside
    // a collapsed reply.
    int count = 0;
    for (int l = Line + 1; l < end; l = FCollapsed[static_cast<size_t>(l)] ? EndOfReplies(l) : l + 1)
        ++count;
    if (Expanded)
        beginInsertRows(QModelIndex(), row + 1, row + count);
    else
        beginRemoveRows(QModelIndex(), row + 1, row + count);
    // The marks and FShown change only after the view has been warned, as rowCount() depends on
    // both.
    mark();
    ShowLines();
    if (Expanded)
        endInsertRows();
    else
        endRemoveRows();
}

void TArticleModel::Reveal(int Line)
{
    // Goes from the nearest parent outwards. Collapsed parents inside another collapsed thread
    // only change their marks, so the view sees a single insertion, at the outermost one.
    for (int p = ParentLine(Line); p >= 0; p = ParentLine(p))
        SetExpanded(p, true);
}

QModelIndex TArticleModel::IndexOfLine(int Line, int Column) const
{
    if (Line < 0 || Line >= LineCount())
        return {};
    const int row = ViewRowOfLine(Line);
    // The index carries its line as the internal id, which LineOf() and data() read back.
    // Collapsing moves view rows but never renumbers lines, so the id still names the same line
    // afterwards.
    return row < 0 ? QModelIndex() : createIndex(row, Column, static_cast<quintptr>(Line));
}

int TArticleModel::LineOf(const QModelIndex& Index) const
{
    return Index.isValid() ? static_cast<int>(Index.internalId()) : -1;
}

size_t TArticleModel::RowOfNumber(int64_t Number) const
{
    if (FByNumber) {
        // Finds the first row not below Number. In 3, 7, 7, 9 a search for 7 ends at row 1, the
        // same one the plain scan below would return.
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
    // A row appended but not yet published lies past the end of FLineOfRow and so gives -1.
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
    // Scans every row because they need not be in number order; an empty table gives 0.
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
    // The mark is recorded even when no row has this number, so a row appended later with it
    // starts out right.
    if (Read)
        FReadMarks.Add(Number, Number);
    else
        FReadMarks.Remove(Number, Number);
    const size_t r = RowOfNumber(Number);
    if (r == TThreadTree::NoRow || FRead[r] == (Read ? 1 : 0))
        return;
    FRead[r] = Read ? 1 : 0;
    const int line = r < FLineOfRow.size() ? FLineOfRow[r] : -1;
    // A line hidden by a collapse has no valid index to report; it is drawn from FRead once it
    // comes into view.
    if (line >= 0 && IsShown(line))
        emit dataChanged(IndexOfLine(line, 0), IndexOfLine(line, colCount - 1), {Qt::FontRole});
}

void TArticleModel::SetAllRead()
{
    std::fill(FRead.begin(), FRead.end(), 1);
    // Covers every row held, including those the filter hides, but no numbers in the gaps between
    // them, so an article that arrives later is not read beforehand.
    for (size_t r = 0; r < FRows.size(); ++r)
        FReadMarks.Add(FRows.NumberAt(r), FRows.NumberAt(r));
    MarkRowsChanged();
}

void TArticleModel::MarkRowsChanged()
{
    // Only the font changes: a range makes the view repaint what it shows.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1), {Qt::FontRole});
}

void TArticleModel::SetFont(const QFont& Font)
{
    // Only the bold form is kept: data() returns no font for read lines, which leaves them in the
    // view's own.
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
        // A date that cannot be parsed is shown as it was sent, rather than as a wrong time.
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
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= colCount)
        return {};
    return createIndex(row, column, static_cast<quintptr>(LineOfViewRow(row)));
}

QModelIndex TArticleModel::parent(const QModelIndex&) const
{
    return {};
}

int TArticleModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(FCollapsedCount > 0 ? FShown.size() : FLineItem.size());
}

Qt::ItemFlags TArticleModel::flags(const QModelIndex& index) const
{
    // Tells a tree view that no item has children to ask for; threads exist only as parent lines
    // and depths.
    return QAbstractItemModel::flags(index) | Qt::ItemNeverHasChildren;
}

int TArticleModel::columnCount(const QModelIndex&) const
{
    return colCount;
}

QVariant TArticleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // The id is already a line, so no view row is translated. It indexes FLineItem unchecked
    // below, so the index must belong to the current lines.
    const int line = static_cast<int>(index.internalId());
    switch (role) {
    case Qt::DisplayRole:
        return Text(line, index.column());
    case Qt::FontRole: {
        const size_t row = RowOfItem(FLineItem[static_cast<size_t>(line)]);
        // A missing parent has no read state, so it is never bold.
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
    // The titles follow the order of TColumn, and a new column needs its entry at the same place
    // in both.
    static const char* const titles[] = {"#", "Subject", "Sender", "Date", "Lines"};
    return section >= 0 && section < colCount ? QString::fromLatin1(titles[section]) : QVariant();
}
