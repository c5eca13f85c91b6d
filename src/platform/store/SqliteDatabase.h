#pragma once

#include "platform/store/SqliteFiles.h"

#include <QByteArray>
#include <QString>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quilo::platform {

// A failure of the database engine: SQLite's result code and its message.
struct SqliteError {
    // What lies behind a failure, where the user can do something about it.
    enum class Reason {
        other,
        noSpace,        // the disk (or a quota) is full
        fileSizeLimit,  // a limit on the size of files this process writes (ulimit -f) is reached
        notWritable,    // the file or its folder refuses writing
        readOnlyDisk,   // the file system it is on is mounted for reading only
        notADatabase,   // the file is no SQLite database, or a damaged one
    };

    int code = 0;  // SQLite primary or extended result code; 0 for our own checks
    QString message;
    Reason reason = Reason::other;

    // The reason behind an error of the operating system (errno) on the file.
    static Reason reasonOfSystemError(int error);

    QString debugDescription() const { return message; }
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

class SqliteDatabase;

// One prepared statement. Values are always bound, never spliced into the SQL.
// Indexes of bind() start at 1, those of the column readers at 0 (as in SQLite).
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    enum class ColumnType { integer, real, text, blob, null };

    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bindBlob(int index, const QByteArray& value);
    SqliteStatement& bindNull(int index);
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Advances to the next row: true when a row is ready, false when done.
    SqliteResult<bool> step();
    // Runs to completion, ignoring rows.
    SqliteResult<void> run();
    SqliteResult<void> reset();

    int columnCount() const;
    ColumnType columnType(int column) const;
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;
    // Holds no more memory than its characters need.
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    QString columnName(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement, SqliteDatabase* owner)
        : m_db(db), m_statement(statement), m_owner(owner)
    {}
    SqliteError lastError(int code) const;
    void noteBindResult(int rc);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    SqliteDatabase* m_owner = nullptr;  // told of a failure that found the database damaged
    int m_bindError = 0;                // first failed bind, reported by the next step
};

// One connection to a database file. Used from one thread at a time.
class SqliteDatabase {
public:
    enum class OpenMode { readWriteCreate, readWrite, readOnly };

    // Opening is lazy in SQLite: a file that is no database is only noticed at
    // the first read, so callers that must know at once run a query next.
    // A writing mode fails at once on a file that can only be read (its mode,
    // a read-only mount), rather than opening it for reading only.
    static SqliteResult<std::unique_ptr<SqliteDatabase>> open(const QString& path, OpenMode mode);

    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    SqliteResult<SqliteStatement> prepare(const QString& sql);
    // Runs one or more statements that take no values (schema, pragmas).
    SqliteResult<void> execute(const QString& sql);
    // The first column of the first row of a statement without values.
    SqliteResult<qint64> queryInt64(const QString& sql);

    SqliteResult<void> begin();  // BEGIN IMMEDIATE: the write lock is taken at once
    SqliteResult<void> commit();
    void rollback();  // best effort; leaves no transaction open
    bool inTransaction() const;

    qint64 lastInsertRowId() const;
    int changes() const;
    // Whether closing the last connection folds the write-ahead log into the
    // file (SQLite's default). Off while a file is only being looked at, so a
    // refused store keeps its file and its log exactly as they were.
    void setCheckpointOnClose(bool enabled);
    QString path() const { return m_path; }
    // Frees the pages the connection keeps cached (up to a few megabytes once
    // a whole table was read); they are read from the file again when needed.
    void releaseCache();
    // The pages the connection has asked for so far, from its cache or the file.
    qint64 pagesRead() const;

    // Copies the whole database, committed state, into `targetPath` with
    // SQLite's online backup. The target must not exist or be empty.
    SqliteResult<void> backupTo(const QString& targetPath);

    // Whether the file this connection opened is no longer at its path
    // (removed, or another file put in its place). The connection still
    // reads and writes the file it opened, which nobody else can reach.
    bool fileIsGone() const;

