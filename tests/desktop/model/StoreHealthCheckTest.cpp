/*
 * These tests run the store's health check against a real store in the fixture's directory:
 * verifying that its rows can be read, copying it to a Backups folder, and pruning old copies.
 * Failures are reported through the log, so the tests compare captured messages as well as the
 * folder's contents. Making a backup also clears partial copies left earlier and prunes old
 * backups once the new one exists, which is why several tests count files after a single
 * backupStore call.
 */
#include "core/Log.h"
#include "desktop/model/Correction.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/StoreHealthCheck.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
// Local time, because the expected file name carries these same digits, 2026-01-02_030405,
// whatever time zone the test runs in.
const QDateTime kNow(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime);

class StoreHealthCheckTest : public quilo::test::StoreFixture {
protected:
    QString backups() const { return dirPath() + QStringLiteral("/Backups"); }
    // Hidden and system entries are included so that dot-files, such as a partial copy, cannot go
    // unnoticed. Sorting by name lets the tests compare whole lists.
    QStringList backupFolderEntries() const
    {
        return QDir(backups()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }
    QStringList appMessages() const { return logs.messages(LogCategory::app); }
    LogCapture logs;
};

// Creates a one-byte file with the given modification time. The creation time cannot be chosen
// here and stays that of the call, so tests that depend on age must create their files oldest
// first. A failed ASSERT leaves only this helper, not the test that called it.
void touch(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}
}  // namespace

TEST_F(StoreHealthCheckTest, VerifyPassesOnAReadableStoreAndFailsOnOneDamagedModel)
{
    EXPECT_TRUE(StoreHealthCheck::verifyStore(*container));
    EXPECT_EQ(appMessages(), QStringList{QStringLiteral("StoreHealthCheck: all model types OK")});

    Snippet snippet = Snippet::make(QStringLiteral("sig"), QStringLiteral("Best regards"));
    Correction correction = Correction::make(QStringLiteral("Fix"), QStringLiteral("Fix it"));
    context().insert(snippet);
    context().insert(correction);
    ASSERT_TRUE(context().save().has_value());
    // Raw SQL gets past the model layer, which has no way here to write a date that cannot be
    // parsed. The correction row stays intact, so the failure shows that one bad model type is
    // enough.
    rawExecute(QStringLiteral("UPDATE snippet SET created_at = 'last tuesday'"));
    logs.clear();
    EXPECT_FALSE(StoreHealthCheck::verifyStore(*container));
    // Exactly one message means that the failure replaces the "all model types OK" line instead of
    // being logged beside it.
    ASSERT_EQ(appMessages().size(), 1);
    EXPECT_TRUE(
        appMessages().first().startsWith(QStringLiteral("StoreHealthCheck: store verification failed - snippet row")))
        << appMessages().first().toStdString();
}

TEST_F(StoreHealthCheckTest, BackupIsAPrivateSelfContainedCopyUnderTheStampedName)
{
    Correction correction = Correction::make(QStringLiteral("Fix"), QStringLiteral("Fix it"));
    context().insert(correction);
    ASSERT_TRUE(context().save().has_value());  // still in the write-ahead log

    StoreHealthCheck::backupStore(storePath(), kNow);
    const QString backup = backups() + QStringLiteral("/default_2026-01-02_030405.store");
    // A single entry proves that no journal, write-ahead log or partial file stays beside the
    // backup.
    EXPECT_EQ(backupFolderEntries(), QStringList{QStringLiteral("default_2026-01-02_030405.store")});
    EXPECT_EQ(appMessages(), QStringList{QStringLiteral("StoreHealthCheck: backup created at ") + backup});
    // In Qt's permission flags the mask 0x0077 covers the group and other bits, so a zero result
    // means that only the owner has access. The folder is held to the same rule.
    EXPECT_EQ(QFile::permissions(backup) & 0x0077, 0);
    EXPECT_EQ(QFileInfo(backups()).permissions() & 0x0077, 0);

    // Opening the copy and finding the correction proves that rows still in the write-ahead log
    // were carried over, since the backup is the only file in its folder.
    auto copy = ModelContainer::open(backup);
    ASSERT_TRUE(copy.has_value()) << copy.error().message.toStdString();
    EXPECT_EQ((*copy)->mainContext().fetch<Correction>().value(), QList<Correction>{correction});
}

