#pragma once

#include "desktop/model/StoreTypes.h"

#include <QObject>
#include <QSet>
#include <concepts>
#include <functional>
#include <vector>

namespace quilo {

namespace platform {
class SqliteDatabase;
class SqliteStatement;
}  // namespace platform

// The six records the store keeps. The context's templates are built for
// exactly these in ModelContext.cpp, next to their codec.
template <typename T>
concept PersistentModel = std::same_as<T, Recording> || std::same_as<T, Note> || std::same_as<T, Rule>
    || std::same_as<T, Correction> || std::same_as<T, Snippet> || std::same_as<T, AppSettings>;

// Which rows a fetch returns: those the predicate accepts (all when absent),
// ordered by `sortBy` (store order, oldest row first, when absent), at most `limit`.
template <PersistentModel T>
struct FetchDescriptor {
    std::function<bool(const T&)> predicate;
    std::function<bool(const T&, const T&)> sortBy;  // "comes before"; the sort is stable
    std::optional<qsizetype> limit;
    // For lists that show rows to read: a row that cannot be decoded is logged
    // (once per context) and left out, and the rest are returned. Otherwise it
    // fails the fetch, which is what checks and writers that must not guess need.
    bool skipUndecodable = false;
    // Instead of `sortBy`: newest first by creation date, rows of the same
    // moment in store order, sorted by the store, so that with a limit only
    // the rows kept are read. (The settings record has no creation date.)
    bool newestFirst = false;
    // Asked between rows: when it says so, the fetch ends there and fails
    // (a read of a whole year that the program no longer waits for).
    std::function<bool()> stopRequested;
};

// The library's one working context, on the main thread. Inserts, changes and
// deletes wait in the context until save(), which writes them in one
// transaction. A failed save is rolled back and its pending changes are
// dropped, so a later save never carries them. Fetches read what is stored;
// one that passes over a whole table lets the store's cache of its pages go
// afterwards (megabytes, after a year of dictations, read again seldom).
class ModelContext : public QObject {
    Q_OBJECT
public:
    // `schemaVersion` is the store's: the context reads and writes the columns it has.
    explicit ModelContext(platform::SqliteDatabase& database, int schemaVersion = kStoreSchemaVersion,
                          QObject* parent = nullptr);

    // Every row of T that matches, decoded strictly: one row that cannot be
    // read fails the whole fetch (unless the descriptor asks to skip it, with a
    // log line), so damage is never silently skipped.
    template <PersistentModel T>
    StoreResult<QList<T>> fetch(const FetchDescriptor<T>& descriptor = {});
    // The rows of T with these row identities that are stored, decoded as a
    // list reads them: one that cannot be decoded is left out (and logged).
    template <PersistentModel T>
    StoreResult<QList<T>> fetchRows(const QList<qint64>& rowIds);

    // Gives the record its row identity at once, so it can be changed or
    // deleted again before or after the save.
    template <PersistentModel T>
    void insert(T& record);
    template <PersistentModel T>
    void update(const T& record);
    template <PersistentModel T>
    void remove(const T& record);
    // Deletes every row of T without reading them (for rows that cannot be read).
    template <PersistentModel T>
    void removeAll();

    [[nodiscard]] StoreResult<void> save();
    void rollback();  // drops the pending changes
    bool hasChanges() const { return !m_pending.empty(); }

    // The store's connection, for the store's side and tests.
    platform::SqliteDatabase& database() { return m_database; }
    // The store's schema version, as the context reads and writes it.
    int schemaVersion() const { return m_schemaVersion; }
    QString storePath() const;
    // How many pages of the store this context's connection has read so far
    // (from its cache or the file): what a read of a whole table shows as.
    qint64 pagesRead() const;

    // The same as fetch(), on a read-only connection of its own to the store
    // file, made and closed within the call: for reading beside the main
    // thread, on any thread. It sees what was saved before it began.
    template <PersistentModel T>
    static StoreResult<QList<T>> fetchApart(const QString& storePath, int schemaVersion,
                                            const FetchDescriptor<T>& descriptor = {});
    // A mark that moves whenever someone else (another program, a tool) has
    // written to the store's file; this context's own saves leave it alone.
    // It stays where it was once the file has been overwritten (see below).
    std::optional<qint64> storeVersion();