    // What stands at the connection's path now, looked at on the disk apart
    // from the connection: its cache and its write-ahead log still show the
    // file as it was. A file copied over this one in place keeps its name
    // and inode; only its bytes tell. Once noted (noteFileInPlace), the file
    // and its side files are held against how they were last seen, by their
    // content as SQLite keeps it: the file's bytes (a new time, the same
    // bytes written again or new permissions change nothing), the log's
    // frames and the index of them in the shared memory, with their salts
    // and checksums. What SQLite's own writers do (this connection, or
    // another through SQLite's locks: new frames, checkpoints into the file,
    // a log emptied and begun again) keeps them the connection's; anything
    // else that changes what the connection reads tells, and goes on telling.
    struct FileInPlace {
        enum class Kind {
            same,               // the file this connection opened, holding what it committed (noteFileInPlace)
            missing,            // nothing (the connection's file was removed or moved away)
            folder,             // a folder (the same)
            replaced,           // another file, put there in place of the connection's (which it still holds)
            overwritten,        // the connection's own file, holding something else now
            sideFilesReplaced,  // its write-ahead log or shared memory, no longer what the connection wrote
            unknown,            // it could not be looked at (an I/O error, no file behind the connection)
        };
        // Of `sideFilesReplaced`: what became of what the connection had committed.
        enum class Committed {
            allKept,  // all of it is in the file, or in the file and its own log beside it
            logLost,  // what reached the file is there; what only its log held is gone with the log
        };
        Kind kind = Kind::unknown;
        qint64 userVersion = 0;  // of `same`: the user version its header holds
        Committed committed = Committed::allKept;
        // Of `same`: the log or shared memory had been removed or moved away
        // by another program; everything committed was put into the file and
        // the connection went on with new ones, as the next one to open it would.
        bool sideFilesRemade = false;
    };
    // Whether a look may leave its verdict for later when the file's pages
    // must be read (after a new time on it, another connection's
    // checkpoint, or anything else that changed how it looks): a read that
    // may not keep the thread waiting says `mayDefer`, and the pages are
    // read beside it, for a later look; until then the files count as the
    // connection's and nothing is checkpointed into them. A write, and
    // anything that must know, says `decide`, and waits for them.
    enum class Look { decide, mayDefer };
    FileInPlace fileInPlace(Look look = Look::decide);
    // Notes the file at the path and its side files as they are now, as this
    // connection's own (a log without a header yet is given one by a change
    // that changes nothing), and from then on follows what SQLite's writers
    // do to them. Its checkpoints (every thousand pages of log, and the one
    // at closing) then fold nothing into files another program changed.
    void noteFileInPlace();
    // Gives up the file for good: closing folds nothing into it. Side files
    // of this connection's own are removed from beside a file that is not
    // its own now, so that nobody (the next start included) reads its log
    // into what is no longer its database (keepCommitted first keeps what
    // they hold): beside a file another program wrote over it, or at its
    // path once the file it opened was moved away or replaced by another
    // moved there (that file takes everything into itself first, wherever
    // it is now). Beside its own file, a log that holds what it committed
    // stays; side files another program put there are left as they are.
    void letGoOfFile();
    // Writes everything this connection has committed into a new database
    // at `target` (which must not exist), when it can still be read whole:
    // through the connection while the file it opened is only moved away or
    // replaced by another at its path; or, once another file was written
    // over it in place, from one of `copies` (copies this program made of
    // the library with SQLite) begun after its log was and done while its
    // files were still found its own, with that log read into it. Refuses
    // otherwise, and leaves nothing at `target`.
    SqliteResult<void> keepCommitted(const QString& target, const QStringList& copies);
    // Writes what the connection holds (everything committed) to its path
    // again, as a new file, and goes on with that file. Refuses when another
    // file now stands at the path: that one is not written over. The error
    // says why without the path, which the caller knows.
    SqliteResult<void> restoreFile();

private:
    friend class SqliteStatement;
    SqliteDatabase(sqlite3* db, QString path) : m_db(db), m_path(std::move(path)) {}
    SqliteError lastError(int code) const;
    // A failure that found the database damaged ("malformed"): from then on
    // nothing is folded into the file, not even as the connection closes.
    void noteFailure(int code) const;