TEST_F(StoreHealthCheckTest, CopiesLeftByAnInterruptedBackupAreRemovedBeforeTheNext)
{
    ASSERT_TRUE(QDir().mkpath(backups()));
    // What a crash in the middle of a copy leaves: the partial file and its journal.
    const QStringList leftovers{QStringLiteral(".partial-default_2026-01-01_120000-Ab12Cd"),
                                QStringLiteral(".partial-default_2026-01-01_120000-Ab12Cd-journal"),
                                QStringLiteral(".partial-default_2025-12-31_090000-zz99ZZ")};
    // The leftovers get the current time, so they must be recognised by their name prefix and not
    // by their age.
    for (const QString& name : leftovers) touch(backups() + QLatin1Char('/') + name, QDateTime::currentDateTimeUtc());
    // The hidden note lacks the .partial- prefix and the .partial-folder below is a directory, so
    // both must survive: a leading dot alone, or the prefix on a directory, is not reason enough
    // to delete.
    touch(backups() + QStringLiteral("/.hidden-note"), QDateTime::currentDateTimeUtc());
    touch(dirPath() + QStringLiteral("/precious.txt"), QDateTime::currentDateTimeUtc());
    // The link carries the prefix and must go, while the file it points to, outside the backup
    // folder, must stay.
    ASSERT_TRUE(QFile::link(dirPath() + QStringLiteral("/precious.txt"), backups() + QStringLiteral("/.partial-link")));
    ASSERT_TRUE(QDir().mkpath(backups() + QStringLiteral("/.partial-folder")));

    StoreHealthCheck::backupStore(storePath(), kNow);
    EXPECT_EQ(backupFolderEntries(),
              (QStringList{".hidden-note", ".partial-folder", "default_2026-01-02_030405.store"}));
    EXPECT_TRUE(QFile::exists(dirPath() + QStringLiteral("/precious.txt"))) << "a link is removed, never followed";
    EXPECT_EQ(appMessages().last(),
              QStringLiteral("StoreHealthCheck: backup created at ") + backups()
                  + QStringLiteral("/default_2026-01-02_030405.store"));
}

