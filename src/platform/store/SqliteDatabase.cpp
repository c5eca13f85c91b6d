#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quilo::platform {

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
      m_bindError(std::exchange(other.m_bindError, 0))
{}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        if (m_statement != nullptr) sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_bindError = std::exchange(other.m_bindError, 0);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    if (m_statement != nullptr) sqlite3_finalize(m_statement);
}

SqliteError SqliteStatement::lastError(int code) const { return errorFor(m_db, code, messageFor(m_db, code)); }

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
    // log are as this connection left them.
    if (m_noted) {
        const auto kind = fileInPlace().kind;
        if (kind == FileInPlace::Kind::overwritten || kind == FileInPlace::Kind::sideFilesReplaced)
            setCheckpointOnClose(false);
    }
    sqlite3_close_v2(m_db);
}

SqliteError SqliteDatabase::lastError(int code) const { return errorFor(m_db, code, messageFor(m_db, code)); }

SqliteResult<SqliteStatement> SqliteDatabase::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(lastError(rc));
    }
    return SqliteStatement(m_db, statement);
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

namespace {
constexpr qsizetype kHeaderSize = 100;
constexpr qsizetype kUserVersionOffset = 60;
constexpr char kFormatName[] = "SQLite format 3";  // with its terminating zero: 16 bytes

// The first bytes of the connection's file as they are now, read through
// the connection's own handle of it: opening and closing the file apart
// would drop every lock this process holds on it (POSIX locks belong to the
// process and the file, not to a descriptor), and another program could
// then fold the log into it and remove it under the connection. Empty when
// the file is shorter than a header; none when it cannot be read.
std::optional<QByteArray> headerOf(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr
        || file->pMethods == nullptr || file->pMethods->xRead == nullptr)
        return std::nullopt;
    QByteArray header(kHeaderSize, '\0');
    const int rc = file->pMethods->xRead(file, header.data(), int(kHeaderSize), 0);
    if (rc == SQLITE_IOERR_SHORT_READ) return QByteArray();
    if (rc != SQLITE_OK) return std::nullopt;
    return header;
}

bool isDatabaseHeader(const QByteArray& header)
{
    return header.size() == kHeaderSize && std::memcmp(header.constData(), kFormatName, sizeof kFormatName) == 0;
}
}  // namespace

namespace {
// The write-ahead log's header: its format, page size, checkpoint count and salts.
constexpr qsizetype kLogHeaderSize = 32;
// As SQLite's own automatic checkpoint: once the log holds this many pages.
constexpr int kCheckpointFrames = 1000;
// Where the shared memory keeps how many of the log's pages are in the file.
constexpr qsizetype kBackfilledOffset = 96;

quint32 bigEndian(const QByteArray& bytes, qsizetype at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// The header of the write-ahead log, read through the connection's own
// handle of it; empty while it holds none (or none is open).
QByteArray logHeaderOf(sqlite3* db)
{
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK || journal == nullptr
        || journal->pMethods == nullptr || journal->pMethods->xRead == nullptr)
        return {};
    QByteArray header(kLogHeaderSize, '\0');
    if (journal->pMethods->xRead(journal, header.data(), int(kLogHeaderSize), 0) != SQLITE_OK) return {};
    return header;
}

// How many of the log's pages a checkpoint has put into the file, as the
// shared memory says, read through the connection's own mapping of it (a
// handle of its own would drop this process's locks on it as it closes).
std::optional<quint32> backfilledOf(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr
        || file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return std::nullopt;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || region == nullptr) return std::nullopt;
    quint32 backfilled = 0;
    std::memcpy(&backfilled, const_cast<const char*>(static_cast<volatile char*>(region)) + kBackfilledOffset,
                sizeof backfilled);
    return backfilled;
}

// Whether `now` is the header of the log noted as `then`, begun again by
// SQLite's writers after checkpoints: each time its first salt goes up by
// one (its checkpoint count is the writer's own, and not always current);
// a log of another database has salts of its own.
bool sameLogLine(const QByteArray& then, const QByteArray& now)
{
    constexpr quint32 kMostRestarts = 4096;  // between two looks; far more than one program makes
    if (then.size() != kLogHeaderSize || now.size() != kLogHeaderSize) return false;
    if (std::memcmp(then.constData(), now.constData(), 12) != 0) return false;  // format, version, page size
    const quint32 restarts = bigEndian(now, 16) - bigEndian(then, 16);
    return restarts >= 1 && restarts <= kMostRestarts;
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
    // The shared memory changes with every reader and writer: only which
    // file it is tells. The log grows with every writer: its header tells.
    if (side == Side::shm) return mark;
    if (side == Side::wal) {
        mark.head = logHeaderOf(m_db);
        return mark;
    }
    mark.size = qint64(st.st_size);
    mark.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    const auto header = headerOf(m_db);
    mark.head = header ? *header : QByteArray("?");
    return mark;
}

