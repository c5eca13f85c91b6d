/*
 * Lists, recognises and deletes temporary recordings with direct system calls. The sweep of a
 * folder drops entries by name and type, then hands each remaining path to
 * deleteManagedRecordingFile, which checks the name again before it unlinks. File access goes
 * through a RecordingFileManager, whose failures come back as values and end here as a log line
 * with false or 0.
 */
#include "desktop/pipeline/TemporaryRecordings.h"

#include "core/Log.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilo {

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

RecordingFileManager& RecordingFileManager::defaultManager()
{
    static RecordingFileManager manager;
    return manager;
}

bool RecordingFileManager::fileExists(const QString& path) const
{
    struct stat st{};
    // lstat looks at a link itself, so a link whose target is missing still counts as present.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

std::expected<void, FileOperationError> RecordingFileManager::removeItem(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return std::unexpected(FileOperationError{errnoText(errno)});
    return {};
}

std::expected<std::vector<RecordingFileManager::Entry>, FileOperationError> RecordingFileManager::contentsOfDirectory(
    const QString& directory) const
{
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return std::unexpected(FileOperationError{QStringLiteral("%1: %2").arg(directory, errnoText(errno))});
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        // close may overwrite errno, so it is kept first. After a failed fdopendir the descriptor
        // is still ours to close; after a successful one closedir closes it.
        const int err = errno;
        ::close(dirFd);
        return std::unexpected(FileOperationError{QStringLiteral("%1: %2").arg(directory, errnoText(err))});
    }
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.') continue;  // hidden, "." and ".." included
        Entry entry{QFile::decodeName(item->d_name), std::nullopt};
        struct stat st{};
        // Looked up relative to the open folder rather than by a rebuilt path. When fstatat fails
        // the entry is still listed, with its type left empty.
        if (::fstatat(dirFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.isRegularFile = S_ISREG(st.st_mode);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool isManagedRecordingName(const QString& fileName)
{
    if (!fileName.startsWith(QLatin1String(kManagedRecordingPrefix))) return false;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "quilo_recording_a.M4A" passes because the extension is compared in lower case;
    // "quilo_recording_a" has no dot and fails.
    return dot >= 0 && fileName.mid(dot + 1).toLower() == QLatin1String(kManagedRecordingExtension);
}

bool deleteManagedRecordingFile(const QString& path, RecordingFileManager& fileManager)
{
    const QString name = lastPathComponent(path);
    if (!isManagedRecordingName(name)) {
        log(LogCategory::recording).error("Temporary recording cleanup rejected unmanaged path: {}", pub(path));
        return false;
    }
    // A file that is already gone counts as success, so discarding one that something else removed
    // does not fail.
    if (!fileManager.fileExists(path)) return true;
    if (auto removed = fileManager.removeItem(path); !removed) {
        log(LogCategory::recording).error("Temporary recording deletion failed for {}: {}", pub(path), removed.error());
        return false;
    }
    log(LogCategory::recording).debug("Temporary recording deleted: {}", pub(name));
    return true;
}

long removeAbandonedRecordings(const QString& directory, RecordingFileManager& fileManager)
{
    auto entries = fileManager.contentsOfDirectory(directory);
    if (!entries) {
        log(LogCategory::recording)
            .error("Could not inspect temporary directory for abandoned recordings: {}", entries.error());
        return 0;
    }
    long count = 0;
    for (const auto& entry : *entries) {
        if (!isManagedRecordingName(entry.name)) continue;
        // An unknown type is treated as not regular, so in doubt the entry stays.
        if (!entry.isRegularFile.value_or(false)) continue;
        if (deleteManagedRecordingFile(directory + QLatin1Char('/') + entry.name, fileManager)) ++count;
    }
    if (count > 0) log(LogCategory::recording).notice("Removed {} abandoned temporary recording(s)", pub(count));
    return count;
}

}  // namespace quilo