TEST_F(StoreHealthCheckTest, SecondBackupInTheSameSecondFailsAndPrunesNothing)
{
    ASSERT_TRUE(QDir().mkpath(backups()));
    // Six old backups plus the new one make seven, and pruning down to five removes two.
    for (int month = 1; month <= 6; ++month)
        touch(backups() + QStringLiteral("/default_2025-0%1-01_000000.store").arg(month),
              QDateTime(QDate(2025, month, 1), QTime(0, 0), Qt::UTC));
    StoreHealthCheck::backupStore(storePath(), kNow);
    EXPECT_EQ(backupFolderEntries().size(), 5);
    const QStringList afterFirst = backupFolderEntries();

    logs.clear();
    // This sixth file would be one too many if pruning ran again, so a final count of six shows
    // that a failed backup skips pruning.
    touch(backups() + QStringLiteral("/default_2020-01-01_000000.store"),
          QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    // The same kNow gives the same file name, which the first backup already holds. The second
    // attempt must fail instead of overwriting it.
    StoreHealthCheck::backupStore(storePath(), kNow);
    ASSERT_EQ(appMessages().size(), 1);
    EXPECT_TRUE(appMessages().first().startsWith(QStringLiteral("StoreHealthCheck: backup failed - ")))
        << appMessages().first().toStdString();
    EXPECT_EQ(backupFolderEntries().size(), 6) << "nothing pruned, no partial copy left";
}

TEST_F(StoreHealthCheckTest, MissingStoreOrUnmakeableFolderIsLoggedOnly)
{
    StoreHealthCheck::backupStore(dirPath() + QStringLiteral("/absent.sqlite"), kNow);
    ASSERT_EQ(appMessages().size(), 1);
    EXPECT_EQ(appMessages().first(),
              QStringLiteral("StoreHealthCheck: store file does not exist at ") + dirPath()
                  + QStringLiteral("/absent.sqlite"));

    logs.clear();
    touch(backups(), QDateTime::currentDateTimeUtc());  // a file where the folder belongs
    StoreHealthCheck::backupStore(storePath(), kNow);
    ASSERT_EQ(appMessages().size(), 1);
    EXPECT_TRUE(
        appMessages().first().startsWith(QStringLiteral("StoreHealthCheck: failed to create backup directory - ")));

    logs.clear();
    // Called directly on a folder that does not exist, pruning logs one failure and returns.
    StoreHealthCheck::pruneBackups(dirPath() + QStringLiteral("/nowhere"));
    ASSERT_EQ(appMessages().size(), 1);
    EXPECT_TRUE(appMessages().first().startsWith(QStringLiteral("StoreHealthCheck: pruneBackups failed - ")));
}

TEST_F(StoreHealthCheckTest, PruningKeepsTheFiveNewestBackupsAndIgnoresEverythingElse)
{
    ASSERT_TRUE(QDir().mkpath(backups()));
    // Made oldest first, so creation and modification times agree.
    for (int month = 1; month <= 7; ++month) {
        const QString name =
            backups() + QStringLiteral("/default_2025-%1-01_120000.store").arg(month, 2, 10, QLatin1Char('0'));
        touch(name, QDateTime(QDate(2025, month, 1), QTime(12, 0), Qt::UTC));
        // Seven backups with a limit of five means that January and February go. Only these two
        // get -wal and -shm companions, so the final list also shows that companions are deleted
        // along with their backup.
        if (month <= 2) {
            touch(name + QStringLiteral("-wal"), QDateTime(QDate(2025, month, 1), QTime(12, 0), Qt::UTC));
            touch(name + QStringLiteral("-shm"), QDateTime(QDate(2025, month, 1), QTime(12, 0), Qt::UTC));
        }
    }
    // The decoys are older than every backup by modification time, so they would be early
    // candidates for removal if pruning counted them.
    const QDateTime ancient(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    touch(backups() + QStringLiteral("/notes.STORE"), ancient);
    touch(backups() + QStringLiteral("/default.store.bak"), ancient);
    touch(backups() + QStringLiteral("/orphan.store-wal"), ancient);
    touch(dirPath() + QStringLiteral("/precious.txt"), ancient);
    // The link and the folder have the right suffix but are not regular files. They must be
    // neither deleted nor counted among the five.
    ASSERT_TRUE(QFile::link(dirPath() + QStringLiteral("/precious.txt"), backups() + QStringLiteral("/link.store")));
    ASSERT_TRUE(QDir().mkpath(backups() + QStringLiteral("/folder.store")));

    StoreHealthCheck::pruneBackups(backups());
    // March to July remain, plus every decoy. notes.STORE survives because the suffix is matched
    // with its case, and orphan.store-wal because no pruned backup owns it.
    EXPECT_EQ(backupFolderEntries(),
              (QStringList{"default.store.bak", "default_2025-03-01_120000.store", "default_2025-04-01_120000.store",
                           "default_2025-05-01_120000.store", "default_2025-06-01_120000.store",
                           "default_2025-07-01_120000.store", "folder.store", "link.store", "notes.STORE",
                           "orphan.store-wal"}));
    EXPECT_TRUE(QFile::exists(dirPath() + QStringLiteral("/precious.txt")));
    // Successful pruning is silent.
    EXPECT_TRUE(appMessages().isEmpty());
}

TEST(StoreHealthCheckOrder, NewestFirstByCreationThenModificationThenName)
{
    using Entry = StoreHealthCheck::BackupEntry;
    struct Case {
        const char* name;
        Entry a, b;
        bool aFirst;
    };
    // The numbers are creation time, then modification time. In the first row creation 20 beats 10
    // although modification 1 is older than 9, so modification counts only when creation is equal
    // or missing on both sides. The name breaks the last tie, which keeps the order fixed for
    // files with identical times.
    const Case cases[] = {
        {"later creation first", {"a", 20, 1}, {"b", 10, 9}, true},
        {"earlier creation later", {"a", 10, 9}, {"b", 20, 1}, false},
        {"missing creation is the distant past", {"a", std::nullopt, 9}, {"b", 1, 1}, false},
        {"equal creation: modification decides", {"a", 10, 5}, {"b", 10, 3}, true},
        {"no times at all: modification decides", {"a", std::nullopt, 5}, {"b", std::nullopt, 7}, false},
        {"all equal: the later name", {"default_2025-01-02", 10, 5}, {"default_2025-01-01", 10, 5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreHealthCheck::newestFirst(c.a, c.b), c.aFirst) << c.name;
        // An entry must never come before itself: standard sorting algorithms require a strict
        // ordering, and a comparator that returns true for equal items breaks that contract.
        EXPECT_FALSE(StoreHealthCheck::newestFirst(c.a, c.a)) << c.name;
    }
}
