#pragma once

#include <QString>
#include <expected>
#include <functional>

namespace quilo {

// A folder chosen at the moment it is needed (tests point these elsewhere).
using DirectoryProvider = std::function<std::expected<QString, QString>()>;

// Where the program keeps its files. Folders holding user data are 0700.
class Paths {
public:
    static constexpr const char* kAppFolder = "QuiloDesktop";

    // $XDG_DATA_HOME/QuiloDesktop (the store, Backups, WhisperModels).
    static QString appDataDir();
    // $XDG_CONFIG_HOME/QuiloDesktop (preferences.json).
    static QString configDir();
    // $XDG_CONFIG_HOME (for autostart entries).
    static QString xdgConfigHome();

    // The private folder for temporary recordings and the mute note:
    // $XDG_RUNTIME_DIR/quilo when that folder is ours and private, else one
    // stable folder of this user's, the same at every launch so that a crashed
    // run's files are found: $TMPDIR/quilo-<uid>, or, when that name is taken
    // by anything that is not our own private folder, $XDG_CACHE_HOME/QuiloDesktop/run.
    // Never the shared /tmp itself. Decided once per process.
    static std::expected<QString, QString> privateTempDir();
    // The same choice made afresh from the environment (not remembered).
    static std::expected<QString, QString> resolvePrivateTempDir();

    // Creates `path` and its parents; the last component gets mode 0700 (and is
    // narrowed to 0700 when it already exists and is ours). A link to a folder
    // is a folder, anywhere on the path; only what is no folder once followed
    // is refused. The error names the folder; `reason`, when given, gets the
    // same without the path, said of the folder ("is not a folder").
    static std::expected<void, QString> ensurePrivateDir(const QString& path, QString* reason = nullptr);

    // A link whose target is gone (a disk not connected, a folder removed).
    static bool isDanglingLink(const QString& path);
    // Whether `path`, or the nearest folder above it that exists, is on a
    // file system mounted for reading only.
    static bool isOnReadOnlyDisk(const QString& path);
};

}  // namespace quilo
