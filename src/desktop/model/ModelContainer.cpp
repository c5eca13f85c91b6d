#include "desktop/model/ModelContainer.h"

#include "core/Paths.h"
#include "desktop/model/ModelSchema.h"
#include "desktop/model/SettingsFields.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilo {

namespace {
StoreError incompatible(const QString& message, StoreError::Cause cause = StoreError::Cause::other)
{
    return {StoreError::Kind::incompatible, message, cause};
}

StoreError systemError(const QString& what, int error)
{
    return storeError(
        platform::SqliteError{0, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))),
                              platform::SqliteError::reasonOfSystemError(error)});
}

// The folder that holds the store, made where missing (the store's own folder
// private), so that a folder that cannot be made is reported with its own
// reason rather than as a missing file.
std::expected<void, StoreError> ensureFolderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QStringList missing;
    for (QString at = folder; !QFileInfo::exists(at) && at != QFileInfo(at).absolutePath();
         at = QFileInfo(at).absolutePath())
        missing.prepend(at);
    for (const QString& at : missing) {
        const mode_t mode = at == folder ? 0700 : 0777;  // ancestors as the umask has them
        const QByteArray native = QFile::encodeName(at);
        if (::mkdir(native.constData(), mode) == 0) continue;
        if (errno != EEXIST)
            return std::unexpected(systemError(QStringLiteral("cannot create the folder %1").arg(at), errno));
        // There, yet no folder when followed: a link whose folder is gone
        // (a disk not connected), said as such rather than as a missing file.
        struct stat followed{};
        if (::stat(native.constData(), &followed) == 0) continue;  // made meanwhile, or a file: the open says
        const int why = errno;
        struct stat entry{};
        if (::lstat(native.constData(), &entry) == 0 && S_ISLNK(entry.st_mode))
            return std::unexpected(StoreError{StoreError::Kind::database,
                                              QStringLiteral("the folder %1 is a link that leads to no folder: %2")
                                                  .arg(at, QString::fromLocal8Bit(std::strerror(why))),
                                              StoreError::Cause::danglingLink});
    }
    return {};
}

// A new store file is made by us with mode 0600; SQLite gives its side files
// (-wal, -shm) the mode of the store file. True when this call made it.
std::expected<bool, StoreError> createPrivateFileIfMissing(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int error = errno;
    if (error == EEXIST) return false;
    return std::unexpected(systemError(QStringLiteral("cannot create the store file %1").arg(path), error));
}

StoreResult<std::unique_ptr<platform::SqliteDatabase>> openAndCheck(const QString& path, int schemaVersion);
bool fileAloneIsALibrary(const QString& path, int schemaVersion);