    // Whether the library's own file now holds something else (another file
    // copied over it in place, as cp does, other bytes, or none), or its
    // -wal or -shm were changed by another program so that they no longer
    // hold what the library wrote. What leaves the library as it was (a new
    // time, the same bytes, another program's own use of SQLite) is no
    // change; side files removed or moved away are made good without a word
    // to the user (everything saved goes into the file). Looked at before
    // every read and save; once found, for good: from then on every read and
    // save fails with this error (cause and `lostFile` set), nothing is
    // written into those files, not even as the library closes, and
    // storeFileLost is said once, with what became of what was saved before
    // (kept apart in a copy beside the library where it cannot stay where it
    // was). A file moved or removed is still whole behind the connection and
    // read on; a save writes it back in its place, or fails when something
    // else stands there (see storeFileLost).
    std::optional<StoreError> libraryFileOverwritten() { return libraryFileLooked(false); }
    // The same for a read: what only the file's pages can tell (after a new
    // time on it, or another connection's checkpoint) is read beside the
    // main thread and told by a later look; a save waits for it.
    std::optional<StoreError> libraryFileOverwrittenForRead() { return libraryFileLooked(true); }
    // As the library closes: a file another program put in its place since
    // the last save would take with it what the library held, which is kept
    // apart now (and logged).
    void keepBeforeClosing();

Q_SIGNALS:
    // After a save, for each model it changed: the rows it wrote (inserted,
    // changed or deleted), or that it deleted them all; then modelChanged.
    void rowsSaved(quilo::ModelKind kind, const QList<qint64>& rowIds, bool allDeleted);
    // After a save that changed rows of that model.
    void modelChanged(quilo::ModelKind kind);
    // A save failed (and was rolled back), with why.
    void saveFailed(const quilo::StoreError& error);
    // The store's file was gone from its place at a save (removed while the
    // program ran): it was written there again from what the context still
    // held open, everything saved before included, and the save went ahead.
    void storeFileRestored(const QString& path);
    // The same, but the file could not be written again (`error` says why,
    // without the path, and what became of what was saved before): the save
    // failed. Also once, at the first read or save that finds the file
    // overwritten, or its side files changed by another program.
    void storeFileLost(const QString& path, const quilo::StoreError& error);

private:
    StoreResult<void> saveChanges();
    // Writes what the connection had committed into a copy of its own in the
    // Backups folder beside the library, saying so in `why` (`otherwise`
    // when it cannot be).
    std::optional<StoreError> libraryFileLooked(bool mayDefer);
    void keepApart(StoreError& why, StoreError::Kept otherwise);

    enum class Operation { insert, update, remove, removeAll };
    struct Pending {
        Operation operation;
        ModelKind kind;
        qint64 rowId;
        std::function<void(platform::SqliteStatement&, int)> bindFields;  // insert and update
    };

    StoreResult<platform::SqliteStatement> selectAll(ModelKind kind);
    template <PersistentModel T>
    StoreResult<QList<T>> fetchNewestFirst(const FetchDescriptor<T>& descriptor);
    // Reads the rows in `rowIds`' order until `limit` are kept.
    template <PersistentModel T>
    StoreResult<QList<T>> fetchEach(const QList<qint64>& rowIds, const FetchDescriptor<T>& descriptor);
    void logSkippedRow(ModelKind kind, qint64 rowId, const StoreError& failure);
    qint64 allocateRowId(ModelKind kind);
    void addPending(Pending pending);
    void removeAllRows(ModelKind kind);
    StoreResult<void> apply(const Pending& pending);

    platform::SqliteDatabase& m_database;
    int m_schemaVersion;
    std::vector<Pending> m_pending;
    std::array<qint64, kAllModelKinds.size()> m_lastRowId{};
    QSet<std::pair<int, qint64>> m_skippedRows;  // (kind, row) already logged as left out
    std::optional<StoreError> m_overwritten;     // why the library's file is lost to it, once found
    std::optional<qint64> m_storeVersion;        // the last mark read
    QString m_keptCopy;                          // where what the library held was kept, once
    bool m_keptAtClose = false;
};

}  // namespace quilo
