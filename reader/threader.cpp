// The container algorithm, in passes over flat arrays: link containers by
// the references, cut loops, group "Re:" articles by subject, prune the
// placeholders, then sort siblings. Each pass is a loop over the arrays;
// none recurses, because a thread may be a chain of any length.
#include <qxnntp/reader/threader.h>

#include <qxnntp/reader/articledate.h>
#include <qxnntp/reader/subject.h>

#include "messageids.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace qx {

// What the threader hands over: the links, each node's date (a
// placeholder's is its oldest child's), and the placeholders' identifiers
// (views into the rows).
struct TThreadParts {
    TThreadLinks Links;
    std::vector<int64_t> Date;
    std::vector<std::pair<uint32_t, std::string_view>> PlaceholderIds;
};

namespace {

using TParts = TThreadParts;

constexpr uint32_t None = UINT32_MAX;

struct TContainer {
    std::string_view Id;
    uint32_t Row = None;
    uint32_t Parent = None;
    // Whether the parent link comes from the container's own row (its last
    // reference, or the subject rule) rather than from another row's list.
    bool OwnLink = false;
};

// Identifiers to containers in an open-addressing table of eight-byte
// slots (part of the hash and the container); the text of an entry is
// found through its container (KeyOf), so that the table stays small
// enough for the caches. A group's References name each ancestor again in
// every reply, so lookups are the hot spot of threading; a flat table
// spares the node walk and the allocation per entry of a node-based map.
template <typename TKeyOf> class TViewTable {
public:
    explicit TViewTable(TKeyOf KeyOf) : FKeyOf(KeyOf) {}

    void Reserve(size_t Count) { Grow(Count * 2); }

    // The number stored for Key, or None; Slot receives where it is or
    // would go.
    uint32_t Find(std::string_view Key, uint64_t Hash, size_t& Slot) const
    {
        const uint32_t tag = static_cast<uint32_t>(Hash >> 32);
        for (size_t i = Hash & FMask;; i = (i + 1) & FMask) {
            const TSlot& s = FSlots[i];
            if (s.Value == None || (s.Tag == tag && FKeyOf(s.Value) == Key)) {
                Slot = i;
                return s.Value;
            }
        }
    }

    // The number in the first slot whose tag fits Hash, or None: a guess of
    // what Find will return, for fetching ahead.
    uint32_t Peek(uint64_t Hash) const
    {
        const TSlot& s = FSlots[Hash & FMask];
        return s.Tag == static_cast<uint32_t>(Hash >> 32) ? s.Value : None;
    }

    // Asks the processor to fetch the slot where a lookup of Hash begins.
    void Prefetch(uint64_t Hash) const { __builtin_prefetch(&FSlots[Hash & FMask]); }

    void Release()
    {
        std::vector<TSlot>().swap(FSlots);
        FMask = 0;
        FUsed = 0;
    }

    void Insert(size_t Slot, uint64_t Hash, uint32_t Value)
    {
        FSlots[Slot] = TSlot{static_cast<uint32_t>(Hash >> 32), Value};
        if (++FUsed * 2 > FSlots.size())
            Grow(FSlots.size() * 2);
    }

private:
    struct TSlot {
        uint32_t Tag = 0;
        uint32_t Value = None;
    };

    void Grow(size_t Wanted)
    {
        size_t size = 16;
        while (size < Wanted)
            size *= 2;
        if (size <= FSlots.size())
            return;
        std::vector<TSlot> old(size);
        old.swap(FSlots);
        FMask = size - 1;
        for (const TSlot& s : old) {
            if (s.Value == None)
                continue;
            size_t i = HashOf(FKeyOf(s.Value)) & FMask;
            while (FSlots[i].Value != None)
                i = (i + 1) & FMask;
            FSlots[i] = s;
        }
    }

    TKeyOf FKeyOf;
    std::vector<TSlot> FSlots = std::vector<TSlot>(16);
    size_t FMask = 15;
    size_t FUsed = 0;
};

// How many rows ahead the texts are fetched into the cache.
constexpr size_t Ahead = 16;

// Over a vector of rows or a table of them: both give rows whose fields
// read as text.
template <typename TRows> class TThreader {
    static constexpr bool FromTable = std::is_same_v<TRows, TOverviewTable>;

public:
    explicit TThreader(const TRows& Rows)
        : FRows(Rows), FById(TIdOf{FContainers})
    {
    }

    TParts Run()
    {
        // Each row's texts lie apart in memory: fetching those of a row a
        // few places on while this one is worked on hides most of the wait.
        const size_t n = FRows.size();
        FDates.resize(n);
        for (size_t i = 0; i < n; ++i) {
            if (i + Ahead < n)
                __builtin_prefetch(FRows[i + Ahead].Date.data());
            FDates[i] = ArticleDateValue(FRows[i].Date);
        }
        Link();
        // Only linking looks identifiers up; the rest works on containers.
        FById.Release();
        CutLoops();
        GroupBySubject();
        return Build();
    }

private:
    uint32_t NewContainer(std::string_view Id)
    {
        FContainers.push_back(TContainer{Id});
        return static_cast<uint32_t>(FContainers.size() - 1);
    }

    uint32_t ContainerOf(std::string_view Id) { return ContainerOf(Id, HashOf(Id)); }
    uint32_t ContainerOf(std::string_view Id, uint64_t Hash)
    {
        const uint64_t hash = Hash;
        size_t slot;
        uint32_t c = FById.Find(Id, hash, slot);
        if (c == None) {
            c = NewContainer(Id);
            FById.Insert(slot, hash, c);
        }
        return c;
    }

    void Link()
    {
        const size_t n = FRows.size();
        FContainers.reserve(n + n / 2);
        FById.Reserve(n + n / 2);
        FContainerOfRow.resize(n);
        FPlainReferences.assign(n, 0);
        std::vector<std::string_view> refs;
        // The rows' own identifiers and their hashes are worked out ahead,
        // so that the table slot of a row a few places on can be fetched
        // into the cache while this one is linked: the lookups wait on
        // memory more than they compute.
        // They are kept for the next Ahead rows only (a ring), not for all:
        // with a large group that would be a good part of the memory
        // threading takes.
        static_assert((Ahead & (Ahead - 1)) == 0, "a ring of a power of two");
        std::string_view owns[Ahead];
        uint64_t hashes[Ahead];
        const auto work = [&](size_t i) {
            owns[i % Ahead] = OwnMessageId(FRows[i].MessageId);
            hashes[i % Ahead] = HashOf(owns[i % Ahead]);
        };
        for (size_t i = 0; i < std::min(n, Ahead); ++i)
            work(i);
        // In three steps: the slot, then the container it names, then the
        // text the lookup compares with.
        for (size_t i = 0; i < n; ++i) {
            // This row's identifier and hash, then the row Ahead - 1 on
            // worked out in its place; the ring holds rows i..i+Ahead-1.
            const std::string_view own = owns[i % Ahead];
            const uint64_t hash = hashes[i % Ahead];
            if (i + 2 * Ahead < n)
                __builtin_prefetch(FRows[i + 2 * Ahead].MessageId.data());
            if (i + Ahead < n)
                work(i + Ahead);
            if (i + Ahead - 1 < n) {
                FById.Prefetch(hashes[(i + Ahead - 1) % Ahead]);
                if constexpr (!FromTable)
                    __builtin_prefetch(FRows[i + Ahead - 1].References.data());
            }
            if (i + Ahead / 2 < n) {
                const uint32_t c = FById.Peek(hashes[(i + Ahead / 2) % Ahead]);
                if (c != None && c < FContainers.size())
                    __builtin_prefetch(&FContainers[c]);
            }
            if (i + Ahead / 4 < n) {
                const uint32_t c = FById.Peek(hashes[(i + Ahead / 4) % Ahead]);
                if (c != None && c < FContainers.size())
                    __builtin_prefetch(FContainers[c].Id.data());
            }
            uint32_t self;
            if (own.empty()) {
                self = NewContainer(own);
            } else {
                self = ContainerOf(own, hash);
                // A second article with the same Message-ID keeps its own
                // container, so that neither of the two is lost.
                if (FContainers[self].Row != None)
                    self = NewContainer(own);
            }
            FContainers[self].Row = static_cast<uint32_t>(i);
            FContainerOfRow[i] = self;

            const uint32_t previous = LinkReferences(i, own, refs);
            if (previous != None && previous != self) {
                FContainers[self].Parent = previous;
                FContainers[self].OwnLink = true;
            }
        }
    }

    // Links each identifier of the row's References (or of the first one of
    // In-Reply-To) to the next, where the next has no parent yet, and
    // returns the container of the last one that is not the row's own.
    //
    // A reply's References mostly repeat a chain that earlier rows linked
    // already, and linking a list a second time changes nothing: every pair
    // of it found its second container with a parent the first time, and a
    // parent is never taken away here. Two shortcuts rest on that, and both
    // give the same links as linking every pair in order. Containers are
    // still made in the order of first sight, because either is taken only
    // when the last identifier is known already.
    //
    // - References that are the parent's References plus the parent's own
    //   identifier (what news software writes) were linked with the parent:
    //   only the parent's own link is looked at.
    // - Otherwise the list is checked from its end by following the parent
    //   links, one text comparison per identifier instead of a table
    //   lookup; only the part before the first identifier that does not fit
    //   is linked one by one.
    uint32_t LinkReferences(size_t RowIndex, std::string_view Own, std::vector<std::string_view>& Refs)
    {
        const auto& row = FRows[RowIndex];
        if constexpr (FromTable)
            FRows.ReferenceIds(RowIndex, Refs);
        else
            ParseMessageIds(row.References, Refs);
        const bool fromReferences = !Refs.empty();
        if (Refs.empty()) {
            ParseMessageIds(row.InReplyTo, Refs);
            if (Refs.size() > 1)
                Refs.resize(1);
        }
        const size_t parsed = Refs.size();
        if (!Own.empty()) {
            // Compared with every reference of every row: the first eight
            // bytes, where identifiers mostly differ, settle nearly all.
            uint64_t ownStart = 0;
            if (Own.size() >= 8)
                std::memcpy(&ownStart, Own.data(), 8);
            Refs.erase(std::remove_if(Refs.begin(), Refs.end(),
                                      [&](std::string_view r) {
                                          if (r.size() != Own.size())
                                              return false;
                                          if (r.size() >= 8) {
                                              uint64_t start;
                                              std::memcpy(&start, r.data(), 8);
                                              if (start != ownStart)
                                                  return false;
                                          }
                                          return r == Own;
                                      }),
                       Refs.end());
        }
        const bool ownListed = Refs.size() != parsed;
        // A list that the first shortcut can build on: parsed from References
        // in the usual form (with angle brackets), without the row's own.
        // A table keeps the identifiers of References, not its text: there
        // the checked chain below does the work.
        if constexpr (!FromTable)
            FPlainReferences[RowIndex] = fromReferences && !ownListed && row.References.find('<') != std::string::npos;
        if (Refs.empty())
            return None;

        const std::string_view lastId = Refs.back();
        size_t slot;
        const uint32_t last = FById.Find(lastId, HashOf(lastId), slot);
        if constexpr (!FromTable) {
            if (last != None && !ownListed && FContainers[last].Parent != None) {
                const uint32_t parentRow = FContainers[last].Row;
                if (parentRow != None && FPlainReferences[parentRow]) {
                    const std::string_view theirs = FRows[parentRow].References;
                    if (ExtendsReferences(row.References, theirs, lastId))
                        return last;
                    size_t tail;
                    if (Refs.size() >= 3 && RepeatsTail(row.References, theirs, Refs, tail)) {
                        // Only the pair of the first identifier and the second
                        // is new; the rest the parent linked. Where the parent
                        // names another identifier before the second, it linked
                        // the second to that one, and the pair changes nothing.
                        const uint32_t head = ContainerOf(Refs[0]);
                        if (!PrecededByOtherId(theirs.substr(0, tail), Refs[1])) {
                            const uint32_t second = ContainerOf(Refs[1]);
                            if (FContainers[second].Parent == None && second != head)
                                FContainers[second].Parent = head;
                        }
                        return last;
                    }
                }
            }
        }

        size_t linked = Refs.size(); // Refs[linked..] need no linking
        uint32_t first = None;       // the container of Refs[linked]
        if (last != None) {
            first = last;
            --linked;
            while (linked > 0) {
                const uint32_t parent = FContainers[first].Parent;
                if (parent == None || FContainers[parent].Id != Refs[linked - 1])
                    break;
                first = parent;
                --linked;
            }
        }
        uint32_t previous = None;
        for (size_t k = 0; k < linked; ++k) {
            const uint32_t c = ContainerOf(Refs[k]);
            if (previous != None && c != previous && FContainers[c].Parent == None)
                FContainers[c].Parent = previous;
            previous = c;
        }
        if (first == None)
            return previous;
        // The pair that joins the part linked one by one to the checked
        // chain.
        if (previous != None && first != previous && FContainers[first].Parent == None)
            FContainers[first].Parent = previous;
        return last;
    }

    // Whether Mine is Theirs, white space, then Id: parsed, the identifiers
    // of Theirs and then Id (Theirs has angle brackets, and Id has no other
    // "<" or ">", so a "<" that Theirs left open is dropped either way).
    static bool ExtendsReferences(std::string_view Mine, std::string_view Theirs, std::string_view Id)
    {
        if (Mine.size() < Theirs.size() + Id.size() || Mine.compare(0, Theirs.size(), Theirs) != 0)
            return false;
        std::string_view rest = Mine.substr(Theirs.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
            rest.remove_prefix(1);
        return rest == Id;
    }

    // Whether Refs (parsed from Mine, none left out) are the first of them,
    // then identifiers that end the list of Theirs, then the last one: what
    // news software writes when it trims a long References, keeping the
    // first identifier and the last few. The middle part is compared as
    // text: it begins with "<", so it parses the same inside Theirs as on
    // its own, and in Mine it is followed by nothing but white space and
    // the last identifier.
    // Tail receives where that part begins in Theirs.
    static bool RepeatsTail(std::string_view Mine, std::string_view Theirs, const std::vector<std::string_view>& Refs,
                            size_t& Tail)
    {
        const size_t begin = static_cast<size_t>(Refs[1].data() - Mine.data());
        const std::string_view beforeLast = Refs[Refs.size() - 2];
        const size_t end = static_cast<size_t>(beforeLast.data() + beforeLast.size() - Mine.data());
        const std::string_view middle = Mine.substr(begin, end - begin);
        if (middle.front() != '<' || TrimEnd(Mine.substr(end)) != Refs.back())
            return false;
        const std::string_view trimmed = TrimEnd(Theirs);
        if (trimmed.size() < middle.size() || trimmed.substr(trimmed.size() - middle.size()) != middle)
            return false;
        Tail = static_cast<size_t>(trimmed.data() - Theirs.data()) + trimmed.size() - middle.size();
        return true;
    }

    // Whether Before (the text of Theirs before the part RepeatsTail found)
    // ends with another identifier than Id: "<...>", then white space. The
    // parse of Theirs gives it just before Id, as no "<" or ">" lies between
    // them, so the parent linked Id to it.
    static bool PrecededByOtherId(std::string_view Before, std::string_view Id)
    {
        size_t end = Before.size();
        while (end > 0 && (Before[end - 1] == ' ' || Before[end - 1] == '\t' || Before[end - 1] == '\r'
                           || Before[end - 1] == '\n'))
            --end;
        if (end < 3 || Before[end - 1] != '>')
            return false;
        // The nearest bracket before the ">", by a plain scan: the library's
        // search for either of two characters looks each byte up in the set.
        size_t lt = end - 1;
        while (lt > 0 && Before[lt - 1] != '<' && Before[lt - 1] != '>')
            --lt;
        if (lt == 0)
            return false;
        --lt;
        if (Before[lt] != '<' || lt + 2 >= end)
            return false;
        return Before.substr(lt, end - lt) != Id;
    }

    // Text without leading and trailing white space.
    static std::string_view TrimEnd(std::string_view Text)
    {
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!Text.empty() && space(Text.front()))
            Text.remove_prefix(1);
        while (!Text.empty() && space(Text.back()))
            Text.remove_suffix(1);
        return Text;
    }

    // Every container has at most one parent, so the links form a graph in
    // which each loop is found by walking up from each container once.
    void CutLoops()
    {
        enum : uint8_t { Unseen, OnPath, Done };
        std::vector<uint8_t> state(FContainers.size(), Unseen);
        std::vector<uint32_t> path;
        for (uint32_t start = 0; start < FContainers.size(); ++start) {
            if (state[start] != Unseen)
                continue;
            path.clear();
            uint32_t c = start;
            while (c != None && state[c] == Unseen) {
                state[c] = OnPath;
                path.push_back(c);
                c = FContainers[c].Parent;
            }
            if (c != None && state[c] == OnPath)
                FContainers[LinkToCut(path, c)].Parent = None;
            for (uint32_t p : path)
                state[p] = Done;
        }
    }

    // The loop is the part of the path from First to its end. A link that
    // other rows suggested goes first (the container seen first among
    // them); where every link is an article's own, the one of the article
    // with the lowest number goes.
    uint32_t LinkToCut(const std::vector<uint32_t>& Path, uint32_t First) const
    {
        auto begin = std::find(Path.begin(), Path.end(), First);
        uint32_t suggested = None;
        uint32_t oldest = None;
        for (auto it = begin; it != Path.end(); ++it) {
            const TContainer& c = FContainers[*it];
            if (!c.OwnLink) {
                if (suggested == None || *it < suggested)
                    suggested = *it;
            } else if (oldest == None || FRows[c.Row].Number < FRows[FContainers[oldest].Row].Number) {
                oldest = *it;
            }
        }
        return suggested != None ? suggested : oldest;
    }

    bool HasNoReferences(size_t Row) const
    {
        const auto blank = [](std::string_view Text) {
            return Text.find_first_not_of(" \t\r\n") == std::string_view::npos;
        };
        bool noReferences;
        if constexpr (FromTable)
            noReferences = !FRows.HasReferences(Row);
        else
            noReferences = blank(FRows[Row].References);
        return noReferences && blank(FRows[Row].InReplyTo);
    }

    bool Older(uint32_t RowA, uint32_t RowB) const
    {
        const int64_t a = FDates[RowA], b = FDates[RowB];
        if (a != b)
            return a < b;
        if (FRows[RowA].Number != FRows[RowB].Number)
            return FRows[RowA].Number < FRows[RowB].Number;
        return RowA < RowB;
    }

    // Whether a root without references could be a reply: its subject
    // starts with "re" in some case once white space is skipped, which
    // every reply prefix does. Without one the subject rule changes
    // nothing, and the subjects of a group whose articles all lack
    // References need not be worked on.
    bool AnyUnlinkedReply() const
    {
        for (uint32_t i = 0; i < FRows.size(); ++i) {
            const std::string_view subject = FRows[i].Subject;
            const size_t start = subject.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos || subject.size() - start < 3 || (subject[start] | 0x20) != 'r'
                || (subject[start + 1] | 0x20) != 'e')
                continue;
            if (FContainers[FContainerOfRow[i]].Parent == None && HasNoReferences(i))
                return true;
        }
        return false;
    }

