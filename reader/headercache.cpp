// The cache over SQLite. Every statement is prepared once, when the file
// is opened, and reused: preparing costs more than running a small
// statement, and the overview is stored and loaded row by row.
//
// Article bodies go into a contentless full-text table: the index alone is
// kept, the text stays in the articles table once. Such a table cannot
// find the text of an entry by itself, so an entry is removed by handing
// the index the same body again ('delete'); BodyOf() makes that body from
// the raw article the same way every time.
#include <qxnntp/reader/headercache.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace qx {

namespace {

// The layout of the file. A later layout raises its number; a file of a
// number this code does not know is refused rather than misread.
constexpr int SchemaVersion = 1;

const char* const Schema = R"sql(
CREATE TABLE IF NOT EXISTS groups(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  low INTEGER NOT NULL DEFAULT 0,
  high INTEGER NOT NULL DEFAULT 0,
  fetched_high INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS overview(
  group_id INTEGER NOT NULL,
  number INTEGER NOT NULL,
  fields BLOB NOT NULL,
  PRIMARY KEY(group_id, number)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS articles(
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL,
  number INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(group_id, number));
CREATE INDEX IF NOT EXISTS articles_by_message_id ON articles(message_id);
CREATE VIRTUAL TABLE IF NOT EXISTS bodies USING fts5(
  body, content='', tokenize='unicode61 remove_diacritics 2');
)sql";

// The body of a raw article: what follows the first empty line (CR LF or
// LF line ends); nothing for an article without one.
std::string_view BodyOf(std::string_view Article)
{
    size_t pos = 0;
    while (pos <= Article.size()) {
        size_t end = Article.find('\n', pos);
        if (end == std::string_view::npos)
            return {};
        std::string_view line = Article.substr(pos, end - pos);
        if (line.empty() || line == "\r")
            return Article.substr(end + 1);
        pos = end + 1;
    }
    return {};
}

// Plain words to an FTS5 query: every word a quoted string (so that no
// character has a meaning of the query language), all of them required; a
// trailing "*" stays outside the quotes as the prefix mark. Words without
// a letter or digit are left out: the index has nothing to find for them.
std::string FtsQuery(std::string_view Query)
{
    std::string out;
    size_t i = 0;
    while (i < Query.size()) {
        while (i < Query.size() && (Query[i] == ' ' || Query[i] == '\t' || Query[i] == '\r' || Query[i] == '\n'))
            ++i;
        size_t start = i;
        while (i < Query.size() && !(Query[i] == ' ' || Query[i] == '\t' || Query[i] == '\r' || Query[i] == '\n'))
            ++i;
        std::string_view word = Query.substr(start, i - start);
        bool prefix = false;
        while (!word.empty() && word.back() == '*') {
            word.remove_suffix(1);
            prefix = true;
        }
        const bool hasWordCharacter = std::any_of(word.begin(), word.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
        });
        if (!hasWordCharacter)
            continue;
        if (!out.empty())
            out += ' ';
        out += '"';
        for (char c : word) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
        if (prefix)
            out += '*';
    }
    return out;
}

// The fields of an overview row other than its number, packed into one
// value: Subject, From, Date, Message-ID, References and In-Reply-To, each
// as its length and its bytes, then Bytes and Lines. Numbers are written
// seven bits to a byte, least significant first, the high bit set on all
// but the last byte. The rows are only ever read whole, and one value per
// row costs the database a fraction of what nine columns do.
void PutNumber(std::string& Out, uint64_t Value)
{
    while (Value >= 0x80) {
        Out += static_cast<char>((Value & 0x7F) | 0x80);
        Value >>= 7;
    }
    Out += static_cast<char>(Value);
}

void PackRow(const TOverviewRow& Row, std::string& Out)
{
    Out.clear();
    for (const std::string* field : {&Row.Subject, &Row.From, &Row.Date, &Row.MessageId, &Row.References,
                                     &Row.InReplyTo}) {
        PutNumber(Out, field->size());
        Out += *field;
    }
    PutNumber(Out, static_cast<uint64_t>(Row.Bytes));
    PutNumber(Out, static_cast<uint64_t>(Row.Lines));
}

// Unpacks what PackRow made, as views into Data; false for a value of
// another shape (a damaged file).
bool UnpackRow(const unsigned char* Data, size_t Size, TOverviewRowView& Row, std::string_view& References)
{
    size_t at = 0;
    auto number = [&](uint64_t& Value) {
        Value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= Size)
                return false;
            const unsigned char b = Data[at++];
            Value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    for (std::string_view* field : {&Row.Subject, &Row.From, &Row.Date, &Row.MessageId, &References,
                                    &Row.InReplyTo}) {
        uint64_t length;
        if (!number(length) || Size - at < length)
            return false;
        *field = std::string_view(reinterpret_cast<const char*>(Data + at), static_cast<size_t>(length));
        at += static_cast<size_t>(length);
    }
    uint64_t bytes, lines;
    if (!number(bytes) || !number(lines) || at != Size)
        return false;
    Row.Bytes = static_cast<int64_t>(bytes);
    Row.Lines = static_cast<int64_t>(lines);
    return true;
}

std::string ColumnText(sqlite3_stmt* Statement, int Column)
{
    const auto* text = static_cast<const char*>(sqlite3_column_blob(Statement, Column));
    const int size = sqlite3_column_bytes(Statement, Column);
    return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

} // namespace

struct THeaderCache::TImpl {
    // A prepared statement, reset (bindings cleared) by Use() before each
    // run, so that a statement left half-stepped by an exception does not
    // hold a read lock.
    class TStatement {
    public:
        TStatement() = default;
        TStatement(const TStatement&) = delete;
        TStatement& operator=(const TStatement&) = delete;
        ~TStatement() { sqlite3_finalize(FStatement); }