// What stands at the store's path when it is no file (nor a folder): a
// named pipe, a device, a link that leads nowhere; none otherwise.
std::optional<StoreError> notAFileAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry{};
    if (::lstat(native.constData(), &entry) != 0) return std::nullopt;
    struct stat followed{};
    if (::stat(native.constData(), &followed) != 0) {
        if (!S_ISLNK(entry.st_mode)) return std::nullopt;
        return incompatible(QStringLiteral("%1 is a link that leads to no file: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                            StoreError::Cause::danglingFileLink);
    }
    if (S_ISFIFO(followed.st_mode))
        return incompatible(QStringLiteral("%1 is a named pipe (FIFO), not a file").arg(path),
                            StoreError::Cause::pipeInPlace);
    if (S_ISCHR(followed.st_mode) || S_ISBLK(followed.st_mode))
        return incompatible(QStringLiteral("%1 is a device, not a file").arg(path), StoreError::Cause::deviceInPlace);
    return std::nullopt;
}

bool existsAt(const QString& path)
{
    struct stat entry{};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

// The step from `version - 1` to `version`: adds the settings columns of that
// version (with their defaults) to the stored rows, and records the version.
StoreResult<void> stepSchemaTo(platform::SqliteDatabase& db, int version)
{
    auto transaction = platform::SqliteTransaction::begin(db);
    if (!transaction) return std::unexpected(storeError(transaction.error()));
    for (const SettingsField& field : appSettingsFields()) {
        if (field.sinceVersion != version) continue;
        const QString add = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                .arg(QLatin1String(tableSchema(ModelKind::appSettings).table),
                                     QLatin1String(field.column), QLatin1String(field.declaration));
        if (auto added = db.execute(add); !added) return std::unexpected(storeError(added.error()));
    }
    if (auto versioned = db.execute(QStringLiteral("PRAGMA user_version = %1").arg(version)); !versioned)
        return std::unexpected(storeError(versioned.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storeError(committed.error()));
    return {};
}

StoreResult<void> checkOrCreateSchema(platform::SqliteDatabase& db, int schemaVersion)
{
    // The first read of the file: a file that is not a database fails here,
    // before anything is written.
    const auto version = db.queryInt64(QStringLiteral("PRAGMA user_version"));
    if (!version) return std::unexpected(storeError(version.error()));
    const auto objects = db.queryInt64(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!objects) return std::unexpected(storeError(objects.error()));

    if (*version > schemaVersion) {
        return std::unexpected(incompatible(
            QStringLiteral("the store was written by a newer version of the program (schema %1, this program knows %2)")
                .arg(*version)
                .arg(schemaVersion),
            StoreError::Cause::newerVersion));
    }
    if (*version == 0) {
        if (*objects != 0)
            return std::unexpected(incompatible(QStringLiteral("the file holds a database that is not a library store"),
                                                StoreError::Cause::notALibrary));
        auto transaction = platform::SqliteTransaction::begin(db);
        if (!transaction) return std::unexpected(storeError(transaction.error()));
        for (ModelKind kind : kAllModelKinds)
            if (auto created = db.execute(tableSchema(kind).createSql(schemaVersion)); !created)
                return std::unexpected(storeError(created.error()));
        if (auto versioned = db.execute(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion)); !versioned)
            return std::unexpected(storeError(versioned.error()));
        if (auto committed = transaction->commit(); !committed) return std::unexpected(storeError(committed.error()));
        return {};
    }
    for (ModelKind kind : kAllModelKinds) {
        auto statement =
            db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
        if (!statement) return std::unexpected(storeError(statement.error()));
        statement->bind(1, QString::fromLatin1(tableSchema(kind).table));
        auto row = statement->step();
        if (!row) return std::unexpected(storeError(row.error()));
        if (!*row || statement->columnInt64(0) != 1)
            return std::unexpected(
                incompatible(QStringLiteral("the store has no table %1").arg(QLatin1String(tableSchema(kind).table)),
                             StoreError::Cause::notALibrary));
    }
    for (int next = int(*version) + 1; next <= schemaVersion; ++next)
        if (auto stepped = stepSchemaTo(db, next); !stepped) return stepped;
    return {};
}
}  // namespace

ModelContainer::ModelContainer(std::unique_ptr<platform::SqliteDatabase> database, int schemaVersion)
    : m_database(std::move(database)), m_context(std::make_unique<ModelContext>(*m_database, schemaVersion))
{
    // The file as opened: what a file put in its place later is told from.
    m_database->noteFileInPlace();
}

ModelContainer::~ModelContainer()
{
    // Closing folds the write-ahead log into the library's file: one
    // overwritten since the last read or save must be found first (what is
    // found is said and logged there).
    (void)m_context->libraryFileOverwritten();
    m_context->keepBeforeClosing();
    m_context.reset();
    m_database.reset();
}

QString ModelContainer::storePath() const { return m_database->path(); }

StoreResult<std::unique_ptr<ModelContainer>> ModelContainer::open(const QString& path)
{
    return open(path, kStoreSchemaVersion);
}

StoreResult<std::unique_ptr<ModelContainer>> ModelContainer::open(const QString& path, int schemaVersion)
{
    if (schemaVersion < 1 || schemaVersion > kLatestSchemaStep)
        return std::unexpected(incompatible(QStringLiteral("no schema version %1 is known").arg(schemaVersion)));
    const QFileInfo info(path);
    if (info.isDir())
        return std::unexpected(
            incompatible(QStringLiteral("%1 is a folder").arg(path), StoreError::Cause::folderInPlace));
    if (auto notAFile = notAFileAt(path)) return std::unexpected(*notAFile);
    if (info.exists() && !info.isFile())
        return std::unexpected(incompatible(QStringLiteral("%1 is not a file").arg(path)));
    if (auto folder = ensureFolderOf(path); !folder) return std::unexpected(folder.error());
    const auto created = createPrivateFileIfMissing(path);
    if (!created) return std::unexpected(created.error());

    const QString log = path + QStringLiteral("-wal");
    const QString sharedMemory = path + QStringLiteral("-shm");
    const bool logWasThere = existsAt(log);
    const bool sharedMemoryWasThere = existsAt(sharedMemory);
    auto db = openAndCheck(path, schemaVersion);
    if (!db) {
        // A file made just now holds nothing of the user's; a half-made one
        // would be taken for a damaged library at the next start.
        if (*created) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-journal"));
        }
        // A file refused is left as it was found, with nothing new beside it
        // (reading a file in write-ahead-log mode makes its side files).
        if (!logWasThere) QFile::remove(log);
        if (!sharedMemoryWasThere) QFile::remove(sharedMemory);
        // The log of another database beside the library is read into it as
        // it opens: the library seems damaged or foreign while its own file
        // is whole. Said as such, so that nobody sets the library aside.
        const StoreError::Cause cause = db.error().cause;
        if (logWasThere && QFileInfo(log).size() > 0
            && (cause == StoreError::Cause::notALibrary || cause == StoreError::Cause::newerVersion)
            && fileAloneIsALibrary(path, schemaVersion))
            return std::unexpected(StoreError{
                StoreError::Kind::incompatible,
                QStringLiteral("the files beside %1 (its -wal and -shm) belong to another database (%2); the file "
                               "alone is a readable library")
                    .arg(path, db.error().message),
                StoreError::Cause::foreignSideFiles});
        return std::unexpected(db.error());
    }
    return std::unique_ptr<ModelContainer>(new ModelContainer(std::move(*db), schemaVersion));
}

