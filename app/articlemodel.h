#pragma once
// The main window's article list: an item model over a group's overview
// rows (threaded or flat, sorted, filtered, with read marks). The view that
// shows it is in articleview.h.
//
// The model keeps the rows once; the display is a few integer arrays over
// them (one entry per line), so that a group of a million articles costs
// little beyond its rows. Text is made only for the lines painted.
//
// A line is the display's unit: the lines are numbered depth first, each
// article before its replies, as if every thread were expanded. The view's
// Row() and SetRow() count in lines.
//
// To the view the model is a flat list of the lines not inside a collapsed
// thread: a tree view keeps an item and, once expanded, a saved index for
// every line with replies, which for a large group outweighs the rows. The
// view draws the indentation and the expand marks itself.
#include "stringgrid.h" // EInvalidGridOperation

#include <qxnntp/reader/articleset.h>
#include <qxnntp/reader/overviewrow.h>
#include <qxnntp/reader/rowfilter.h>
#include <qxnntp/reader/threader.h>

#include <QAbstractItemModel>
#include <QFont>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TArticleModel : public QAbstractItemModel {
public:
    enum TColumn { colNumber, colSubject, colSender, colDate, colLines, colCount };
    // The sort column that means the natural order: threads by date, the
    // flat list by number.
    static constexpr int kNaturalOrder = -1;

    explicit TArticleModel(QObject* parent = nullptr);
    ~TArticleModel() override;

    // Replaces the rows; Read holds the numbers marked read (rows appended
    // later are marked from it too).
    void SetRows(qx::TOverviewTable Rows, const qx::TArticleSet& Read);
    void SetRows(const std::vector<qx::TOverviewRow>& Rows, const qx::TArticleSet& Read);
    void Clear();
    // Adds a row at the end of the top level, as it arrives; Rethread()
    // puts the rows added so far in their threads. Rows are handed to the
    // view in batches (Publish()).
    void AppendRow(const qx::TOverviewRow& Row);
    void Publish();
    void Rethread();

    bool Threaded() const { return FThreaded; }
    void SetThreaded(bool Threaded);
    // The typed filter (subject or sender); empty shows every row. A reply
    // that matches keeps its thread's articles above it in view.
    void SetFilter(const std::string& Needle);
    const std::string& Filter() const { return FFilter; }

    // Lines.
    int LineCount() const { return static_cast<int>(FLineItem.size()); }
    QModelIndex IndexOfLine(int Line, int Column = 0) const;
    int LineOf(const QModelIndex& Index) const;
    // The line of article Number, -1 when it is not shown.
    int LineOfNumber(int64_t Number) const;
    // The row of a line; none for a missing parent (or no such line).
    std::optional<qx::TOverviewRowView> RowAt(int Line) const;
    // The line's text as the view shows it.
    QString Text(int Line, int Column) const;
    // The next line after Line (in line order, then from the top) whose
    // article is unread; -1 when none is.
    int NextUnreadLine(int Line) const;

    // Threads: a line's parent line (-1 at the top), its depth (0 at the
    // top), whether it has replies, and whether they are shown. Collapsing
    // hides the replies; every rebuild of the lines shows all again.
    int ParentLine(int Line) const;
    int Depth(int Line) const;
    bool HasReplies(int Line) const;
    bool IsExpanded(int Line) const;
    void SetExpanded(int Line, bool Expanded);
    // Whether the line is in view, not inside a collapsed thread; Reveal()
    // expands the threads around it.
    bool IsShown(int Line) const;
    void Reveal(int Line);
    // Every row, in the order they came.
    const qx::TOverviewTable& Rows() const { return FRows; }
    int64_t HighestNumber() const;
    bool IsRead(int64_t Number) const;
    void SetRead(int64_t Number, bool Read);
    void SetAllRead();
    // The font of the lines; unread ones are shown in its bold form.
    void SetFont(const QFont& Font);

    // QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // A line's item: a row index, or kMissing | node for a missing parent.
    static constexpr uint32_t kMissing = 0x80000000u;
    // Builds the lines from the rows, the threads, the filter and the sort.
    void Build();
    void Rebuild();
    size_t RowOfItem(uint32_t Item) const;
    // The row of article Number, TThreadTree::NoRow when there is none.
    size_t RowOfNumber(int64_t Number) const;
    // The row that stands for a node when threads are sorted: its own, or
    // for a missing parent its first reply's.
    size_t KeyRow(size_t Node) const;
    bool Less(size_t A, size_t B) const;
    void MarkRowsChanged();
    // The line at a row of the view, and the view's row of a shown line.
    int LineOfViewRow(int Row) const;
    int ViewRowOfLine(int Line) const;
    // The end of a line's thread part: the first line after it that is not
    // among its replies.
    int EndOfReplies(int Line) const;
    // Makes FShown from the collapsed marks.
    void ShowLines();
    // Frees rows let go of, on a thread of its own when there are many.
    void FreeLater(qx::TOverviewTable Rows, qx::TThreadLinks Links);

    qx::TOverviewTable FRows;
    qx::TArticleSet FReadMarks;
    // Whether FRows go up by number (as the cache gives them and the server
    // sends them), so that a number is found by halving.
    bool FByNumber = true;
    std::thread FFreeing;
    QFont FBold;
    // Per row: read, and its date as a time value (made to sort by date).
    std::vector<uint8_t> FRead;
    std::vector<int64_t> FDate;
    // The threads of the first FThreadedRows rows (SIZE_MAX: none made).
    qx::TThreadLinks FLinks;
    size_t FThreadedRows = SIZE_MAX;
    bool FThreaded = true;
    int FSortColumn = kNaturalOrder;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    std::string FFilter;
    std::unique_ptr<qx::TRowFilter> FFilterIndex;
    size_t FFilterRows = 0;

    // The display, by line: its item, its parent line (-1 at the top) and
    // its depth.
    std::vector<uint32_t> FLineItem;
    std::vector<int32_t> FParentLine;
    std::vector<uint32_t> FDepth;
    // Per line whether its replies are hidden (empty while none is), and
    // the lines in view, in order (empty while every line is).
    std::vector<uint8_t> FCollapsed;
    size_t FCollapsedCount = 0;
    std::vector<uint32_t> FShown;
    // The line of each row, -1 when not shown.
    std::vector<int32_t> FLineOfRow;
    // How many rows the lines were last built from.
    size_t FBuiltRows = 0;
    // Rows appended but not yet handed to the view.
    size_t FPublishedRows = 0;
    QTimer FPublishTimer;
};