        void Prepare(TImpl& Impl, const char* Sql)
        {
            Impl.Check(sqlite3_prepare_v3(Impl.Db, Sql, -1, SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr));
        }
        sqlite3_stmt* Use()
        {
            sqlite3_reset(FStatement);
            sqlite3_clear_bindings(FStatement);
            return FStatement;
        }

    private:
        sqlite3_stmt* FStatement = nullptr;
    };

    // BEGIN IMMEDIATE, and ROLLBACK unless Commit() was reached.
    class TTransaction {
    public:
        explicit TTransaction(TImpl& Impl) : FImpl(Impl) { FImpl.Run(FImpl.Begin); }
        TTransaction(const TTransaction&) = delete;
        TTransaction& operator=(const TTransaction&) = delete;
        ~TTransaction()
        {
            if (!FDone)
                sqlite3_step(FImpl.Rollback.Use());
        }
        void Commit()
        {
            FImpl.Run(FImpl.CommitStatement);
            FDone = true;
        }

    private:
        TImpl& FImpl;
        bool FDone = false;
    };

    struct TGroupRow {
        int64_t Id = 0;
        int64_t Low = 0;
        int64_t High = 0;
        int64_t FetchedHigh = 0;
    };

    sqlite3* Db = nullptr;
    std::string Path;

    // Declared after Db so that they are finalized before it closes.
    TStatement Begin, CommitStatement, Rollback;
    TStatement FindGroup, AddGroup, SetMarks, RaiseFetchedHigh, DeleteGroup, CountRows;
    TStatement InsertRow, SelectRows, DeleteRowsBelow, DeleteRows;
    TStatement FindArticle, InsertArticle, UpdateArticle, SelectArticle, SelectArticleById;
    TStatement ArticlesBelow, DeleteArticlesBelow;
    TStatement IndexBody, UnindexBody, Search;

    // The log is copied into the file on a thread and connection of their
    // own: the copy ends with an fsync, which after a large group's rows
    // (tens of megabytes of log) would stop the caller, the newsreader's
    // window, for a tenth of a second. SQLite's own checkpoint at commit
    // is replaced by this one.
    std::thread Checkpointer;
    std::atomic<bool> Checkpointing{false};
    static constexpr int kCheckpointPages = 1000; // SQLite's own threshold