namespace {
StoreResult<std::unique_ptr<platform::SqliteDatabase>> openAndCheck(const QString& path, int schemaVersion)
{
    auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWrite);
    if (!db) return std::unexpected(storeError(db.error()));
    // A store left with changes in its write-ahead log would otherwise have
    // them folded into the file when a refused store is closed again.
    (*db)->setCheckpointOnClose(false);
    if (auto schema = checkOrCreateSchema(**db, schemaVersion); !schema) return std::unexpected(schema.error());
    // Only a store we accept is switched to write-ahead logging (which writes its header).
    if (auto wal = (*db)->execute(QStringLiteral("PRAGMA journal_mode = WAL")); !wal)
        return std::unexpected(storeError(wal.error()));
    (*db)->setCheckpointOnClose(true);
    return std::move(*db);
}

bool fileAloneIsALibrary(const QString& path, int schemaVersion)
{
    // Looked at on a copy, which has no side files: the file itself and
    // what stands beside it stay as they are.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return false;
    const QString copy = scratch.filePath(QStringLiteral("library"));
    if (!QFile::copy(path, copy)) return false;
    auto db = platform::SqliteDatabase::open(copy, platform::SqliteDatabase::OpenMode::readWrite);
    if (!db) return false;
    (*db)->setCheckpointOnClose(false);
    const auto version = (*db)->queryInt64(QStringLiteral("PRAGMA user_version"));
    if (!version || *version < 1 || *version > schemaVersion) return false;
    auto check = (*db)->prepare(QStringLiteral("PRAGMA quick_check"));
    if (!check) return false;
    const auto row = check->step();
    if (!row || !*row || check->columnText(0) != QLatin1String("ok")) return false;
    return checkOrCreateSchema(**db, schemaVersion).has_value();
}
}  // namespace

QString appStoreURL()
{
    const QString folder = Paths::appDataDir();
    (void)Paths::ensurePrivateDir(folder);
    return folder + QLatin1Char('/') + QLatin1String(ModelContainer::kStoreFileName);
}

StoreResult<std::unique_ptr<ModelContainer>> makeSharedModelContainer() { return ModelContainer::open(appStoreURL()); }

}  // namespace quilo