    // Only roots without any references take part: a "Re:" article that
    // lost its References goes under the original with the same subject.
    void GroupBySubject()
    {
        if (!AnyUnlinkedReply())
            return;
        struct TCandidate { uint32_t Container; std::string Subject; bool Reply; };
        std::vector<TCandidate> candidates;
        for (uint32_t i = 0; i < FRows.size(); ++i) {
            const uint32_t c = FContainerOfRow[i];
            if (FContainers[c].Parent != None || !HasNoReferences(i))
                continue;
            TBaseSubject base = BaseSubject(FRows[i].Subject);
            if (!base.Text.empty())
                candidates.push_back(TCandidate{c, std::move(base.Text), base.WasReply});
        }
        std::unordered_map<std::string_view, uint32_t> originals;
        for (const auto& cand : candidates) {
            if (cand.Reply)
                continue;
            auto [it, added] = originals.try_emplace(cand.Subject, cand.Container);
            if (!added && Older(FContainers[cand.Container].Row, FContainers[it->second].Row))
                it->second = cand.Container;
        }
        if (originals.empty())
            return;
        for (const auto& cand : candidates) {
            if (!cand.Reply)
                continue;
            auto it = originals.find(cand.Subject);
            if (it != originals.end()) {
                FContainers[cand.Container].Parent = it->second;
                FContainers[cand.Container].OwnLink = true;
            }
        }
    }