SqliteDatabase::FileInPlace::Kind SqliteDatabase::heldAgainstNotes(bool afterOwnCommit)
{
    using Kind = FileInPlace::Kind;
    if (m_changed != Kind::same) return m_changed;
    // Other connections may write too (a tool, through SQLite's locks): to
    // the log, which they add pages to or begin again after a checkpoint,
    // and to the file only at a checkpoint. Anything else is another
    // program's doing.
    const FileMark wal = markOf(Side::wal);
    const bool logOwn = wal.present && wal.device == m_wal.device && wal.inode == m_wal.inode
        && (afterOwnCommit || wal.head.isEmpty() || m_wal.head.isEmpty() || wal.head == m_wal.head
            || sameLogLine(m_wal.head, wal.head));
    if (!logOwn || markOf(Side::shm) != m_shm) return m_changed = Kind::sideFilesReplaced;
    const std::optional<quint32> backfilled = backfilledOf(m_db);
    const bool checkpointed = wal.head != m_wal.head || backfilled != m_backfilled;
    const FileMark main = markOf(Side::main);
    if (main != m_main && !checkpointed) return m_changed = Kind::overwritten;
    m_main = main;
    // A log emptied by a checkpoint is begun again with new salts by whoever
    // writes next: what it holds then cannot be told apart, unless this
    // connection wrote it (its commit has just been made: `afterOwnCommit`).
    m_wal = wal;
    m_backfilled = backfilled;
    return Kind::same;
}

int SqliteDatabase::afterCommit(void* self, sqlite3* db, const char* name, int frames)
{
    auto* database = static_cast<SqliteDatabase*>(self);
    // The pages go into the file only while it and the log are as this
    // connection (or another through SQLite) left them: a file another
    // program put in its place (a copy of the same library too) would take
    // pages of another database.
    if (database->heldAgainstNotes(true) == FileInPlace::Kind::same && frames >= kCheckpointFrames) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        database->m_main = database->markOf(Side::main);
        database->m_backfilled = backfilledOf(db);
    }
    return SQLITE_OK;
}

void SqliteDatabase::noteFileInPlace()
{
    // A first read opens the write-ahead log and its shared memory (a file
    // in that mode), so that they are there as noted from now on.
    sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // A log without a header yet (nothing written since it was begun) takes
    // one now, by a change that changes nothing: a log another program puts
    // there later is then told from this one by its own.
    if (logHeaderOf(m_db).isEmpty()) {
        if (const auto version = queryInt64(QStringLiteral("PRAGMA user_version")))
            (void)execute(QStringLiteral("PRAGMA user_version = %1").arg(*version));
    }
    m_noted = true;
    m_changed = FileInPlace::Kind::same;
    m_main = markOf(Side::main);
    m_wal = markOf(Side::wal);
    m_shm = markOf(Side::shm);
    m_backfilled = backfilledOf(m_db);
    // Replaces SQLite's own automatic checkpoint, which folds the log into
    // whatever file stands at the path.
    sqlite3_wal_hook(m_db, &SqliteDatabase::afterCommit, this);
}

SqliteDatabase::FileInPlace SqliteDatabase::fileInPlace()
{
    using Kind = FileInPlace::Kind;
    if (m_path.isEmpty() || m_path.startsWith(QLatin1Char(':')) || sqlite3_db_filename(m_db, "main") == nullptr
        || *sqlite3_db_filename(m_db, "main") == '\0')
        return {Kind::unknown};
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unknown};
    if (S_ISDIR(st.st_mode)) return {Kind::folder};
    if (fileIsGone()) return {Kind::replaced};
    const auto header = headerOf(m_db);
    if (!header) return {Kind::unknown};
    if (!isDatabaseHeader(*header)) return {Kind::overwritten};
    if (m_noted) {
        if (const Kind changed = heldAgainstNotes(); changed != Kind::same) return {changed};
    }
    const auto* version = reinterpret_cast<const unsigned char*>(header->constData() + kUserVersionOffset);
    const qint64 userVersion =
        qint32(quint32(version[0]) << 24 | quint32(version[1]) << 16 | quint32(version[2]) << 8 | quint32(version[3]));
    return {Kind::same, userVersion};
}

void SqliteDatabase::letGoOfFile()
{
    setCheckpointOnClose(false);
    if (!m_noted) return;
    m_noted = false;
    // The log is removed only while it is still this connection's own, and
    // its shared memory with it; those of another database stay.
    const FileMark wal = markOf(Side::wal);
    if (!wal.present || wal.device != m_wal.device || wal.inode != m_wal.inode || wal.head != m_wal.head) return;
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
    sqlite3* old = std::exchange(m_db, std::exchange((*reopened)->m_db, nullptr));
    sqlite3_db_config(old, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(old);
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
