/*
 * Checks which files the recording cleanup may delete, on real files in a temporary folder.
 * Deletion has three entrances: by path, by a sweep over a folder, and by a lease tied to a scope.
 * The file operations go through a RecordingFileManager, which the tests replace with a counting
 * one to make removals fail on demand. What is left on disk, the return value and the captured log
 * are compared, since refusals and failures have to be visible in all of them.
 */
#include "core/Log.h"
#include "desktop/pipeline/TemporaryRecordingLease.h"
#include "desktop/pipeline/TemporaryRecordings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Returns void because ASSERT_TRUE can only be used in such a function. The file is closed when it
// goes out of scope, so callers find it written.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Counts removals and can refuse them, as a busy or read-only file system would.
class CountingFileManager : public RecordingFileManager {
public:
    // Attempts, including refused ones, which lets a test tell a retry from a single try.
    int removals = 0;
    // How many of the next attempts fail; after that the real removal runs. With 1, the first call
    // fails and the second deletes.
    int refusalsLeft = 0;

    // A refusal returns before the base class is called, so the file is certain to be still there.
    std::expected<void, FileOperationError> removeItem(const QString& path) override
    {
        ++removals;
        if (refusalsLeft > 0) {
            --refusalsLeft;
            return std::unexpected(FileOperationError{QStringLiteral("Operation not permitted")});
        }
        return RecordingFileManager::removeItem(path);
    }
};

class TemporaryRecordingsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
    LogCapture logs;
};

}  // namespace

TEST(ManagedRecordingName, PrefixAndExtensionDecide)
{
    struct Case {
        const char* name;
        bool managed;
    };
    // The prefix must match in case, so "Quilo_" is refused, while the extension may be in either
    // case. The text between them is not checked: "abc" passes as well as a UUID.
    const Case cases[] = {
        {"quilo_recording_0f8e2a1c-1111-2222-3333-444455556666.m4a", true},
        {"quilo_recording_abc.M4A", true},
        {"quilo_recording_abc.wav", false},
        {"quilo_recording_abc", false},
        {"Quilo_recording_abc.m4a", false},
        {"recording_abc.m4a", false},
        {"quilo_warmup.m4a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isManagedRecordingName(QString::fromUtf8(c.name)), c.managed) << c.name;
}

TEST_F(TemporaryRecordingsTest, ManagedDeletionRefusesOtherNamesAndKeepsTheFile)
{
    // One name fails on the prefix, the other has the right prefix and fails on the extension.
    for (const char* name : {"notes.m4a", "quilo_recording_x.wav"}) {
        logs.clear();
        touch(path(QString::fromUtf8(name)));
        EXPECT_FALSE(deleteManagedRecordingFile(path(QString::fromUtf8(name)), RecordingFileManager::defaultManager()));
        EXPECT_TRUE(QFile::exists(path(QString::fromUtf8(name))));
        // A refusal leaves one record and no second one about a failed or finished deletion.
        ASSERT_EQ(logs.records().size(), 1);
        EXPECT_EQ(logs.records()[0].level, LogLevel::error);
        EXPECT_EQ(
            logs.records()[0].message,
            QStringLiteral("Temporary recording cleanup rejected unmanaged path: ") + path(QString::fromUtf8(name)));
    }
}

TEST_F(TemporaryRecordingsTest, ManagedDeletionRemovesAndToleratesMissingFiles)
{
    const QString upper = path(QStringLiteral("quilo_recording_a.M4A"));
    touch(upper);
    EXPECT_TRUE(deleteManagedRecordingFile(upper, RecordingFileManager::defaultManager()));
    EXPECT_FALSE(QFile::exists(upper));
    EXPECT_TRUE(logs.contains(QStringLiteral("Temporary recording deleted: quilo_recording_a.M4A")));

    logs.clear();
    // A file that is already gone counts as success and logs nothing, so callers need not check
    // for it first.
    EXPECT_TRUE(deleteManagedRecordingFile(path(QStringLiteral("quilo_recording_gone.m4a")),
                                           RecordingFileManager::defaultManager()));
    EXPECT_TRUE(logs.records().isEmpty());
}

TEST_F(TemporaryRecordingsTest, ManagedDeletionRemovesALinkNeverItsTarget)
{
    // The target lies in a separate folder, as a file of the user's would.
    QTemporaryDir outside;
    const QString target = QDir(outside.path()).filePath(QStringLiteral("precious.m4a"));
    touch(target);
    const QString link = path(QStringLiteral("quilo_recording_link.m4a"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(deleteManagedRecordingFile(link, RecordingFileManager::defaultManager()));
    // Asks about the link itself. QFile::exists follows links, so it would also say false for a
    // link left dangling by the loss of its target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(TemporaryRecordingsTest, FailedDeletionIsLoggedAndReported)
{
    CountingFileManager manager;
    // One refusal is enough, as a direct deletion tries once; the file is still there afterwards.
    manager.refusalsLeft = 1;
    const QString file = path(QStringLiteral("quilo_recording_busy.m4a"));
    touch(file);
    EXPECT_FALSE(deleteManagedRecordingFile(file, manager));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(logs.contains(QStringLiteral("Temporary recording deletion failed for ") + file));
}

TEST_F(TemporaryRecordingsTest, SweepRemovesOnlyManagedRegularFiles)
{
    QTemporaryDir outside;
    // The target has a managed name on purpose, so the link cannot be spared merely because of
    // what it points to.
    const QString target = QDir(outside.path()).filePath(QStringLiteral("quilo_recording_target.m4a"));
    touch(target);
    touch(path(QStringLiteral("quilo_recording_1.m4a")));
    touch(path(QStringLiteral("quilo_recording_2.M4A")));
    touch(path(QStringLiteral(".quilo_recording_hidden.m4a")));
    touch(path(QStringLiteral("quilo_warmup.m4a")));
    touch(path(QStringLiteral("quilo_recording_3.wav")));
    touch(path(QStringLiteral("other.txt")));
    // A folder whose name passes the name check, to show that the sweep also looks at the kind of
    // entry.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("quilo_recording_dir.m4a")));
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("quilo_recording_link.m4a"))));

    // Two of the entries qualify: quilo_recording_1.m4a and quilo_recording_2.M4A. The others fail
    // on the name or are not regular files.
    EXPECT_EQ(removeAbandonedRecordings(dir.path(), RecordingFileManager::defaultManager()), 2);

    // Hidden is needed to list the dot file, and System to list a link even if its target were
    // gone. Without them a wrong deletion could not be told from an entry that was just not
    // listed.
    const QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left,
              (QStringList{QStringLiteral(".quilo_recording_hidden.m4a"), QStringLiteral("other.txt"),
                           QStringLiteral("quilo_recording_3.wav"), QStringLiteral("quilo_recording_dir.m4a"),
                           QStringLiteral("quilo_recording_link.m4a"), QStringLiteral("quilo_warmup.m4a")}));
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(logs.contains(QStringLiteral("Removed 2 abandoned temporary recording(s)")));
}

TEST_F(TemporaryRecordingsTest, SweepOfAMissingFolderReportsZero)
{
    // Zero can mean two things, and the log separates them: a folder that cannot be read is
    // mentioned, an empty one is not.
    EXPECT_EQ(removeAbandonedRecordings(path(QStringLiteral("absent")), RecordingFileManager::defaultManager()), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("Could not inspect temporary directory for abandoned recordings")));
    logs.clear();
    EXPECT_EQ(removeAbandonedRecordings(dir.path(), RecordingFileManager::defaultManager()), 0);
    EXPECT_TRUE(logs.records().isEmpty());
}

