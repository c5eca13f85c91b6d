#include "platform/store/SqliteDatabase.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quilo::platform {

// The file's pages, read beside the thread that uses the connection.
struct SqliteDatabase::PagesReading {
    std::future<std::optional<sqlitefiles::FilePages>> pages;
    std::atomic<bool> stop{false};
    FileMark mark;  // the file as it stood when the reading began
    std::optional<sqlitefiles::LogIndex> index;
    bool baseline = false;  // the pages the connection began with
    bool done() const { return pages.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

namespace {
// Long enough for a backup reader or a checkpoint to finish; the store has one
// writer (the main thread), so waits are short in practice.
constexpr int kBusyTimeoutMs = 5000;

QString messageFor(sqlite3* db, int code)
{
    if (db != nullptr && sqlite3_errcode(db) == code) return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(code));
}

// The operating system's error counts only for the failures that come from it
// (otherwise it may be left over from an earlier call).
SqliteError::Reason reasonFor(sqlite3* db, int code)
{
    using Reason = SqliteError::Reason;
    switch (code & 0xff) {
    case SQLITE_FULL: return Reason::noSpace;
    case SQLITE_READONLY:
    case SQLITE_PERM: return Reason::notWritable;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Reason::notADatabase;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: {
        if (db == nullptr) return Reason::other;
        int error = sqlite3_system_errno(db);
        // A failed write of the store file (a full disk or a size limit when
        // the tables are made) may leave that unset; the file keeps its own,
        // and so does the write-ahead log, which takes a save's pages.
        if (error == 0 && (code & 0xff) == SQLITE_IOERR)
            sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error);
        if (error == 0 && (code & 0xff) == SQLITE_IOERR) {
            sqlite3_file* journal = nullptr;
            // A journal file may come without file controls (a VFS of another kind).
            if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK
                && journal != nullptr && journal->pMethods != nullptr && journal->pMethods->xFileControl != nullptr)
                journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &error);
        }
        return SqliteError::reasonOfSystemError(error);
    }
    default: return Reason::other;
    }
}

SqliteError errorFor(sqlite3* db, int code, QString message) { return {code, std::move(message), reasonFor(db, code)}; }
}  // namespace

SqliteError::Reason SqliteError::reasonOfSystemError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return Reason::noSpace;
    // The disk may have room: only this process may not write past the limit.
    case EFBIG: return Reason::fileSizeLimit;
    case EACCES:
    case EPERM: return Reason::notWritable;
    case EROFS: return Reason::readOnlyDisk;
    default: return Reason::other;
    }
}

// --- SqliteStatement ---

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statement(std::exchange(other.m_statement, nullptr)),
      m_owner(std::exchange(other.m_owner, nullptr)), m_bindError(std::exchange(other.m_bindError, 0))
{}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        if (m_statement != nullptr) sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_owner = std::exchange(other.m_owner, nullptr);
        m_bindError = std::exchange(other.m_bindError, 0);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    if (m_statement != nullptr) sqlite3_finalize(m_statement);
}

SqliteError SqliteStatement::lastError(int code) const
{
    if (m_owner != nullptr) m_owner->noteFailure(code);
    return errorFor(m_db, code, messageFor(m_db, code));
}

