#pragma once
// Synthetic overview rows of the shapes real groups have, for the reader
// benchmarks: long reply chains, wide threads with many direct replies,
// replies whose parents expired (missing), "Re:" articles that lost their
// References, dates in current and obsolete forms and some that do not
// parse; subjects and senders partly in German, Greek and Russian. They
// come in shuffled order, as an overview of a group whose articles arrived
// out of order does, with the numbers 1..n dealt out at random.
#include <qxnntp/reader/overviewrow.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace qx;

namespace synthetic {

using qx::TOverviewRow;

struct TRandom {
    uint64_t X = 0x9E3779B97F4A7C15ull;
    uint64_t Next()
    {
        X ^= X << 13, X ^= X >> 7, X ^= X << 17;
        return X;
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

inline const char* const Words[] = {"kernel", "Treffen", "München", "compiler", "ΣΥΝΑΝΤΗΣΗ", "встреча", "release",
    "question", "Straße", "bug", "Ελλάδα", "Москва", "thread", "news", "server", "patch", "help", "Übersicht"};
inline const char* const Names[] = {"Alice Example", "Bob", "Jörg Müller", "Νίκος Παπαδόπουλος", "Иван Петров",
    "Carol", "dave", "Ünal Yılmaz"};
inline const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline std::string Date(TRandom& r)
{
    char buf[64];
    const int day = 1 + static_cast<int>(r.Below(28)), hour = static_cast<int>(r.Below(24));
    const int minute = static_cast<int>(r.Below(60)), year = 2000 + static_cast<int>(r.Below(25));
    switch (r.Below(10)) {
    case 0:
        return "sometime last week"; // does not parse
    case 1:
        std::snprintf(buf, sizeof buf, "%d %s %02d %02d:%02d GMT", day, Months[r.Below(12)], year % 100, hour, minute);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "Mon %s %2d %02d:%02d:00 %d", Months[r.Below(12)], day, hour, minute, year);
        break;
    default:
        std::snprintf(buf, sizeof buf, "Mon, %d %s %d %02d:%02d:%02d +0%d00 (CET)", day, Months[r.Below(12)], year,
                      hour, minute, static_cast<int>(r.Below(60)), static_cast<int>(r.Below(3)));
    }
    return buf;
}

inline std::string Subject(TRandom& r, size_t thread)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += Words[(thread * 7 + static_cast<size_t>(i) * 3) % (sizeof Words / sizeof *Words)];
        s += ' ';
    }
    return s + std::to_string(thread) + (r.Below(4) == 0 ? " (was: old subject)" : "");
}

inline std::vector<TOverviewRow> MakeRows(size_t n)
{
    TRandom r;
    std::vector<TOverviewRow> rows;
    rows.reserve(n);
    auto id = [](size_t k) { return std::string("<").append(std::to_string(k)).append(".part@news.example.org>"); };
    size_t thread = 0;
    size_t next = 0; // the number in the next thread's first identifier
    while (rows.size() < n) {
        ++thread;
        const size_t shape = r.Below(10);
        const size_t size = std::min(n - rows.size(), shape < 2 ? 200 + r.Below(1800) : 1 + r.Below(60));
        const std::string subject = Subject(r, thread);
        // Each article's ancestry, kept as a list of identifiers.
        std::vector<std::vector<std::string>> ancestry;
        const size_t first = next;
        next += size;
        for (size_t k = 0; k < size && rows.size() < n; ++k) {
            TOverviewRow row;
            row.MessageId = id(first + k);
            row.From = std::string(Names[r.Below(sizeof Names / sizeof *Names)]) + " <user" + std::to_string(r.Below(5000))
                     + "@example.net>";
            row.Date = Date(r);
            row.Bytes = static_cast<int64_t>(1000 + r.Below(20000));
            row.Lines = row.Bytes / 60;
            std::vector<std::string> refs;
            if (k == 0 && shape == 9)
                refs.push_back(std::string("<expired.").append(std::to_string(thread)).append("@news.example.org>")); // missing parent
            if (k > 0) {
                // Chains reply to the last article, wide threads mostly to
                // the first few.
                const size_t parent = shape < 2 ? k - 1 : r.Below(std::min<size_t>(k, r.Below(3) == 0 ? k : 3));
                refs = ancestry[parent];
                refs.push_back(id(first + parent));
                if (refs.size() > 12) // as news software trims long References
                    refs.erase(refs.begin() + 1, refs.end() - 11);
            }
            row.Subject = k == 0 ? subject : std::string("Re: ").append(subject);
            const bool lostReferences = k > 0 && r.Below(20) == 0;
            if (!lostReferences)
                for (const auto& ref : refs)
                    row.References += (row.References.empty() ? "" : " ") + ref;
            ancestry.push_back(refs);
            // In every tenth thread the first article has expired: its
            // replies hang from a placeholder.
            if (k == 0 && shape == 8)
                continue;
            rows.push_back(std::move(row));
        }
    }
    // Shuffled, with numbers in the new order.
    for (size_t i = rows.size(); i > 1; --i)
        std::swap(rows[i - 1], rows[r.Below(i)]);
    std::vector<int64_t> numbers(rows.size());
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int64_t>(i + 1);
    for (size_t i = numbers.size(); i > 1; --i)
        std::swap(numbers[i - 1], numbers[r.Below(i)]);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].Number = numbers[i];
    return rows;
}

} // namespace synthetic