    sqlite3* m_db = nullptr;
    QString m_path;
    // How a file at the path stood when last noted.
    struct FileMark {
        bool present = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;  // the status change time: a write, a new mode, a copy with an old time
        QByteArray head;       // of the file itself: its header, read through the connection's handle
        bool sameFile(const FileMark& other) const
        {
            return present == other.present && device == other.device && inode == other.inode;
        }
        bool sameLook(const FileMark& other) const
        {
            return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs
                && changedNs == other.changedNs && head == other.head;
        }
    };
    enum class Side { main, wal, shm };
    FileMark markOf(Side side) const;
    using LogIndex = sqlitefiles::LogIndex;
    using IndexRead = sqlitefiles::IndexRead;
    IndexRead readIndex(LogIndex& index) const;
    bool logHolds(const LogIndex& index) const;
    // Whether `index` describes the files as SQLite will read them: the
    // frames it counts on in the log, or the file alone.
    bool indexDescribesFiles(const LogIndex& index, const FileMark& main) const;
    // Writes `copy` with the connection's log (as far as `index` goes) read
    // into it, in a scratch folder beside `target`, then into `target` once
    // it holds every page of the last commit and reads whole.
    SqliteResult<void> rebuildFrom(const QString& copy, const LogIndex& index, const QString& target) const;
    enum class Verdict { same, sideFilesMoved, sideFilesReplaced, overwritten };
    // The files against the notes: `same` while only SQLite's own writers
    // (this connection, or another through its locks) changed them, noting
    // what they did; once anything else is found, that for good.
    Verdict heldAgainstNotes();
    // One look at the files: none when it may have raced a writer or a
    // checkpoint of SQLite's (the index moved while the files were read, or
    // a checkpoint is under way), and is to be taken again.
    std::optional<Verdict> lookAtFiles();
    // The file as SQLite's checkpoints since the last look have left it:
    // the pages as they were, with the frames they copied put in; none when
    // that cannot be told (a commit whose frames went with a log begun
    // again before this look, or pages and frames never read whole).
    std::optional<sqlitefiles::FilePages> afterCheckpoints(const LogIndex& index, bool restarted,
                                                           const std::vector<sqlitefiles::Frame>& newFrames) const;
    // The file's pages as they stand now (`main`, with `index`): from a
    // reading begun for the files as they are, or read here; none while
    // they are being read beside this thread (`later`) or cannot be read.
    std::optional<sqlitefiles::FilePages> pagesNow(const FileMark& main, const std::optional<LogIndex>& index,
                                                   bool& later);
    // Begins reading the file's pages beside this thread, through a handle
    // of its own; false when there is none.
    bool beginReading(const FileMark& main, const std::optional<LogIndex>& index, bool baseline);
    // Stops a reading under way and waits for its thread.
    void stopReading();
    // Notes what the connection's own checkpoint copied into the file.
    void noteOwnCheckpoint();
    // The file at the path is another than the connection's: when it holds
    // the same bytes (and the log beside it is the connection's, or holds
    // the same bytes too), as a copy put in place by renaming leaves it, the
    // connection goes on with it and its log. False otherwise.
    bool followSameBytesAtPath();
    // Side files removed or moved away by another program: what the
    // connection holds goes into the file first; then it goes on with new
    // side files, unless another log stands at the path.
    Verdict remakeSideFiles();
    // Goes on with `other` (a new connection to the file at the path) in
    // place of the current one, which closes folding nothing into the file.
    void swapConnection(sqlite3* other);
    static int afterCommit(void* self, sqlite3* db, const char* name, int frames);

    bool m_noted = false;
    mutable bool m_damaged = false;
    Verdict m_changed = Verdict::same;
    bool m_remade = false;
    FileInPlace::Committed m_committed = FileInPlace::Committed::allKept;
    FileMark m_main;
    // The file's pages as last found holding what the connection committed.
    std::optional<sqlitefiles::FilePages> m_pages;
    // The frames of the log (as m_index has it) from its first, as far as
    // they could be read.
    std::optional<std::vector<sqlitefiles::Frame>> m_frames;
    FileMark m_wal;
    FileMark m_shm;
    std::optional<LogIndex> m_index;
    Look m_look = Look::decide;  // of the look under way
    bool m_undecided = false;    // the last look left its verdict for later
    // The file's pages, read beside the thread that uses the connection,
    // through a handle of their own (a connection of SQLite's that only
    // opened the file).
    struct PagesReading;
    std::shared_ptr<PagesReading> m_reading;
    sqlite3* m_reader = nullptr;
    qint64 m_logSinceNs = 0;  // the log as it is now was begun no later than this
    qint64 m_heldNs = 0;      // when the files were last found holding what the connection committed
};

// Rolls back unless committed; so that an early return never leaves a
// transaction open.
class SqliteTransaction {
public:
    static SqliteResult<SqliteTransaction> begin(SqliteDatabase& db);
    SqliteTransaction(SqliteTransaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(SqliteTransaction&&) = delete;
    ~SqliteTransaction();

    SqliteResult<void> commit();

private:
    explicit SqliteTransaction(SqliteDatabase* db) : m_db(db) {}
    SqliteDatabase* m_db = nullptr;
};

}  // namespace quilo::platform
