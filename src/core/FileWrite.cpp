#include "core/FileWrite.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace quilo {

namespace {
// The error Qt's words name: it passes the words on, not the number.
int errorOfWords(const QString& words)
{
    for (int error : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EISDIR, ENOTDIR, ENOENT, EIO})
        if (words.contains(QString::fromLocal8Bit(std::strerror(error)))) return error;
    return 0;
}

FileWriteError failure(const QString& words) { return {errorOfWords(words), words}; }
}  // namespace

std::expected<void, FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(failure(file.errorString()));
    if (ownerOnly) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The file's buffer takes the bytes whatever the disk does: a write cut
    // short shows at the flush, or only in the size of what reached the disk,
    // and a commit after it would put an empty or cut file in place.
    errno = 0;
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    const int error = errno;
    if (written != bytes.size() || !flushed || file.size() != bytes.size()) {
        const qint64 kept = std::max<qint64>(file.size(), 0);
        file.cancelWriting();
        const int code = error != 0 ? error : errorOfWords(file.errorString());
        QString words = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : file.errorString();
        if (words.isEmpty()) words = QStringLiteral("only %1 of %2 bytes could be written").arg(kept).arg(bytes.size());
        return std::unexpected(FileWriteError{code, words});
    }
    if (!file.commit()) return std::unexpected(failure(file.errorString()));
    return {};
}

}  // namespace quilo
