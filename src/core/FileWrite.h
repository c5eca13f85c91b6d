#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

namespace quilo {

// Why a file could not be written: the system's error number (0 when it is
// not known) and the words that say it, without the path.
struct FileWriteError {
    int code = 0;
    QString words;
};

// Writes `bytes` as the whole of the file at `path`, which takes the new
// text only once every byte of it is on the disk: a write or a flush that
// fails or falls short (a full disk, a file size limit) leaves the file as it
// was, and is said. With `ownerOnly` the file is readable by its owner alone.
std::expected<void, FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes,
                                                   bool ownerOnly = false);

}  // namespace quilo
