#include "desktop/model/StoreHealthCheck.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/RecordCodec.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quilo {

namespace {
struct Failure {
    QString message;
    QString debugDescription() const { return message; }
};

Failure errnoFailure(const QString& what, int err)
{
    return {what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))};
}

// Reads and decodes every row strictly, one at a time, keeping none: the
// library's lists hold it already, and a second copy of a year of dictations
// for a moment would stay with the process as freed memory it keeps. Stops
// between rows when asked (`stopped` then says so).
template <typename T>
std::optional<StoreError> readEveryRow(platform::SqliteDatabase& database, int schemaVersion,
                                       const StoreHealthCheck::StopRequested& stopRequested, bool& stopped)
{
    const TableSchema& schema = tableSchema(T::kind, schemaVersion);
    auto statement = database.prepare(schema.selectSql());
    if (!statement) return storeError(statement.error());
    while (true) {
        if (stopRequested && stopRequested()) {
            stopped = true;
            return std::nullopt;
        }
        auto hasRow = statement->step();
        if (!hasRow) return storeError(hasRow.error());
        if (!*hasRow) return std::nullopt;
        RowDecoder decoder(*statement, schema);
        (void)RecordCodec<T>::decode(decoder);
        if (auto failure = decoder.failure()) return failure;
    }
}

// Every model in schema order; the first failure ends the check. None when it was stopped.
std::optional<bool> checkEveryModel(platform::SqliteDatabase& database, int schemaVersion,
                                    const StoreHealthCheck::StopRequested& stopRequested)
{
    bool stopped = false;
    std::optional<StoreError> error;
    for (auto check : {&readEveryRow<Recording>, &readEveryRow<Note>, &readEveryRow<Rule>, &readEveryRow<Correction>,
                       &readEveryRow<Snippet>, &readEveryRow<AppSettings>}) {
        error = check(database, schemaVersion, stopRequested, stopped);
        if (error || stopped) break;
    }
    // What the check read is seldom read again: the pages it cached go.
    database.releaseCache();
    if (stopped) return std::nullopt;
    if (error) {
        log(LogCategory::app).error("StoreHealthCheck: store verification failed - {}", *error);
        return false;
    }
    log(LogCategory::app).info("StoreHealthCheck: all model types OK");
    return true;
}

const QStringList kSideFileSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};

const QLatin1String kPartialPrefix(".partial-");

// A copy under way is a ".partial-" file (with SQLite's journal beside it).
// One that a crash interrupted is never finished or counted as a backup, so
// it is removed before the next copy starts; each would otherwise keep a
// whole copy of the library. Only one program instance makes backups.
int removeUnfinishedCopies(const QString& folder)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (dir == nullptr) {
        if (dirFd >= 0) ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!QFile::decodeName(entry->d_name).startsWith(kPartialPrefix)) continue;
        struct stat info{};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Copies the store with SQLite's online backup into a private temporary file
// in the backup folder and links it into place only when complete, so a
// failed copy leaves nothing that looks like a backup.
std::expected<void, Failure> copyStore(const QString& storePath, const QString& backupPath)
{
    const QString folder = QFileInfo(backupPath).absolutePath();
    QByteArray temporary = QFile::encodeName(folder + QLatin1Char('/') + kPartialPrefix
                                             + QFileInfo(backupPath).completeBaseName() + QStringLiteral("-XXXXXX"));
    const int fd = ::mkstemp(temporary.data());  // mode 0600
    if (fd < 0)
        return std::unexpected(errnoFailure(QStringLiteral("cannot create a temporary file in %1").arg(folder), errno));
    ::close(fd);
    const QString temporaryPath = QFile::decodeName(temporary);
    const auto discard = [&] {
        for (const QString& suffix : QStringList{QString(), QStringLiteral("-journal")})
            ::unlink(QFile::encodeName(temporaryPath + suffix).constData());
    };

    auto source = platform::SqliteDatabase::open(storePath, platform::SqliteDatabase::OpenMode::readOnly);
    if (!source) {
        discard();
        return std::unexpected(Failure{source.error().message});
    }
    if (auto copied = (*source)->backupTo(temporaryPath); !copied) {
        discard();
        // Said in words the reader can act on; a size limit is no full disk.
        switch (copied.error().reason) {
        case platform::SqliteError::Reason::noSpace:
            return std::unexpected(Failure{QStringLiteral("the disk is full (%1)").arg(copied.error().message)});
        case platform::SqliteError::Reason::fileSizeLimit:
            return std::unexpected(Failure{
                QStringLiteral("the file size limit set for the program (ulimit -f) is smaller than the library (%1)")
                    .arg(copied.error().message)});
        case platform::SqliteError::Reason::readOnlyDisk:
            return std::unexpected(
                Failure{QStringLiteral("the disk is mounted for reading only (%1)").arg(copied.error().message)});
        default: return std::unexpected(Failure{copied.error().message});
        }
    }
    // link() refuses an existing name, unlike rename(): an earlier backup of the
    // same second is never replaced.
    const int linked = ::link(temporary.constData(), QFile::encodeName(backupPath).constData());
    const int linkErrno = errno;
    discard();
    if (linked != 0) {
        if (linkErrno == EEXIST)
            return std::unexpected(Failure{QStringLiteral("a backup named %1 already exists").arg(backupPath)});
        return std::unexpected(errnoFailure(QStringLiteral("cannot create %1").arg(backupPath), linkErrno));
    }
    return {};
}