    // Resolves, for each container, the nearest ancestor with a row and the
    // top of its tree, by walking up with the answers remembered.
    void ResolveAncestors(std::vector<uint32_t>& RealAncestor, std::vector<uint32_t>& Top) const
    {
        const size_t n = FContainers.size();
        RealAncestor.assign(n, None);
        Top.assign(n, None);
        std::vector<uint32_t> path;
        for (uint32_t start = 0; start < n; ++start) {
            if (Top[start] != None)
                continue;
            path.clear();
            uint32_t c = start;
            while (Top[c] == None) {
                path.push_back(c);
                if (FContainers[c].Parent == None) {
                    Top[c] = c;
                    break;
                }
                c = FContainers[c].Parent;
            }
            // Fill in from the top down: each parent is resolved before its
            // child.
            for (size_t k = path.size(); k-- > 0;) {
                const uint32_t p = path[k];
                const uint32_t parent = FContainers[p].Parent;
                if (parent == None)
                    continue;
                Top[p] = Top[parent];
                RealAncestor[p] = FContainers[parent].Row != None ? parent : RealAncestor[parent];
            }
        }
    }

    TParts Build()
    {
        std::vector<uint32_t> realAncestor, top;
        ResolveAncestors(realAncestor, top);

        // A placeholder at the top is kept where two or more articles hang
        // from it once the placeholders inside it are gone.
        const size_t n = FContainers.size();
        std::vector<uint32_t> nodeOf(n, 0); // the articles under it, first
        for (uint32_t c = 0; c < n; ++c)
            if (FContainers[c].Row != None && realAncestor[c] == None && top[c] != c)
                ++nodeOf[top[c]];
        TParts tree;
        TThreadLinks& links = tree.Links;
        size_t kept = 0;
        for (uint32_t c = 0; c < n; ++c) {
            const bool keep = FContainers[c].Row != None || nodeOf[c] >= 2;
            nodeOf[c] = keep ? static_cast<uint32_t>(kept++) : None;
        }
        links.Row.reserve(kept);
        tree.Date.reserve(kept);
        links.NodeOfRow.assign(FRows.size(), None);
        for (uint32_t c = 0; c < n; ++c) {
            if (nodeOf[c] == None)
                continue;
            const TContainer& con = FContainers[c];
            links.Row.push_back(con.Row);
            if (con.Row != None) {
                tree.Date.push_back(FDates[con.Row]);
                links.NodeOfRow[con.Row] = nodeOf[c];
            } else {
                tree.Date.push_back(0);
                tree.PlaceholderIds.emplace_back(nodeOf[c], con.Id);
            }
        }
        links.Parent.assign(kept, None);
        for (uint32_t c = 0; c < n; ++c) {
            if (nodeOf[c] == None || FContainers[c].Row == None)
                continue;
            uint32_t parent = realAncestor[c];
            if (parent == None && top[c] != c && nodeOf[top[c]] != None)
                parent = top[c];
            if (parent != None)
                links.Parent[nodeOf[c]] = nodeOf[parent];
        }
        // What made the nodes goes before sorting adds its arrays: with a
        // large group these are a good part of the memory threading takes.
        std::vector<uint32_t>().swap(realAncestor);
        std::vector<uint32_t>().swap(top);
        std::vector<uint32_t>().swap(nodeOf);
        std::vector<TContainer>().swap(FContainers);
        std::vector<uint32_t>().swap(FContainerOfRow);
        std::vector<uint8_t>().swap(FPlainReferences);
        SortAndLink(tree);
        return tree;
    }