TEST_F(TemporaryRecordingsTest, LeaseDeletesOnceAndRetriesAfterAFailure)
{
    CountingFileManager manager;
    const QString first = path(QStringLiteral("quilo_recording_first.m4a"));
    touch(first);
    {
        // The lease refers to the manager's counters through its calls, so the manager is declared
        // outside the scope and outlives it.
        TemporaryRecordingLease lease(first, manager);
        lease.discard();
        EXPECT_TRUE(lease.isDiscarded());
        // After a successful discard neither this call nor the destructor may try again, hence one
        // removal in total.
        lease.discard();
    }
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(manager.removals, 1);

    const QString second = path(QStringLiteral("quilo_recording_second.m4a"));
    touch(second);
    manager.removals = 0;
    manager.refusalsLeft = 1;
    {
        TemporaryRecordingLease lease(second, manager);
        // The refused attempt is the first removal. The lease stays undiscarded, so its destructor
        // makes the second one, which succeeds.
        lease.discard();
        EXPECT_FALSE(lease.isDiscarded());
        EXPECT_TRUE(QFile::exists(second));
    }
    EXPECT_EQ(manager.removals, 2);
    EXPECT_FALSE(QFile::exists(second));
}

TEST_F(TemporaryRecordingsTest, LeaseReleaseAloneDeletes)
{
    const QString file = path(QStringLiteral("quilo_recording_released.m4a"));
    touch(file);
    {
        // No discard() and no manager given: leaving the scope alone has to delete the file.
        TemporaryRecordingLease lease(file);
    }
    EXPECT_FALSE(QFile::exists(file));
}