    explicit TImpl(std::string APath) : Path(std::move(APath)) {}

    ~TImpl()
    {
        if (Checkpointer.joinable())
            Checkpointer.join();
        // The statements are finalized by their destructors, which run
        // after this body: close_v2 lets the handle go once they are.
        sqlite3_close_v2(Db);
    }

    static int OnCommit(void* Self, sqlite3*, const char*, int Pages)
    {
        if (Pages >= kCheckpointPages)
            static_cast<TImpl*>(Self)->CheckpointSoon();
        return SQLITE_OK;
    }

    void CheckpointSoon()
    {
        if (Checkpointing.load())
            return;
        if (Checkpointer.joinable())
            Checkpointer.join();
        Checkpointing = true;
        Checkpointer = std::thread([path = Path, &done = Checkpointing] {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                == SQLITE_OK) {
                sqlite3_busy_timeout(db, 5000);
                // A connection knows the file is in WAL mode once it has
                // read it; before, a checkpoint does nothing.
                sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
                // Passive: neither readers nor the writer wait for it; what
                // it cannot copy now waits for the next one. A failure
                // leaves the log as it is, still sound.
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
            sqlite3_close_v2(db);
            done = false;
        });
    }

    [[noreturn]] void Fail(int Code) const
    {
        const char* message = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Code);
        throw ECacheError(Path + ": " + (message ? message : sqlite3_errstr(Code)));
    }

    void Check(int Code) const
    {
        if (Code != SQLITE_OK)
            Fail(Code);
    }