    // Children are gathered per parent in one array (counted, then
    // placed), sorted, and chained through FirstChild and NextSibling.
    void SortAndLink(TParts& Tree) const
    {
        TThreadLinks& links = Tree.Links;
        std::vector<int64_t>& date = Tree.Date;
        const size_t n = links.Row.size();
        std::vector<uint32_t> start(n + 2, 0);
        for (uint32_t parent : links.Parent)
            if (parent != None)
                ++start[parent + 2];
        for (size_t i = 2; i < start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<uint32_t> children(start[n + 1]);
        for (uint32_t i = 0; i < n; ++i)
            if (links.Parent[i] != None)
                children[start[links.Parent[i] + 1]++] = i;

        // A placeholder has no date or number of its own: it sorts as its
        // oldest child. Placeholders are only ever roots, so their children
        // all have rows.
        std::vector<uint32_t> keyRow = links.Row;
        auto older = [&](uint32_t a, uint32_t b) {
            if (date[a] != date[b])
                return date[a] < date[b];
            const uint32_t ra = keyRow[a], rb = keyRow[b];
            if (FRows[ra].Number != FRows[rb].Number)
                return FRows[ra].Number < FRows[rb].Number;
            if (ra != rb)
                return ra < rb;
            return a < b;
        };
        links.FirstChild.assign(n, None);
        links.NextSibling.assign(n, None);
        for (size_t p = 0; p < n; ++p) {
            auto first = children.begin() + static_cast<std::ptrdiff_t>(start[p]);
            auto last = children.begin() + static_cast<std::ptrdiff_t>(start[p + 1]);
            if (first == last)
                continue;
            std::sort(first, last, older);
            links.FirstChild[p] = *first;
            for (auto it = first; it + 1 != last; ++it)
                links.NextSibling[*it] = *(it + 1);
            if (links.Row[p] == None) {
                date[p] = date[*first];
                keyRow[p] = keyRow[*first];
            }
        }
        for (uint32_t i = 0; i < n; ++i)
            if (links.Parent[i] == None)
                links.Roots.push_back(i);
        std::sort(links.Roots.begin(), links.Roots.end(), older);
    }

    const TRows& FRows;
    std::vector<TContainer> FContainers;
    struct TIdOf {
        const std::vector<TContainer>& Containers;
        std::string_view operator()(uint32_t Container) const { return Containers[Container].Id; }
    };
    TViewTable<TIdOf> FById;
    std::vector<uint32_t> FContainerOfRow;
    // Per row: whether its list of references can be built on (see
    // LinkReferences).
    std::vector<uint8_t> FPlainReferences;
    std::vector<int64_t> FDates;
};

} // namespace

