#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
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
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

QString Paths::appDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + QLatin1String(kAppFolder); }
QString Paths::xdgConfigHome() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
QString Paths::configDir() { return xdgConfigHome() + QLatin1Char('/') + QLatin1String(kAppFolder); }

std::expected<void, QString> Paths::ensurePrivateDir(const QString& path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return std::unexpected(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::unexpected(QStringLiteral("cannot create folder %1: %2").arg(path, errnoText(errno)));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return std::unexpected(QStringLiteral("cannot inspect folder %1: %2").arg(path, errnoText(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(QStringLiteral("%1 is not a folder").arg(path));
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::chmod(native.constData(), 0700);
    return {};
}

std::expected<QString, QString> Paths::privateTempDir()
{
    static std::mutex mutex;
    static QString cached;
    std::lock_guard lock(mutex);
    if (!cached.isEmpty() && isPrivateOwnedDir(QFile::encodeName(cached))) return cached;

    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString candidate = QDir::cleanPath(runtime) + QStringLiteral("/quilo");
        const QByteArray native = QFile::encodeName(candidate);
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
            if (isPrivateOwnedDir(native)) {
                cached = candidate;
                return cached;
            }
        }
    }
    // No usable runtime folder: a private folder of our own under the temp root.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quilo-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(QStringLiteral("cannot create a private temporary folder: %1").arg(errnoText(errno)));
    cached = QFile::decodeName(pattern);
    return cached;
}

}  // namespace quilo