void SqliteStatement::noteBindResult(int rc)
{
    if (rc != SQLITE_OK && m_bindError == 0) m_bindError = rc;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    noteBindResult(sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    noteBindResult(sqlite3_bind_double(m_statement, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    noteBindResult(sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& value)
{
    noteBindResult(
        sqlite3_bind_blob64(m_statement, index, value.constData(), sqlite3_uint64(value.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    noteBindResult(sqlite3_bind_null(m_statement, index));
    return *this;
}

SqliteResult<bool> SqliteStatement::step()
{
    if (m_bindError != 0)
        return std::unexpected(SqliteError{m_bindError, QString::fromUtf8(sqlite3_errstr(m_bindError))});
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(lastError(rc));
}

SqliteResult<void> SqliteStatement::run()
{
    while (true) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

SqliteResult<void> SqliteStatement::reset()
{
    m_bindError = 0;
    const int rc = sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (rc != SQLITE_OK) return std::unexpected(lastError(rc));
    return {};
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(m_statement); }

SqliteStatement::ColumnType SqliteStatement::columnType(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
    }
}

qint64 SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(m_statement, column); }
double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(m_statement, column); }

QString SqliteStatement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    if (text == nullptr) return {};
    QString decoded = QString::fromUtf8(text, size);
    // The decoder makes room for one UTF-16 unit per byte: a text in a script
    // of two or three bytes a letter (Cyrillic, Devanagari, Japanese) would
    // keep two or three times the memory it needs for as long as it is held.
    if (decoded.capacity() > decoded.size()) decoded.squeeze();
    return decoded;
}

QByteArray SqliteStatement::columnBlob(int column) const
{
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data == nullptr ? QByteArray() : QByteArray(static_cast<const char*>(data), size);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

// --- SqliteDatabase ---

SqliteResult<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const QString& path, OpenMode mode)
{
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::readWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::readWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::readOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3* db = nullptr;
    const QByteArray native = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(native.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError error = errorFor(db, rc, messageFor(db, rc) + QStringLiteral(" (") + path + QLatin1Char(')'));
        sqlite3_close(db);
        return std::unexpected(error);
    }
    // SQLite quietly falls back to reading when the file or its mount refuses
    // writing; every later save would then fail. A caller that asked to write
    // hears about it now, before anything was read.
    if (mode != OpenMode::readOnly && sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close(db);
        // A disk mounted for reading only is not the file's permissions.
        struct statvfs disk{};
        if (::statvfs(native.constData(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0)
            return std::unexpected(SqliteError{
                SQLITE_READONLY,
                QStringLiteral("the file is on a disk mounted for reading only (") + path + QLatin1Char(')'),
                SqliteError::Reason::readOnlyDisk});
        return std::unexpected(SqliteError{
            SQLITE_READONLY, QStringLiteral("the file can only be opened read-only (") + path + QLatin1Char(')'),
            SqliteError::Reason::notWritable});
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, path));
}

void SqliteDatabase::setCheckpointOnClose(bool enabled)
{
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
}

SqliteDatabase::~SqliteDatabase()
{
    if (m_db == nullptr) return;
    if (inTransaction()) rollback();
    // The checkpoint at closing writes into the file only while it and its
    // log hold what this connection committed (side files another program
    // removed are made good first, as below). SQLite skips it for a file no
    // longer at its path, and leaves its log there: beside whatever stands
    // there now, or for a new file made there, which would read it in. Such
    // a file takes its log in here, wherever it is now, and its side files go.
    if (m_noted) {
        const auto kind = fileInPlace().kind;
        if (kind == FileInPlace::Kind::overwritten || kind == FileInPlace::Kind::sideFilesReplaced)
            setCheckpointOnClose(false);
        else if (kind == FileInPlace::Kind::missing || kind == FileInPlace::Kind::replaced)
            letGoOfFile();
    }
    if (m_damaged) setCheckpointOnClose(false);
    stopReading();
    sqlite3_close_v2(m_db);
    sqlite3_close(m_reader);
}

SqliteError SqliteDatabase::lastError(int code) const
{
    noteFailure(code);
    return errorFor(m_db, code, messageFor(m_db, code));
}

void SqliteDatabase::noteFailure(int code) const
{
    // What SQLite read does not hold together: folding the log into the file
    // now could only make the file worse than it is.
    if ((code & 0xff) != SQLITE_CORRUPT && (code & 0xff) != SQLITE_NOTADB) return;
    m_damaged = true;
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteResult<SqliteStatement> SqliteDatabase::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(lastError(rc));
    }
    return SqliteStatement(m_db, statement, this);
}

SqliteResult<void> SqliteDatabase::execute(const QString& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // With its reason, as a failed statement has it: a full disk or a
        // folder that may not be written is told as such.
        SqliteError error = errorFor(m_db, rc, message != nullptr ? QString::fromUtf8(message) : messageFor(m_db, rc));
        sqlite3_free(message);
        noteFailure(rc);
        return std::unexpected(error);
    }
    return {};
}

SqliteResult<qint64> SqliteDatabase::queryInt64(const QString& sql)
{
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqliteError{0, QStringLiteral("the query returned no row")});
    return statement->columnInt64(0);
}

SqliteResult<void> SqliteDatabase::begin() { return execute(QStringLiteral("BEGIN IMMEDIATE")); }
SqliteResult<void> SqliteDatabase::commit() { return execute(QStringLiteral("COMMIT")); }

void SqliteDatabase::rollback()
{
    if (inTransaction()) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }
qint64 SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }
int SqliteDatabase::changes() const { return sqlite3_changes(m_db); }

void SqliteDatabase::releaseCache() { sqlite3_db_release_memory(m_db); }

qint64 SqliteDatabase::pagesRead() const
{
    int hits = 0, misses = 0, highest = 0;
    sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
    sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
    return qint64(hits) + qint64(misses);
}

SqliteResult<void> SqliteDatabase::backupTo(const QString& targetPath)
{
    auto target = open(targetPath, OpenMode::readWriteCreate);
    if (!target) return std::unexpected(target.error());
    sqlite3_backup* backup = sqlite3_backup_init((*target)->m_db, "main", m_db, "main");
    if (backup == nullptr) return std::unexpected((*target)->lastError(sqlite3_errcode((*target)->m_db)));
    const int stepRc = sqlite3_backup_step(backup, -1);
    const int finishRc = sqlite3_backup_finish(backup);
    if (stepRc != SQLITE_DONE) return std::unexpected((*target)->lastError(stepRc == SQLITE_OK ? finishRc : stepRc));
    if (finishRc != SQLITE_OK) return std::unexpected((*target)->lastError(finishRc));
    // The pages carry the source's write-ahead-log flag; a copy is one
    // self-contained file, so it goes back to a rollback journal.
    return (*target)->execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

bool SqliteDatabase::fileIsGone() const
{
    int moved = 0;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

using namespace sqlitefiles;

namespace {
// The first bytes of the connection's file as they are now, read through
// the connection's own handle of it.
std::optional<QByteArray> headerOf(sqlite3* db) { return sqlitefiles::headerOf(mainFileOf(db)); }

// As SQLite's own automatic checkpoint: once the log holds this many pages.
constexpr int kCheckpointFrames = 1000;
// How many looks the guard takes until the files are at rest; between
// them it waits a little longer each time (about a second in all).
constexpr int kLooksUntilAtRest = 60;

qint64 nanoseconds(const struct timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }

qint64 nowNs()
{
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

// The time as the kernel stamps files: its coarse clock, up to a tick (some
// milliseconds, more on a busy machine) behind the fine one. A file made
// after this reading never bears an earlier time, as it may after nowNs().
qint64 fileClockNowNs()
{
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

// When the file at `path` was made (or, where the file system keeps no such
// time, first written) and last written; none when it cannot be looked at.
struct FileTimes {
    qint64 madeNs;
    qint64 writtenNs;
};
std::optional<FileTimes> timesOf(const QString& path)
{
    struct statx info{};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info)
        != 0)
        return std::nullopt;
    const auto ns = [](const struct statx_timestamp& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    const qint64 written = ns(info.stx_mtime);
    return FileTimes{(info.stx_mask & STATX_BTIME) != 0 ? ns(info.stx_btime) : written, written};
}
}  // namespace

SqliteDatabase::FileMark SqliteDatabase::markOf(Side side) const
{
    QByteArray native = QFile::encodeName(m_path);
    if (side == Side::wal) native += "-wal";
    if (side == Side::shm) native += "-shm";
    FileMark mark;
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) return mark;
    mark.present = true;
    mark.device = quint64(st.st_dev);
    mark.inode = quint64(st.st_ino);
    mark.size = qint64(st.st_size);
    // The side files change with every reader and writer: which files they
    // are is noted here; what they hold, through the connection (below).
    if (side != Side::main) return mark;
    mark.modifiedNs = nanoseconds(st.st_mtim);
    mark.changedNs = nanoseconds(st.st_ctim);
    const auto header = headerOf(m_db);
    mark.head = header ? *header : QByteArray("?");
    return mark;
}

SqliteDatabase::IndexRead SqliteDatabase::readIndex(LogIndex& index) const
{
    return sqlitefiles::readIndex(mainFileOf(m_db), index);
}

bool SqliteDatabase::logHolds(const LogIndex& index) const { return sqlitefiles::logHolds(logFileOf(m_db), index); }

bool SqliteDatabase::indexDescribesFiles(const LogIndex& index, const FileMark& main) const
{
    const quint32 pageSize = pageSizeOf(main.head);
    if (index.lastFrame > 0 && index.pageSize != pageSize) return false;
    // Frames not yet in the file are read from the log: it must hold them.
    if (index.pending()) return logHolds(index);
    // Everything is in the file, which SQLite reads alone, at the size the
    // index gives it (its checkpoints cut or grow the file to that size).
    return index.databasePages == 0 || qint64(index.databasePages) * pageSize == main.size;
}

bool SqliteDatabase::beginReading(const FileMark& main, const std::optional<LogIndex>& index, bool baseline)
{
    sqlite3_file* file = m_reader == nullptr ? nullptr : mainFileOf(m_reader);
    if (file == nullptr) return false;
    stopReading();
    m_reading = std::make_shared<PagesReading>();
    m_reading->mark = main;
    m_reading->index = index;
    m_reading->baseline = baseline;
    const quint32 pageSize = m_pages ? m_pages->pageSize : pageSizeOf(main.head);
    m_reading->pages = std::async(std::launch::async,
                                  [file, pageSize, stop = &m_reading->stop] { return pagesOf(file, pageSize, stop); });
    return true;
}

void SqliteDatabase::stopReading()
{
    if (!m_reading) return;
    m_reading->stop = true;
    m_reading->pages.wait();
    m_reading.reset();
}

std::optional<FilePages> SqliteDatabase::pagesNow(const FileMark& main, const std::optional<LogIndex>& index,
                                                  bool& later)
{
    later = false;
    // Only checkpoints write into the file: a reading holds for it while
    // none has copied anything since it began, whatever the log took on.
    const auto sameCheckpoints = [](const std::optional<LogIndex>& one, const std::optional<LogIndex>& other) {
        return one.has_value() == other.has_value()
            && (!one || (one->salts == other->salts && one->backfilled == other->backfilled));
    };
    if (m_reading && !m_reading->baseline && m_reading->mark.sameLook(main)
        && sameCheckpoints(m_reading->index, index)) {
        if (m_look == Look::mayDefer && !m_reading->done()) {
            later = true;
            return std::nullopt;
        }
        auto pages = m_reading->pages.get();
        m_reading.reset();
        return pages;
    }
    // A reading of the files as they stood before is of no use now.
    if (m_reading && !m_reading->baseline) stopReading();
    if (m_look == Look::mayDefer && !m_reading && beginReading(main, index, false)) {
        later = true;
        return std::nullopt;
    }
    return pagesOf(mainFileOf(m_db), m_pages ? m_pages->pageSize : pageSizeOf(main.head));
}

SqliteDatabase::Verdict SqliteDatabase::heldAgainstNotes()
{
    if (m_changed != Verdict::same) return m_changed;
    m_undecided = false;
    // A look that raced SQLite's own writers (a checkpoint copying pages
    // into the file before it says so in the index, a log begun again) is
    // taken again, until the files are at rest; a look that may not wait
    // leaves it to a later one.
    const int looks = m_look == Look::mayDefer ? 1 : kLooksUntilAtRest;
    for (int look = 0; look < looks; ++look) {
        if (look > 0) ::usleep(useconds_t(std::min(look, 20)) * 1000);
        if (const auto verdict = lookAtFiles()) return *verdict;
    }
    // Never at rest for long enough: nothing is decided, and the notes stay
    // as they were for the next look.
    if (m_look == Look::decide)
        log(LogCategory::app).info("SqliteDatabase: the files of {} were never at rest while looked at", m_path);
    m_undecided = true;
    return Verdict::same;
}

std::optional<SqliteDatabase::Verdict> SqliteDatabase::lookAtFiles()
{
    using Committed = FileInPlace::Committed;
    // Which files stand at the side files' names: the connection's own, or
    // others now (its own removed or moved away). It reads and writes its
    // own through its handles, wherever they are, and they are checked below.
    const FileMark wal = markOf(Side::wal);
    const FileMark shm = markOf(Side::shm);
    const bool moved = !wal.sameFile(m_wal) || !shm.sameFile(m_shm);
    const auto replaced = [this] {
        // What only the log held is there as long as the log still holds it.
        m_committed = !m_index || !m_index->pending() || logHolds(*m_index) ? Committed::allKept : Committed::logLost;
        return m_changed = Verdict::sideFilesReplaced;
    };
    // Shared memory cut short: the connection's mapping reaches past its end
    // (a read there would end the program).
    if (!moved && shm.present && shm.size < kIndexBytes) return replaced();

    sqlite3_file* file = mainFileOf(m_db);
    LogIndex index;
    const bool indexRead = readIndex(index) == IndexRead::read;
    const FileMark main = markOf(Side::main);
    const bool restarted = indexRead && m_index && index.salts != m_index->salts;
    const bool checkpointed = indexRead && m_index && (restarted || index.backfilled != m_index->backfilled);
    // At rest: the index as it was before the files were read, and no
    // checkpoint under way that has copied pages it has not told yet.
    const auto atRest = [&] {
        LogIndex after;
        return !indexRead || (readIndex(after) == IndexRead::read && after == index && noCheckpointUnderWay(file));
    };
    // A file nothing wrote into: what the index and the log say decides at
    // once, without its pages (a log begun again copied nothing into it, so
    // the frames it had not taken yet went with another log).
    if (main.sameLook(m_main)) {
        const bool foreign = indexRead ? !indexDescribesFiles(index, main)
                || (m_index && !restarted && index.lastFrame < m_index->lastFrame) || (restarted && m_index->pending())
                                       : m_index && !logHolds(*m_index);
        if (foreign) return atRest() ? std::optional<Verdict>(replaced()) : std::nullopt;
    }
    // The file's pages are read when its look changed, or a checkpoint may
    // have copied frames into it since the last look.
    const bool pagesNeeded = !main.sameLook(m_main) || (checkpointed && !restarted);
    // The pages the connection began with, once read: they count for the
    // file as it stood then.
    if (m_reading && m_reading->baseline) {
        if (m_reading->done() || m_look == Look::decide) {
            auto baseline = m_reading->pages.get();
            if (baseline && m_reading->mark.sameLook(m_main)) m_pages = std::move(baseline);
            m_reading.reset();
        } else if (pagesNeeded) {
            m_undecided = true;
            return Verdict::same;
        }
    }
    if (!moved && main.sameLook(m_main) && indexRead && m_index && index == *m_index) {
        m_heldNs = nowNs();
        return Verdict::same;
    }

    // The frames committed since the last look, as the log holds them.
    std::optional<std::vector<Frame>> newFrames;
    if (indexRead) {
        const quint32 first = restarted || !m_index ? 1 : m_index->lastFrame + 1;
        newFrames = framesOf(logFileOf(m_db), index.salts, index.pageSize, first, index.lastFrame);
    }
    // The file's pages, read when anything about it changed: a new time or
    // mode alone changes nothing. Only SQLite's checkpoints write into it,
    // and a log is begun again only once the file holds everything in it.
    std::optional<FilePages> pages;
    std::optional<FilePages> expected;
    bool rewritten = false;
    bool untouched = false;
    if (pagesNeeded) {
        bool later = false;
        pages = pagesNow(main, indexRead ? std::optional<LogIndex>(index) : std::nullopt, later);
        if (!pages) {
            // Being read, or not to be read now: looked at again next time.
            m_undecided = true;
            return Verdict::same;
        }
        // Without the pages from before (they could not be read), the file
        // is taken as it is. A checkpoint copies the log's frames into it,
        // and nothing else: the file must hold exactly what they make of it.
        // Where that cannot be told (the index is another database's, or
        // counts commits whose frames went with a log begun again before
        // this look), it is taken as it is.
        if (m_pages) {
            untouched = *pages == *m_pages;
            if (checkpointed) expected = afterCheckpoints(index, restarted, newFrames.value_or(std::vector<Frame>{}));
            rewritten = checkpointed ? expected && *expected != *pages : !untouched;
        }
    }
    if (!atRest()) return std::nullopt;

    if (rewritten || (pages && m_pages && !untouched && countedBack(main.head, m_main.head)))
        return m_changed = Verdict::overwritten;
    if (indexRead) {
        if (!indexDescribesFiles(index, main)) return replaced();
        if (m_index && !restarted && index.lastFrame < m_index->lastFrame) return replaced();
        // Frames not yet in the file, gone with a log begun again that
        // copied nothing: another database's log and index.
        if (restarted && m_index->pending() && !expected && (!m_pages || untouched)) return replaced();
    } else if (m_index && !logHolds(*m_index)) {
        // An index that was never set or fails its checksum is built again
        // from the log at the next read: the log must hold what was committed.
        return replaced();
    }
    m_main = main;
    if (pages) m_pages = std::move(pages);
    if (indexRead) {
        if (restarted) m_logSinceNs = fileClockNowNs();
        if (!newFrames || (!restarted && !m_frames))
            m_frames.reset();
        else if (restarted || !m_index)
            m_frames = std::move(newFrames);
        else
            m_frames->insert(m_frames->end(), newFrames->begin(), newFrames->end());
        m_index = index;
    }
    m_heldNs = nowNs();
    return moved ? Verdict::sideFilesMoved : Verdict::same;
}

std::optional<FilePages> SqliteDatabase::afterCheckpoints(const LogIndex& index, bool restarted,
                                                          const std::vector<Frame>& newFrames) const
{
    // Nothing to go by: the pages or frames were never read whole.
    if (!m_pages || !m_index || !m_frames || m_frames->size() != m_index->lastFrame) return std::nullopt;
    // Every transaction since the last look counts in the index. One whose
    // frames this look does not find went with a log begun again before it:
    // the pages it changed cannot be told from anyone else's, and the file
    // is taken as it is.
    const auto commits = quint32(
        std::count_if(newFrames.begin(), newFrames.end(), [](const Frame& frame) { return frame.commitPages != 0; }));
    if (index.changes - m_index->changes != commits) return std::nullopt;
    if (newFrames.size() != std::size_t(index.lastFrame - (restarted ? 0 : m_index->lastFrame))) return std::nullopt;
    FilePages expected = *m_pages;
    // A checkpoint that copied the whole log leaves the file at the size its
    // last commit gives.
    const auto copyInto = [&expected](const std::vector<Frame>& log, quint32 from, quint32 to, bool whole) {
        if (to <= from) return;
        const std::vector<Frame> copied(log.begin() + from, log.begin() + to);
        std::optional<quint32> cutTo;
        if (whole) {
            for (auto frame = copied.rbegin(); frame != copied.rend() && !cutTo; ++frame)
                if (frame->commitPages != 0) cutTo = frame->commitPages;
        }
        expected = afterCheckpoint(expected, copied, cutTo);
    };
    if (restarted) {
        // The log is begun again only once the file holds all of it.
        copyInto(*m_frames, m_index->backfilled, m_index->lastFrame, true);
        copyInto(newFrames, 0, std::min<quint32>(index.backfilled, quint32(newFrames.size())),
                 index.backfilled == index.lastFrame);
    } else {
        std::vector<Frame> log = *m_frames;
        log.insert(log.end(), newFrames.begin(), newFrames.end());
        copyInto(log, m_index->backfilled, std::min<quint32>(index.backfilled, quint32(log.size())),
                 index.backfilled == index.lastFrame);
    }
    return expected;
}

void SqliteDatabase::noteOwnCheckpoint()
{
    LogIndex index;
    const FileMark main = markOf(Side::main);
    // What it copied are the frames the last look found, from where the
    // last checkpoint ended: the file needs no reading. Anything else (a
    // writer of another program between the look and the checkpoint) is
    // read again.
    if (readIndex(index) == IndexRead::read && m_index && m_pages && m_frames && index.salts == m_index->salts
        && index.lastFrame == m_index->lastFrame && index.changes == m_index->changes
        && m_frames->size() == index.lastFrame && index.backfilled >= m_index->backfilled) {
        const std::vector<Frame> copied(m_frames->begin() + m_index->backfilled, m_frames->begin() + index.backfilled);
        std::optional<quint32> cutTo;
        if (index.backfilled == index.lastFrame && index.lastFrame > 0) cutTo = index.databasePages;
        m_pages = afterCheckpoint(*m_pages, copied, cutTo);
        m_main = main;
        m_index = index;
        return;
    }
    (void)heldAgainstNotes();
}

SqliteDatabase::Verdict SqliteDatabase::remakeSideFiles()
{
    // As SQLite's own closing checkpoint would: what the connection reads
    // from the log it still holds open goes into the file, and the log is
    // emptied. Tried again at the next look when it cannot be done now.
    const int rc = sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        log(LogCategory::app)
            .error(
                "SqliteDatabase: the side files of {} were removed or moved away; their content could not be "
                "put into the file yet: {}",
                m_path, pub(QString::fromUtf8(sqlite3_errstr(rc))));
        return Verdict::same;
    }
    stopReading();
    m_main = markOf(Side::main);
    m_pages = pagesOf(mainFileOf(m_db), pageSizeOf(m_main.head));
    LogIndex index;
    if (readIndex(index) == IndexRead::read) m_index = index;
    m_frames.reset();
    // A log another program put there (a database's of its own) is left as
    // it is: the file holds everything now.
    const FileMark wal = markOf(Side::wal);
    if (wal.present && wal.size > 0) {
        m_committed = FileInPlace::Committed::allKept;
        return m_changed = Verdict::sideFilesReplaced;
    }
    // New side files at the path, from a new connection. Until the old one
    // has closed, a new one would share its mapping of the shared memory.
    sqlite3* fresh = nullptr;
    const QByteArray native = QFile::encodeName(m_path);
    if (sqlite3_open_v2(native.constData(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK
        || sqlite3_db_readonly(fresh, "main") != 0) {
        sqlite3_close(fresh);
        return Verdict::same;
    }
    swapConnection(fresh);
    noteFileInPlace();
    m_remade = true;
    return Verdict::same;
}

void SqliteDatabase::swapConnection(sqlite3* other)
{
    stopReading();
    sqlite3_extended_result_codes(other, 1);
    sqlite3_busy_timeout(other, kBusyTimeoutMs);
    sqlite3* old = std::exchange(m_db, other);
    sqlite3_wal_hook(old, nullptr, nullptr);
    // Nothing of it goes into the file at closing, and no side file is
    // removed by its name (those at the names are the new connection's).
    sqlite3_db_config(old, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(old);
}

int SqliteDatabase::afterCommit(void* self, sqlite3* db, const char* name, int frames)
{
    auto* database = static_cast<SqliteDatabase*>(self);
    // The pages go into the file only while it and the log hold what this
    // connection (or another through SQLite) wrote: a file another program
    // put in its place (a copy of the same library too) would take pages of
    // another database.
    // Looked at after every commit (what a copy made meanwhile is told by);
    // only a checkpoint waits for what the file's pages tell.
    const bool due = frames >= kCheckpointFrames;
    const QScopedValueRollback looking(database->m_look, due ? Look::decide : Look::mayDefer);
    if (database->heldAgainstNotes() == Verdict::same && !database->m_undecided && !database->m_damaged && due) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        database->noteOwnCheckpoint();
    }
    return SQLITE_OK;
}

void SqliteDatabase::noteFileInPlace()
{
    // A first read opens the write-ahead log and its shared memory (a file
    // in that mode), so that they are there as noted from now on.
    sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // A log without a header yet (nothing written since it was begun) takes
    // one now, by a change that changes nothing: a log and shared memory of
    // another database put there later then begin a log anew that this
    // connection's pages never reached.
    if (logHeaderOf(m_db).isEmpty()) {
        if (const auto version = queryInt64(QStringLiteral("PRAGMA user_version")))
            (void)execute(QStringLiteral("PRAGMA user_version = %1").arg(*version));
    }
    m_noted = true;
    m_changed = Verdict::same;
    m_committed = FileInPlace::Committed::allKept;
    m_remade = false;
    m_main = markOf(Side::main);
    // The pages it begins with are read beside this thread, through a
    // handle of their own on the same file.
    stopReading();
    m_pages.reset();
    sqlite3_close(std::exchange(m_reader, nullptr));
    if (!fileIsGone()
        && sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                           nullptr)
            != SQLITE_OK) {
        sqlite3_close(std::exchange(m_reader, nullptr));
    }
    if (!beginReading(m_main, std::nullopt, true)) m_pages = pagesOf(mainFileOf(m_db), pageSizeOf(m_main.head));
    m_wal = markOf(Side::wal);
    m_shm = markOf(Side::shm);
    LogIndex index;
    m_index = readIndex(index) == IndexRead::read ? std::optional<LogIndex>(index) : std::nullopt;
    m_frames =
        m_index ? framesOf(logFileOf(m_db), m_index->salts, m_index->pageSize, 1, m_index->lastFrame) : std::nullopt;
    m_logSinceNs = fileClockNowNs();
    m_heldNs = nowNs();
    // Replaces SQLite's own automatic checkpoint, which folds the log into
    // whatever file stands at the path.
    sqlite3_wal_hook(m_db, &SqliteDatabase::afterCommit, this);
}

SqliteDatabase::FileInPlace SqliteDatabase::fileInPlace(Look look)
{
    using Kind = FileInPlace::Kind;
    const QScopedValueRollback looking(m_look, look);
    if (m_path.isEmpty() || m_path.startsWith(QLatin1Char(':')) || sqlite3_db_filename(m_db, "main") == nullptr
        || *sqlite3_db_filename(m_db, "main") == '\0')
        return {Kind::unknown};
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unknown};
    if (S_ISDIR(st.st_mode)) return {Kind::folder};
    // Another file at the path: the connection reads on from its own, and a
    // look that decides follows a copy of the same bytes put there.
    if (fileIsGone() && (look == Look::mayDefer || !followSameBytesAtPath())) return {Kind::replaced};
    const auto header = headerOf(m_db);
    if (!header) return {Kind::unknown};
    if (!isDatabaseHeader(*header)) {
        if (m_noted) m_changed = Verdict::overwritten;
        return {Kind::overwritten};
    }
    FileInPlace there{Kind::same};
    if (m_noted) {
        Verdict verdict = heldAgainstNotes();
        if (verdict == Verdict::sideFilesMoved) verdict = remakeSideFiles();
        if (verdict == Verdict::overwritten) return {Kind::overwritten};
        if (verdict == Verdict::sideFilesReplaced) {
            there.kind = Kind::sideFilesReplaced;
            there.committed = m_committed;
            return there;
        }
        there.sideFilesRemade = std::exchange(m_remade, false);
    }
    there.userVersion = userVersionOf(*header);
    return there;
}

namespace {
// A connection of SQLite's that only opens the file at `path`, for reading
// its bytes through its handle: closing it keeps the locks this process
// holds on the file through other connections, as closing a descriptor of
// one's own would not.
struct RawFile {
    explicit RawFile(const QByteArray& path)
    {
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
    }
    ~RawFile() { sqlite3_close(db); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    sqlite3_file* file() const { return db == nullptr ? nullptr : mainFileOf(db); }
    sqlite3* db = nullptr;
};
}  // namespace

bool SqliteDatabase::followSameBytesAtPath()
{
    if (!m_noted || m_changed != Verdict::same || inTransaction() || m_damaged) return false;
    const QByteArray native = QFile::encodeName(m_path);
    {
        const RawFile there(native);
        if (there.file() == nullptr || !sameBytes(mainFileOf(m_db), there.file())) return false;
        // The log at its name: the connection's own, or the same bytes
        // (all three files put in place); none only when the file holds
        // everything the log did.
        const FileMark wal = markOf(Side::wal);
        if (!wal.sameFile(m_wal)) {
            LogIndex index;
            if (!wal.present) {
                if (readIndex(index) != IndexRead::read || index.pending()) return false;
            } else {
                const RawFile log(native + "-wal");
                if (log.file() == nullptr || !sameBytes(logFileOf(m_db), log.file())) return false;
            }
        }
    }
    // A statement still open would keep the old connection's handles of the
    // log and shared memory open after it closes.
    if (sqlite3_next_stmt(m_db, nullptr) != nullptr) return false;
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(native.constData(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK
        || sqlite3_db_readonly(fresh, "main") != 0) {
        sqlite3_close(fresh);
        return false;
    }
    // The old connection closes before the new one opens the log and the
    // shared memory (at its first read): the two may share them, and
    // closing a handle drops every lock this process holds on the file.
    // Nothing of it goes into the file it opened, which is gone.
    const std::optional<LogIndex> before = m_index;
    const qint64 logSince = m_logSinceNs;
    stopReading();
    sqlite3* old = std::exchange(m_db, fresh);
    sqlite3_wal_hook(old, nullptr, nullptr);
    sqlite3_db_config(old, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(old);
    sqlite3_extended_result_codes(fresh, 1);
    sqlite3_busy_timeout(fresh, kBusyTimeoutMs);
    noteFileInPlace();
    // The same log, begun when it was.
    if (before && m_index && m_index->salts == before->salts) m_logSinceNs = logSince;
    log(LogCategory::app)
        .info("SqliteDatabase: {} was put in place anew with the same content; going on with it and its log", m_path);
    return true;
}

void SqliteDatabase::letGoOfFile()
{
    setCheckpointOnClose(false);
    if (!m_noted) return;
    m_noted = false;
    sqlite3_wal_hook(m_db, nullptr, nullptr);
    // Beside a file that is not the connection's now, its log would be read
    // into that file at the next open: it goes, with its shared memory (what
    // they hold is kept apart first, keepCommitted). A file moved away (or
    // replaced by another moved there) takes everything into itself first,
    // wherever it is now. Beside the connection's own file, its log stays
    // with what it holds; side files another program put there stay as they
    // are.
    const bool gone = fileIsGone();
    if (gone) {
        if (m_changed != Verdict::same
            || sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
            return;
    } else if (m_changed != Verdict::overwritten) {
        return;
    }
    const FileMark wal = markOf(Side::wal);
    if (!wal.sameFile(m_wal)) return;
    // Beside a file written over, the log is the connection's as long as
    // its index describes it, as it stood at the last look or stands now
    // (another connection's checkpoint may have begun it again since).
    if (!gone && m_index && !logHolds(*m_index)) {
        LogIndex now;
        if (readIndex(now) != IndexRead::read || !logHolds(now)) return;
    }
    const auto removeIfSame = [](const QByteArray& path, const FileMark& mark) {
        struct stat st{};
        if (::lstat(path.constData(), &st) == 0 && quint64(st.st_dev) == mark.device
            && quint64(st.st_ino) == mark.inode)
            ::unlink(path.constData());
    };
    const QByteArray native = QFile::encodeName(m_path);
    removeIfSame(native + "-wal", m_wal);
    if (m_shm.present) removeIfSame(native + "-shm", m_shm);
}

SqliteResult<void> SqliteDatabase::keepCommitted(const QString& target, const QStringList& copies)
{
    const auto refuse = [](const QString& why) { return std::unexpected(SqliteError{0, why}); };
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(
            SqliteError{0, QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))),
                        SqliteError::reasonOfSystemError(errno)});
    ::close(fd);
    const auto kept = [&]() -> SqliteResult<void> {
        // The file the connection opened is whole behind it, with its log
        // and their index: the connection reads it all.
        if (fileIsGone()) {
            if (m_changed == Verdict::sideFilesReplaced) return refuse(QStringLiteral("its log was replaced"));
            return backupTo(target);
        }
        if (m_changed != Verdict::overwritten) return refuse(QStringLiteral("the library's own files hold it"));
        // The file's bytes are another's now; its log is still the
        // connection's, and a copy of the library made since that log was
        // begun holds what it does not.
        LogIndex index;
        if (readIndex(index) != IndexRead::read || !logHolds(index))
            return refuse(QStringLiteral("its log no longer holds what was written"));
        if (m_index && index.salts != m_index->salts) m_logSinceNs = fileClockNowNs();
        // A copy made whole from the library: begun after the log was, and
        // done while the file was still found the library's own.
        for (const QString& copy : copies) {
            const auto times = timesOf(copy);
            if (!times || times->madeNs < m_logSinceNs || times->writtenNs > m_heldNs) continue;
            if (auto rebuilt = rebuildFrom(copy, index, target)) return rebuilt;
        }
        return refuse(QStringLiteral("no copy of the library was made since its log was begun"));
    }();
    if (!kept) {
        ::unlink(native.constData());
        ::unlink(QByteArray(native + "-journal").constData());
    }
    return kept;
}

SqliteResult<void> SqliteDatabase::rebuildFrom(const QString& copy, const LogIndex& index, const QString& target) const
{
    const auto fail = [](const QString& why) { return std::unexpected(SqliteError{0, why}); };
    // Beside the target, in a folder of its own that goes with what is in it.
    QTemporaryDir scratch(QFileInfo(target).absolutePath() + QStringLiteral("/.keeping-XXXXXX"));
    if (!scratch.isValid()) return fail(QStringLiteral("no folder could be made beside it"));
    const QString library = scratch.filePath(QStringLiteral("library"));
    if (!QFile::copy(copy, library)) return fail(QStringLiteral("%1 could not be copied").arg(copy));
    // The log as far as its last committed frame, read through the connection.
    QFile log(library + QStringLiteral("-wal"));
    if (!log.open(QIODevice::WriteOnly)) return fail(log.errorString());
    const qint64 logSize =
        index.lastFrame == 0 ? 0 : kLogHeaderSize + qint64(index.lastFrame) * (kFrameHeaderSize + index.pageSize);
    constexpr qint64 kChunk = 256 * 1024;
    for (qint64 at = 0; at < logSize; at += kChunk) {
        const auto bytes = readAt(logFileOf(m_db), at, qsizetype(std::min(kChunk, logSize - at)));
        if (!bytes || log.write(*bytes) != bytes->size()) return fail(QStringLiteral("the log could not be copied"));
    }
    if (!log.flush()) return fail(log.errorString());
    log.close();
    // SQLite reads the log into the copy as at a start after a crash: it
    // must then hold every page of the last commit, and read whole.
    auto rebuilt = open(library, OpenMode::readWrite);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    const auto pages = (*rebuilt)->queryInt64(QStringLiteral("PRAGMA page_count"));
    if (!pages || (index.lastFrame > 0 && *pages != qint64(index.databasePages)))
        return fail(QStringLiteral("the copy and the log do not make the library"));
    auto check = (*rebuilt)->prepare(QStringLiteral("PRAGMA quick_check"));
    if (!check) return std::unexpected(check.error());
    const auto row = check->step();
    if (!row || !*row || check->columnText(0) != QLatin1String("ok"))
        return fail(QStringLiteral("the copy and the log do not read whole"));
    return (*rebuilt)->backupTo(target);
}

SqliteResult<void> SqliteDatabase::restoreFile()
{
    const auto systemError = [](const QString& what, int error) {
        return std::unexpected(
            SqliteError{0, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))),
                        SqliteError::reasonOfSystemError(error)});
    };
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0)
        return std::unexpected(SqliteError{0, QStringLiteral("another file now stands in its place")});
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) return systemError(QStringLiteral("its folder cannot be made"), errno);

    // The copy is made beside the file and put in place only once whole.
    QByteArray temporary = native + ".restoring-XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // mode 0600
    if (fd < 0) return systemError(QStringLiteral("no file can be made in its folder"), errno);
    ::close(fd);
    const QString temporaryPath = QFile::decodeName(temporary);
    const auto discard = [&] {
        ::unlink(temporary.constData());
        ::unlink(QByteArray(temporary + "-journal").constData());
    };
    if (auto copied = backupTo(temporaryPath); !copied) {
        discard();
        return copied;
    }
    // Side files at the old names belong to the file that is gone (this
    // connection holds them open); the new file must not take them for its own.
    ::unlink(QByteArray(native + "-wal").constData());
    ::unlink(QByteArray(native + "-shm").constData());
    // link() refuses a name taken meanwhile, unlike rename().
    const int linked = ::link(temporary.constData(), native.constData());
    const int linkError = errno;
    discard();
    if (linked != 0) {
        if (linkError == EEXIST)
            return std::unexpected(SqliteError{0, QStringLiteral("another file now stands in its place")});
        return systemError(QStringLiteral("the file cannot be made"), linkError);
    }
    auto reopened = open(m_path, OpenMode::readWrite);
    if (!reopened) return std::unexpected(reopened.error());
    if (auto wal = (*reopened)->execute(QStringLiteral("PRAGMA journal_mode = WAL")); !wal)
        return std::unexpected(wal.error());
    // The old connection lets its files go without folding its log into the
    // file that is gone, and without removing side files by name (they are
    // the new file's now).
    swapConnection(std::exchange((*reopened)->m_db, nullptr));
    noteFileInPlace();
    return {};
}

// --- SqliteTransaction ---

SqliteResult<SqliteTransaction> SqliteTransaction::begin(SqliteDatabase& db)
{
    if (auto started = db.begin(); !started) return std::unexpected(started.error());
    return SqliteTransaction(&db);
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_db != nullptr) m_db->rollback();
}

SqliteResult<void> SqliteTransaction::commit()
{
    if (m_db == nullptr) return std::unexpected(SqliteError{0, QStringLiteral("the transaction has already ended")});
    auto done = m_db->commit();
    if (!done) {
        m_db->rollback();
        m_db = nullptr;
        return done;
    }
    m_db = nullptr;
    return {};
}

}  // namespace quilo::platform
