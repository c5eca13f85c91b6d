#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace quilo {

class ModelContainer;

// Verifies once per launch that every model of the store can still be read,
// and keeps dated copies of a readable store in "Backups" beside it, pruned to
// the five newest. Nothing here repairs or restores the store. verifyStore
// runs on the main thread; the file's own check and the backup on any.
class StoreHealthCheck {
public:
    static constexpr int kBackupsKept = 5;
    static constexpr const char* kBackupFolder = "Backups";
    static constexpr const char* kBackupStampPattern = "yyyy-MM-dd_HHmmss";

    // Asked between rows: true ends a check early.
    using StopRequested = std::function<bool()>;

    // True when every row of every model could be read. Logs its outcome.
    static bool verifyStore(ModelContainer& container);
    // The same on a read-only connection of its own to the store file (at the
    // store's schema version), so that it can run beside the main thread.
    // None when `stopRequested` ended it (nothing is logged then).
    static std::optional<bool> verifyStoreFile(const QString& storePath, int schemaVersion,
                                               const StopRequested& stopRequested = {});

    // Copies the store at storeURL() into Backups/default_<stamp>.store, then
    // prunes. Every outcome is logged; nothing is reported.
    static void backupStore();
    // The same for a given store file and moment (the stamp is `now` in local time).
    static void backupStore(const QString& storePath, const QDateTime& now);

    // Keeps the five newest backups ("*.store" files) and removes the rest with
    // their side files. Links are neither counted nor followed.
    static void pruneBackups(const QString& backupFolder);

    // The store file, as the container places it; none when there is no data folder.
    static std::optional<QString> storeURL();

    // One backup as the listing found it.
    struct BackupEntry {
        QString name;
        std::optional<qint64> createdNs;  // none when the file system keeps no creation time
        std::optional<qint64> modifiedNs;
    };
    // Newest first: by creation time, then modification time, then name (a
    // time that is missing counts as the most distant past).
    static bool newestFirst(const BackupEntry& a, const BackupEntry& b);
};

}  // namespace quilo
