#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quilo {

namespace {
QString xdgDir(const char* variable, const char* fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A folder we own, not a link, not open to others.
bool isPrivateOwnedDir(const QByteArray& path)
{
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Makes `path` (its parent must exist) or takes it when it already is our own
// folder; one we own with wider rights is narrowed to 0700. Anything else
// (another user's folder, a link, a file) is left alone and refused.
bool claimPrivateDir(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return isPrivateOwnedDir(native);
}
}  // namespace

QString Paths::appDataDir()
{
    return xdgDir("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + QLatin1String(kAppFolder);
}
QString Paths::xdgConfigHome() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
QString Paths::configDir() { return xdgConfigHome() + QLatin1Char('/') + QLatin1String(kAppFolder); }

std::expected<void, QString> Paths::ensurePrivateDir(const QString& path, QString* reason)
{
    // The message names the folder; `reason` says the same of "the folder".
    const auto fail = [&](const QString& message, const QString& why) -> std::expected<void, QString> {
        if (reason) *reason = why;
        return std::unexpected(message);
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder %1").arg(info.absolutePath()),
                    QStringLiteral("cannot be made, nor the folders above it"));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        const QString why = errnoText(errno);
        return fail(QStringLiteral("cannot create folder %1: %2").arg(path, why),
                    QStringLiteral("cannot be made: ") + why);
    }
    // Followed: users keep such folders as links to a folder on another disk,
    // and what counts is where the link leads.
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) {
        const QString why = errnoText(errno);
        struct stat link{};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return fail(QStringLiteral("%1 is a link that leads to no folder: %2").arg(path, why),
                        QStringLiteral("is a link that leads to no folder: ") + why);
        return fail(QStringLiteral("cannot inspect folder %1: %2").arg(path, why),
                    QStringLiteral("cannot be looked at: ") + why);
    }
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1 is not a folder").arg(path), QStringLiteral("is not a folder"));
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::chmod(native.constData(), 0700);
    return {};
}

bool Paths::isDanglingLink(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry{};
    struct stat followed{};
    return ::lstat(native.constData(), &entry) == 0 && S_ISLNK(entry.st_mode)
        && ::stat(native.constData(), &followed) != 0;
}

bool Paths::isOnReadOnlyDisk(const QString& path)
{
    for (QString at = QDir::cleanPath(path);; at = QFileInfo(at).absolutePath()) {
        struct statvfs disk{};
        if (::statvfs(QFile::encodeName(at).constData(), &disk) == 0) return (disk.f_flag & ST_RDONLY) != 0;
        if (QFileInfo(at).absolutePath() == at) return false;
    }
}

std::expected<QString, QString> Paths::privateTempDir()
{
    static std::mutex mutex;
    static QString cached;
    std::lock_guard lock(mutex);
    if (!cached.isEmpty() && isPrivateOwnedDir(QFile::encodeName(cached))) return cached;
    auto resolved = resolvePrivateTempDir();
    if (resolved) cached = *resolved;
    return resolved;
}

std::expected<QString, QString> Paths::resolvePrivateTempDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString candidate = QDir::cleanPath(runtime) + QStringLiteral("/quilo");
        const QByteArray native = QFile::encodeName(candidate);
        if ((::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) && isPrivateOwnedDir(native)) return candidate;
    }
    // No usable runtime folder: one fixed name per user under the temp root, so
    // the next launch finds what a crashed one left (a mute note, a recording).
    const QString shared = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/quilo-") + QString::number(::getuid());
    if (claimPrivateDir(shared)) return shared;
    // Someone else holds that name: a folder below the user's own cache instead.
    const QString own =
        xdgDir("XDG_CACHE_HOME", ".cache") + QLatin1Char('/') + QLatin1String(kAppFolder) + QStringLiteral("/run");
    if (QDir().mkpath(QFileInfo(own).absolutePath()) && claimPrivateDir(own)) return own;
    return std::unexpected(
        QStringLiteral("no private folder for temporary files: %1 and %2 are not usable").arg(shared, own));
}

}  // namespace quilo