qint64 toNs(const struct statx_timestamp& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

bool StoreHealthCheck::verifyStore(ModelContainer& container)
{
    ModelContext& context = container.mainContext();
    return checkEveryModel(context.database(), context.schemaVersion(), {}).value_or(false);
}

std::optional<bool> StoreHealthCheck::verifyStoreFile(const QString& storePath, int schemaVersion,
                                                      const StopRequested& stopRequested)
{
    auto database = platform::SqliteDatabase::open(storePath, platform::SqliteDatabase::OpenMode::readOnly);
    if (!database) {
        log(LogCategory::app).error("StoreHealthCheck: store verification failed - {}", storeError(database.error()));
        return false;
    }
    return checkEveryModel(**database, schemaVersion, stopRequested);
}

std::optional<QString> StoreHealthCheck::storeURL()
{
    const QString folder = Paths::appDataDir();
    if (!QDir::isAbsolutePath(folder)) return std::nullopt;
    return folder + QLatin1Char('/') + QLatin1String(ModelContainer::kStoreFileName);
}

void StoreHealthCheck::backupStore()
{
    const auto storePath = storeURL();
    if (!storePath) {
        log(LogCategory::app).error("StoreHealthCheck: cannot locate store file for backup");
        return;
    }
    backupStore(*storePath, QDateTime::currentDateTime());
}

void StoreHealthCheck::backupStore(const QString& storePath, const QDateTime& now)
{
    if (!QFileInfo(storePath).isFile()) {
        log(LogCategory::app).error("StoreHealthCheck: store file does not exist at {}", storePath);
        return;
    }
    const QString folder = QFileInfo(storePath).absolutePath() + QLatin1Char('/') + QLatin1String(kBackupFolder);
    if (auto made = Paths::ensurePrivateDir(folder); !made) {
        log(LogCategory::app).error("StoreHealthCheck: failed to create backup directory - {}", Failure{made.error()});
        return;
    }
    if (const int removed = removeUnfinishedCopies(folder); removed > 0)
        log(LogCategory::app).info("StoreHealthCheck: removed {} files of unfinished backups", pub(removed));
    // QDateTime formats with the C locale: Gregorian, ASCII digits, local time.
    const QString backupPath = folder + QStringLiteral("/default_")
        + now.toLocalTime().toString(QLatin1String(kBackupStampPattern)) + QStringLiteral(".store");
    if (auto copied = copyStore(storePath, backupPath); !copied) {
        log(LogCategory::app).error("StoreHealthCheck: backup failed - {}", copied.error());
        return;
    }
    log(LogCategory::app).info("StoreHealthCheck: backup created at {}", backupPath);
    pruneBackups(folder);
}

bool StoreHealthCheck::newestFirst(const BackupEntry& a, const BackupEntry& b)
{
    constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();
    const qint64 createdA = a.createdNs.value_or(kDistantPast), createdB = b.createdNs.value_or(kDistantPast);
    if (createdA != createdB) return createdA > createdB;
    const qint64 modifiedA = a.modifiedNs.value_or(kDistantPast), modifiedB = b.modifiedNs.value_or(kDistantPast);
    if (modifiedA != modifiedB) return modifiedA > modifiedB;
    return a.name > b.name;  // the stamps in the names sort by time
}

void StoreHealthCheck::pruneBackups(const QString& backupFolder)
{
    const QByteArray nativeFolder = QFile::encodeName(backupFolder);
    // The folder may be a link to one elsewhere; the entries in it are never followed.
    const int dirFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (dir == nullptr) {
        const int err = errno;
        if (dirFd >= 0) ::close(dirFd);
        log(LogCategory::app)
            .error("StoreHealthCheck: pruneBackups failed - {}",
                   errnoFailure(QStringLiteral("cannot list %1").arg(backupFolder), err));
        return;
    }

    QList<BackupEntry> backups;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(QLatin1String(".store")) || name == QLatin1String(".store")) continue;
        struct statx info{};
        if (::statx(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0)
            continue;
        if (!S_ISREG(info.stx_mode)) continue;  // links and folders are no backups
        BackupEntry backup{name, std::nullopt, std::nullopt};
        if (info.stx_mask & STATX_BTIME) backup.createdNs = toNs(info.stx_btime);
        if (info.stx_mask & STATX_MTIME) backup.modifiedNs = toNs(info.stx_mtime);
        backups.append(backup);
    }

    std::stable_sort(backups.begin(), backups.end(), &StoreHealthCheck::newestFirst);
    for (qsizetype i = kBackupsKept; i < backups.size(); ++i) {
        const QString& name = backups.at(i).name;
        // unlinkat never follows a link; failures (such as absent side files) are of no consequence.
        ::unlinkat(dirFd, QFile::encodeName(name).constData(), 0);
        for (const QString& suffix : kSideFileSuffixes)
            ::unlinkat(dirFd, QFile::encodeName(name + suffix).constData(), 0);
    }
    ::closedir(dir);
}

}  // namespace quilo