    void Exec(const char* Sql)
    {
        Check(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr));
    }

    // Runs a statement that returns no rows.
    void Run(TStatement& Statement) { Done(Statement.Use()); }
    void Done(sqlite3_stmt* Statement)
    {
        const int rc = sqlite3_step(Statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            Fail(rc);
    }
    // Steps to the next row: true for a row, false at the end.
    bool Step(sqlite3_stmt* Statement)
    {
        const int rc = sqlite3_step(Statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail(rc);
        return false;
    }

    void BindText(sqlite3_stmt* Statement, int Index, std::string_view Text)
    {
        // SQLite stores the bytes as they are; the overview fields need not
        // be UTF-8.
        Check(sqlite3_bind_text64(Statement, Index, Text.data(), Text.size(), SQLITE_STATIC, SQLITE_UTF8));
    }
    void BindInt(sqlite3_stmt* Statement, int Index, int64_t Value)
    {
        Check(sqlite3_bind_int64(Statement, Index, Value));
    }

    void Open()
    {
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(Path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec); // a failure shows in the open below
        // One object is used by one thread at a time: SQLite's own locks
        // around every call would only cost time.
        const int rc = sqlite3_open_v2(Path.c_str(), &Db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            Fail(rc);
        sqlite3_extended_result_codes(Db, 1);
        // Another instance of the program may hold the file for a moment.
        sqlite3_busy_timeout(Db, 5000);
        // The first statement that reads the file is the one that finds a
        // file that is no database.
        // Large pages suit rows of several hundred bytes (a long References
        // is most of a row); the size holds for a new file only. The page
        // cache may grow to a large group's rows, so that a transaction
        // that stores them does not spill pages half-way.
        Exec("PRAGMA page_size=16384");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        sqlite3_wal_hook(Db, OnCommit, this);
        Exec("PRAGMA mmap_size=268435456");
        Exec("PRAGMA cache_size=-131072");

        int version = 0;
        {
            sqlite3_stmt* s = nullptr;
            Check(sqlite3_prepare_v2(Db, "PRAGMA user_version", -1, &s, nullptr));
            if (sqlite3_step(s) == SQLITE_ROW)
                version = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        if (version > SchemaVersion)
            throw ECacheError(Path + ": written by a later version (layout " + std::to_string(version) + ")");
        if (version < SchemaVersion) {
            Exec("BEGIN IMMEDIATE");
            try {
                Exec(Schema);
                Exec(("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str());
                Exec("COMMIT");
            } catch (...) {
                sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }

        Begin.Prepare(*this, "BEGIN IMMEDIATE");
        CommitStatement.Prepare(*this, "COMMIT");
        Rollback.Prepare(*this, "ROLLBACK");
        FindGroup.Prepare(*this, "SELECT id, low, high, fetched_high FROM groups WHERE name = ?1");
        AddGroup.Prepare(*this, "INSERT INTO groups(name) VALUES(?1)");
        SetMarks.Prepare(*this, "UPDATE groups SET low = ?2, high = ?3, fetched_high = ?4 WHERE id = ?1");
        RaiseFetchedHigh.Prepare(*this, "UPDATE groups SET fetched_high = max(fetched_high, ?2) WHERE id = ?1");
        DeleteGroup.Prepare(*this, "DELETE FROM groups WHERE id = ?1");
        CountRows.Prepare(*this, "SELECT count(*) FROM overview WHERE group_id = ?1");
        InsertRow.Prepare(*this, "INSERT OR REPLACE INTO overview(group_id, number, fields) VALUES(?1, ?2, ?3)");
        SelectRows.Prepare(*this, "SELECT number, fields FROM overview WHERE group_id = ?1 ORDER BY number");
        DeleteRowsBelow.Prepare(*this, "DELETE FROM overview WHERE group_id = ?1 AND number < ?2");
        DeleteRows.Prepare(*this, "DELETE FROM overview WHERE group_id = ?1");
        FindArticle.Prepare(*this, "SELECT id, data FROM articles WHERE group_id = ?1 AND number = ?2");
        InsertArticle.Prepare(*this,
            "INSERT INTO articles(group_id, number, message_id, data) VALUES(?1, ?2, ?3, ?4)");
        UpdateArticle.Prepare(*this, "UPDATE articles SET message_id = ?2, data = ?3 WHERE id = ?1");
        SelectArticle.Prepare(*this, "SELECT data FROM articles WHERE group_id = ?1 AND number = ?2");
        SelectArticleById.Prepare(*this, "SELECT data FROM articles WHERE message_id = ?1 ORDER BY id LIMIT 1");
        ArticlesBelow.Prepare(*this, "SELECT id, data FROM articles WHERE group_id = ?1 AND number < ?2");
        DeleteArticlesBelow.Prepare(*this, "DELETE FROM articles WHERE group_id = ?1 AND number < ?2");
        IndexBody.Prepare(*this, "INSERT INTO bodies(rowid, body) VALUES(?1, ?2)");
        UnindexBody.Prepare(*this, "INSERT INTO bodies(bodies, rowid, body) VALUES('delete', ?1, ?2)");
        Search.Prepare(*this,
            "SELECT a.number FROM bodies JOIN articles a ON a.id = bodies.rowid "
            "WHERE bodies MATCH ?1 AND a.group_id = ?2 ORDER BY bodies.rank, a.number");
    }

    std::optional<TGroupRow> Find(const std::string& Group)
    {
        sqlite3_stmt* s = FindGroup.Use();
        BindText(s, 1, Group);
        if (!Step(s))
            return std::nullopt;
        return TGroupRow{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                         sqlite3_column_int64(s, 3)};
    }

    TGroupRow Ensure(const std::string& Group)
    {
        if (auto found = Find(Group))
            return *found;
        sqlite3_stmt* s = AddGroup.Use();
        BindText(s, 1, Group);
        Done(s);
        return TGroupRow{sqlite3_last_insert_rowid(Db)};
    }

    void Index(int64_t Id, std::string_view Article)
    {
        sqlite3_stmt* s = IndexBody.Use();
        BindInt(s, 1, Id);
        BindText(s, 2, BodyOf(Article));
        Done(s);
    }

    void Unindex(int64_t Id, std::string_view Article)
    {
        sqlite3_stmt* s = UnindexBody.Use();
        BindInt(s, 1, Id);
        BindText(s, 2, BodyOf(Article));
        Done(s);
    }

    // Drops the articles of a group numbered below Below, and their index
    // entries.
    void DropArticlesBelow(int64_t GroupId, int64_t Below)
    {
        sqlite3_stmt* s = ArticlesBelow.Use();
        BindInt(s, 1, GroupId);
        BindInt(s, 2, Below);
        std::vector<std::pair<int64_t, std::string>> gone;
        while (Step(s))
            gone.emplace_back(sqlite3_column_int64(s, 0), ColumnText(s, 1));
        sqlite3_reset(s);
        for (const auto& [id, data] : gone)
            Unindex(id, data);
        s = DeleteArticlesBelow.Use();
        BindInt(s, 1, GroupId);
        BindInt(s, 2, Below);
        Done(s);
    }

    int64_t DropRowsBelow(int64_t GroupId, int64_t Below)
    {
        sqlite3_stmt* s = DeleteRowsBelow.Use();
        BindInt(s, 1, GroupId);
        BindInt(s, 2, Below);
        Done(s);
        return sqlite3_changes64(Db);
    }
};

THeaderCache::THeaderCache() = default;
THeaderCache::~THeaderCache() = default;

std::string THeaderCache::DefaultPath(const std::string& Host)
{
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    std::string name = Host;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return base + "/qxnews/" + name + ".sqlite";
}

void THeaderCache::ResetFile(const std::string& Path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::remove(Path + suffix, ec);
        if (ec)
            throw ECacheError(Path + suffix + ": " + ec.message());
    }
}

void THeaderCache::Open(const std::string& Path)
{
    Close();
    auto impl = std::make_unique<TImpl>(Path);
    impl->Open();
    FImpl = std::move(impl);
    FPath = Path;
}

void THeaderCache::Close()
{
    FImpl.reset();
    FPath.clear();
}

bool THeaderCache::IsOpen() const { return FImpl != nullptr; }

THeaderCache::TImpl& THeaderCache::Opened()
{
    if (!FImpl)
        throw ECacheError("The cache is not open");
    return *FImpl;
}

void THeaderCache::StoreOverview(const std::string& Group, const std::vector<TOverviewRow>& Rows, int64_t FetchedTo)
{
    TImpl& db = Opened();
    TImpl::TTransaction tx(db);
    const TImpl::TGroupRow group = db.Ensure(Group);
    int64_t highest = FetchedTo;
    std::string packed;
    for (const TOverviewRow& row : Rows) {
        PackRow(row, packed);
        sqlite3_stmt* s = db.InsertRow.Use();
        db.BindInt(s, 1, group.Id);
        db.BindInt(s, 2, row.Number);
        db.Check(sqlite3_bind_blob64(s, 3, packed.data(), packed.size(), SQLITE_STATIC));
        db.Done(s);
        highest = std::max(highest, row.Number);
    }
    sqlite3_stmt* s = db.RaiseFetchedHigh.Use();
    db.BindInt(s, 1, group.Id);
    db.BindInt(s, 2, highest);
    db.Done(s);
    tx.Commit();
}

void THeaderCache::ReadOverview(const std::string& Group, const std::function<void(size_t)>& Reserve,
                                const std::function<void(const TOverviewRowView&, std::string_view)>& Each)
{
    TImpl& db = Opened();
    const auto group = db.Find(Group);
    if (!group)
        return;
    // The marks tell about how many rows there are; a bogus range must not
    // reserve room for rows that are not there.
    const int64_t expected = group->FetchedHigh - group->Low + 1;
    if (expected > 0)
        Reserve(static_cast<size_t>(std::min<int64_t>(expected, 1 << 20)));
    // Every page of the group is read once, in order: neither the page
    // cache nor the mapped file would serve a second read, and both count
    // as the process's memory. A large group's rows would have them at
    // their limits, hundreds of megabytes, beside the rows read.
    struct TScanSettings {
        TImpl& Db;
        explicit TScanSettings(TImpl& Db) : Db(Db)
        {
            Db.Exec("PRAGMA mmap_size=0");
            Db.Exec("PRAGMA cache_size=-4096");
        }
        ~TScanSettings()
        {
            try {
                Db.Exec("PRAGMA cache_size=-131072");
                Db.Exec("PRAGMA mmap_size=268435456");
            } catch (...) {
                // Only speed depends on them.
            }
        }
    } scan(db);
    sqlite3_stmt* s = db.SelectRows.Use();
    db.BindInt(s, 1, group->Id);
    TOverviewRowView row;
    std::string_view references;
    while (db.Step(s)) {
        row.Number = sqlite3_column_int64(s, 0);
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(s, 1));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(s, 1));
        if (!UnpackRow(data, size, row, references)) {
            sqlite3_reset(s);
            throw ECacheError(db.Path + ": database disk image is malformed (overview row "
                              + std::to_string(row.Number) + " of " + Group + ")");
        }
        try {
            Each(row, references);
        } catch (...) {
            sqlite3_reset(s);
            throw;
        }
    }
    sqlite3_reset(s);
}

std::vector<TOverviewRow> THeaderCache::LoadOverview(const std::string& Group)
{
    std::vector<TOverviewRow> rows;
    ReadOverview(
        Group, [&](size_t Expected) { rows.reserve(Expected); },
        [&](const TOverviewRowView& Row, std::string_view References) {
            TOverviewRow& row = rows.emplace_back();
            row.Number = Row.Number;
            row.Subject = Row.Subject;
            row.From = Row.From;
            row.Date = Row.Date;
            row.MessageId = Row.MessageId;
            row.References = References;
            row.InReplyTo = Row.InReplyTo;
            row.Bytes = Row.Bytes;
            row.Lines = Row.Lines;
        });
    return rows;
}

TOverviewTable THeaderCache::LoadOverviewTable(const std::string& Group)
{
    TOverviewTable rows;
    ReadOverview(
        Group, [&](size_t Expected) { rows.reserve(Expected); },
        [&](const TOverviewRowView& Row, std::string_view References) {
            rows.Append(Row.Number, Row.Subject, Row.From, Row.Date, Row.MessageId, References, Row.InReplyTo,
                        Row.Bytes, Row.Lines);
        });
    rows.DropIndex();
    return rows;
}

std::optional<TCachedGroup> THeaderCache::Group(const std::string& Group)
{
    TImpl& db = Opened();
    const auto group = db.Find(Group);
    if (!group)
        return std::nullopt;
    sqlite3_stmt* s = db.CountRows.Use();
    db.BindInt(s, 1, group->Id);
    db.Step(s);
    const int64_t rows = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return TCachedGroup{Group, group->Low, group->High, group->FetchedHigh, rows};
}

TFetchRange THeaderCache::NextFetchRange(const std::string& Group, int64_t ServerLow, int64_t ServerHigh)
{
    TImpl& db = Opened();
    TImpl::TTransaction tx(db);
    TImpl::TGroupRow group = db.Ensure(Group);
    TFetchRange range;
    if (group.FetchedHigh > 0 && ServerHigh < group.FetchedHigh) {
        // The server's numbers went down: the cached numbers name other
        // articles now, or none.
        range.Renumbered = true;
        sqlite3_stmt* s = db.DeleteRows.Use();
        db.BindInt(s, 1, group.Id);
        db.Done(s);
        range.Dropped = sqlite3_changes64(db.Db);
        db.DropArticlesBelow(group.Id, INT64_MAX);
        group.FetchedHigh = 0;
        range.From = ServerLow;
    } else {
        range.Dropped = db.DropRowsBelow(group.Id, ServerLow);
        db.DropArticlesBelow(group.Id, ServerLow);
        range.From = std::max(group.FetchedHigh + 1, ServerLow);
    }
    range.To = ServerHigh;
    sqlite3_stmt* s = db.SetMarks.Use();
    db.BindInt(s, 1, group.Id);
    db.BindInt(s, 2, ServerLow);
    db.BindInt(s, 3, ServerHigh);
    db.BindInt(s, 4, group.FetchedHigh);
    db.Done(s);
    tx.Commit();
    return range;
}

void THeaderCache::StoreArticle(const std::string& Group, int64_t Number, const std::string& MessageId,
                                std::string_view Article)
{
    TImpl& db = Opened();
    TImpl::TTransaction tx(db);
    const TImpl::TGroupRow group = db.Ensure(Group);
    sqlite3_stmt* s = db.FindArticle.Use();
    db.BindInt(s, 1, group.Id);
    db.BindInt(s, 2, Number);
    if (db.Step(s)) {
        const int64_t id = sqlite3_column_int64(s, 0);
        const std::string old = ColumnText(s, 1);
        sqlite3_reset(s);
        db.Unindex(id, old);
        s = db.UpdateArticle.Use();
        db.BindInt(s, 1, id);
        db.BindText(s, 2, MessageId);
        db.Check(sqlite3_bind_blob64(s, 3, Article.data(), Article.size(), SQLITE_STATIC));
        db.Done(s);
        db.Index(id, Article);
    } else {
        sqlite3_reset(s);
        s = db.InsertArticle.Use();
        db.BindInt(s, 1, group.Id);
        db.BindInt(s, 2, Number);
        db.BindText(s, 3, MessageId);
        db.Check(sqlite3_bind_blob64(s, 4, Article.data(), Article.size(), SQLITE_STATIC));
        db.Done(s);
        db.Index(sqlite3_last_insert_rowid(db.Db), Article);
    }
    tx.Commit();
}

std::optional<std::string> THeaderCache::LoadArticle(const std::string& Group, int64_t Number)
{
    TImpl& db = Opened();
    const auto group = db.Find(Group);
    if (!group)
        return std::nullopt;
    sqlite3_stmt* s = db.SelectArticle.Use();
    db.BindInt(s, 1, group->Id);
    db.BindInt(s, 2, Number);
    if (!db.Step(s))
        return std::nullopt;
    std::string data = ColumnText(s, 0);
    sqlite3_reset(s);
    return data;
}

std::optional<std::string> THeaderCache::LoadArticleById(const std::string& MessageId)
{
    TImpl& db = Opened();
    sqlite3_stmt* s = db.SelectArticleById.Use();
    db.BindText(s, 1, MessageId);
    if (!db.Step(s))
        return std::nullopt;
    std::string data = ColumnText(s, 0);
    sqlite3_reset(s);
    return data;
}

std::vector<int64_t> THeaderCache::SearchBodies(const std::string& Group, const std::string& Query)
{
    TImpl& db = Opened();
    std::vector<int64_t> numbers;
    const std::string query = FtsQuery(Query);
    const auto group = db.Find(Group);
    if (query.empty() || !group)
        return numbers;
    sqlite3_stmt* s = db.Search.Use();
    db.BindText(s, 1, query);
    db.BindInt(s, 2, group->Id);
    while (db.Step(s))
        numbers.push_back(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    return numbers;
}

void THeaderCache::Clear()
{
    TImpl& db = Opened();
    TImpl::TTransaction tx(db);
    db.Exec("INSERT INTO bodies(bodies) VALUES('delete-all'); DELETE FROM articles; DELETE FROM overview; "
            "DELETE FROM groups;");
    tx.Commit();
}

void THeaderCache::ClearGroup(const std::string& Group)
{
    TImpl& db = Opened();
    TImpl::TTransaction tx(db);
    const auto group = db.Find(Group);
    if (!group)
        return;
    db.DropArticlesBelow(group->Id, INT64_MAX);
    sqlite3_stmt* s = db.DeleteRows.Use();
    db.BindInt(s, 1, group->Id);
    db.Done(s);
    s = db.DeleteGroup.Use();
    db.BindInt(s, 1, group->Id);
    db.Done(s);
    tx.Commit();
}

} // namespace qx
