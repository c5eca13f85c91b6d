#pragma once

#include <QString>
#include <expected>
#include <optional>
#include <vector>

namespace quilo {

// A temporary recording is "quilo_recording_<uuid>.m4a" in the private
// temporary folder; only files named so are ever deleted by the program.
inline constexpr const char* kManagedRecordingPrefix = "quilo_recording_";
inline constexpr const char* kManagedRecordingExtension = "m4a";

struct FileOperationError {
    QString message;
    QString debugDescription() const { return QStringLiteral("FileOperationError(%1)").arg(message); }
};

// The file operations that temporary recordings need. None of them follows a
// symbolic link: a link named like a recording is removed as a link, never
// through it. Tests subclass it to make operations fail.
class RecordingFileManager {
public:
    struct Entry {
        QString name;
        std::optional<bool> isRegularFile;  // none when it could not be read
    };

    static RecordingFileManager& defaultManager();
    virtual ~RecordingFileManager() = default;

    // Whether anything (a link included) is at `path`.
    virtual bool fileExists(const QString& path) const;
    virtual std::expected<void, FileOperationError> removeItem(const QString& path);
    // The immediate contents of `directory`, hidden entries left out.
    virtual std::expected<std::vector<Entry>, FileOperationError> contentsOfDirectory(const QString& directory) const;
};

bool isManagedRecordingName(const QString& fileName);

// Deletes the file at `path` when it is a managed recording; whether it is
// gone now. Refuses (false, logged) any other name.
bool deleteManagedRecordingFile(const QString& path, RecordingFileManager& fileManager);

// Deletes every managed recording directly inside `directory` (regular files
// only); how many were deleted.
long removeAbandonedRecordings(const QString& directory, RecordingFileManager& fileManager);

}  // namespace quilo