std::vector<TThreadLine> TThreadTree::Lines() const
{
    std::vector<TThreadLine> lines;
    lines.reserve(FNodes.size());
    for (size_t root : FRoots) {
        size_t node = root;
        size_t depth = 0;
        for (;;) {
            lines.push_back(TThreadLine{node, FNodes[node].Row, depth});
            if (FNodes[node].FirstChild != NoNode) {
                node = FNodes[node].FirstChild;
                ++depth;
                continue;
            }
            // Up to the nearest ancestor with a younger sibling.
            while (node != root && FNodes[node].NextSibling == NoNode) {
                node = FNodes[node].Parent;
                --depth;
            }
            if (node == root)
                break;
            node = FNodes[node].NextSibling;
        }
    }
    return lines;
}

TThreadTree TThreadTree::FromParts(TThreadParts& parts)
{
    const TThreadLinks& links = parts.Links;
    const auto node = [](uint32_t n) { return n == TThreadLinks::None ? NoNode : static_cast<size_t>(n); };
    TThreadTree tree;
    tree.FNodes.resize(links.Row.size());
    for (size_t i = 0; i < tree.FNodes.size(); ++i) {
        TThreadNode& n = tree.FNodes[i];
        n.Row = links.Row[i] == TThreadLinks::None ? NoRow : static_cast<size_t>(links.Row[i]);
        n.Parent = node(links.Parent[i]);
        n.FirstChild = node(links.FirstChild[i]);
        n.NextSibling = node(links.NextSibling[i]);
        n.Date = parts.Date[i];
    }
    for (const auto& [n, id] : parts.PlaceholderIds)
        tree.FNodes[n].MessageId = std::string(id);
    tree.FRoots.assign(links.Roots.begin(), links.Roots.end());
    tree.FNodeOfRow.resize(links.NodeOfRow.size());
    for (size_t r = 0; r < links.NodeOfRow.size(); ++r)
        tree.FNodeOfRow[r] = node(links.NodeOfRow[r]);
    return tree;
}

TThreadTree ThreadRows(const std::vector<TOverviewRow>& Rows)
{
    TParts parts = TThreader<std::vector<TOverviewRow>>(Rows).Run();
    return TThreadTree::FromParts(parts);
}

TThreadTree ThreadRows(const TOverviewTable& Rows)
{
    TParts parts = TThreader<TOverviewTable>(Rows).Run();
    return TThreadTree::FromParts(parts);
}

TThreadLinks ThreadLinks(const TOverviewTable& Rows)
{
    return std::move(TThreader<TOverviewTable>(Rows).Run().Links);
}

} // namespace qx
