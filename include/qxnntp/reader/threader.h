#pragma once
/// @file
/// Threads of articles by References, In-Reply-To and subject.
#include <qxnntp/reader/overviewrow.h>
#include <qxnntp/reader/overviewtable.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

struct TThreadParts;

/// One node of a thread tree: an article, or a placeholder for a parent
/// that the rows refer to but do not contain.
struct TThreadNode {
    /// The index of the node's row in the rows that were threaded, or
    /// TThreadTree::NoRow for a placeholder.
    size_t Row = SIZE_MAX;
    /// A placeholder's Message-ID; empty for a node with a row (the row has
    /// it).
    std::string MessageId;
    /// The parent node, or TThreadTree::NoNode for the root of a thread.
    size_t Parent = SIZE_MAX;
    /// The oldest child, or TThreadTree::NoNode.
    size_t FirstChild = SIZE_MAX;
    /// The next younger sibling, or TThreadTree::NoNode.
    size_t NextSibling = SIZE_MAX;
    /// The sort key: the row's date as a time value (0 for a date that does
    /// not parse); a placeholder has its oldest child's.
    int64_t Date = 0;
};

/// The same forest as plain links between node numbers, 20 bytes a node
/// where a TThreadTree takes 80: what a display of a large group keeps.
/// Nodes are numbered as in the TThreadTree of the same rows.
struct TThreadLinks {
    /// No row (a placeholder), no node.
    static constexpr uint32_t None = UINT32_MAX;
    /// By node: its row (None for a placeholder).
    std::vector<uint32_t> Row;
    /// By node: its parent (None for a root).
    std::vector<uint32_t> Parent;
    /// By node: its oldest child (None where it has none).
    std::vector<uint32_t> FirstChild;
    /// By node: its next younger sibling (None for the youngest).
    std::vector<uint32_t> NextSibling;
    /// The roots of the threads, oldest first.
    std::vector<uint32_t> Roots;
    /// The node of each row, by row index.
    std::vector<uint32_t> NodeOfRow;
};

/// One line of the threaded display: which node, and how deep it sits.
struct TThreadLine {
    /// The node (an index into TThreadTree::Nodes()).
    size_t Node = 0;
    /// The node's row, or TThreadTree::NoRow for a placeholder.
    size_t Row = SIZE_MAX;
    /// 0 for the root of a thread, 1 for its replies, and so on.
    size_t Depth = 0;
};

/// The result of threading: a forest of nodes, roots and siblings sorted
/// oldest first.
class TThreadTree {
public:
    /// The Row of a placeholder.
    static constexpr size_t NoRow = SIZE_MAX;
    /// No node (no parent, no child, no sibling).
    static constexpr size_t NoNode = SIZE_MAX;

    /// All nodes. Every row has exactly one node; placeholders come in
    /// addition.
    const std::vector<TThreadNode>& Nodes() const { return FNodes; }
    /// The roots of the threads, oldest first.
    const std::vector<size_t>& Roots() const { return FRoots; }
    /// The node of each row, by row index.
    const std::vector<size_t>& NodeOfRow() const { return FNodeOfRow; }

    /// The display order: every thread depth first, each node before its
    /// replies. The walk follows the links without recursion, so a chain of
    /// any length is fine.
    std::vector<TThreadLine> Lines() const;

private:
    friend TThreadTree ThreadRows(const std::vector<TOverviewRow>& Rows);
    friend TThreadTree ThreadRows(const TOverviewTable& Rows);
    static TThreadTree FromParts(TThreadParts& Parts);

    std::vector<TThreadNode> FNodes;
    std::vector<size_t> FRoots;
    std::vector<size_t> FNodeOfRow;
};

/// Threads rows by the container algorithm of mail and news readers:
///
/// - Every Message-ID gets one container; a row whose Message-ID was
///   already taken by an earlier row gets a container of its own (with the
///   same links from its References), and a row without a Message-ID too.
/// - References (or, where it is empty, the first identifier of
///   In-Reply-To) link each identifier to the next one, an existing link
///   kept; the row's own parent is the last one, and it replaces a link
///   that other rows' References had suggested. Parents never seen become
///   placeholders.
/// - A link that closes a loop is cut: in each loop, a link that only
///   other rows suggested (that of the identifier seen first), or else,
///   where every link is an article's own, the link of the article with
///   the lowest number, which becomes a root.
/// - Placeholders are pruned: one inside a thread gives its children to
///   its parent; one at the top is kept only where it joins two or more
///   articles, else its article becomes the root.
/// - An article without References or In-Reply-To whose subject starts
///   with "Re:" is put under the root whose base subject (BaseSubject())
///   is the same, provided that root has no References and no "Re:"
///   either; with several such roots, the oldest.
/// - Siblings and roots are sorted by date, oldest first; a date that does
///   not parse counts as 0. Ties go by article number, then by row order.
///
/// Runs in O(n log n) for n rows plus the references, without recursion.
TThreadTree ThreadRows(const std::vector<TOverviewRow>& Rows);
/// The same over the rows of a table.
TThreadTree ThreadRows(const TOverviewTable& Rows);
/// The threads of a table's rows, as ThreadRows() makes them, as links
/// (without the dates and the placeholders' identifiers).
TThreadLinks ThreadLinks(const TOverviewTable& Rows);

} // namespace qx
