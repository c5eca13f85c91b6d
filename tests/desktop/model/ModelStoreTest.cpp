/*
 * Exercises the library store on real files in temporary folders: opening it, refusing it, saving
 * and fetching, losing its file while it is open, and keeping a live query current. Changes queue
 * in a ModelContext through insert, update and remove, reach SQLite together in save(), and are
 * read back with fetch(). To judge the file apart from the context, tests go round it with a
 * second connection, raw SQL, byte comparisons or the sqlite3 tool. Where closing matters, the
 * container is destroyed before the check, because closing can fold the write-ahead log into the
 * file.
 */
#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsFields.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/StoreFailure.h"
#include "desktop/model/StoreHealthCheck.h"
#include "desktop/text/Strings.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::StoreFixture;

namespace {
// Gives empty bytes for a file that cannot be opened as well as for an empty one. A test that must
// tell the two apart asks QFile::exists too.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lists tables in the order of their rows in the schema table, so a comparison with a fixed list
// also checks the order they were created in. A store that cannot be opened or queried gives an
// empty list, and a failed step ends the list early; either shows up as a mismatch in the caller.
QStringList tableNames(const QString& path)
{
    auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readOnly);
    if (!db) return {};
    auto statement =
        (*db)->prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"));
    QStringList names;
    while (statement && statement->step().value_or(false)) names << statement->columnText(0);
    return names;
}
}  // namespace

TEST(ModelContainer, FreshStoreHasSixEmptyTablesAndReopeningChangesNothing)
{
    quilo::test::ScopedXdgHome home;
    QString path;
    {
        auto container = makeSharedModelContainer();
        ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
        path = (*container)->storePath();
        // The path comes from the data folder that ScopedXdgHome set up, so the test does not
        // touch the library of whoever runs it.
        EXPECT_EQ(path, home.dataHome() + QStringLiteral("/QuiloDesktop/QuiloDesktop.sqlite"));
        ModelContext& context = (*container)->mainContext();
        EXPECT_TRUE(context.fetch<Recording>()->isEmpty());
        EXPECT_TRUE(context.fetch<Note>()->isEmpty());
        EXPECT_TRUE(context.fetch<Rule>()->isEmpty());
        EXPECT_TRUE(context.fetch<Correction>()->isEmpty());
        EXPECT_TRUE(context.fetch<Snippet>()->isEmpty());
        EXPECT_TRUE(context.fetch<AppSettings>()->isEmpty());
        // The side files of the open store are as private as the store.
        ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")) && QFile::exists(path + QStringLiteral("-shm")));
        // In Qt's permission flags the last two hex digits belong to the group and to everyone
        // else. A file of mode 0600 gives 0x6600, and 0x6600 & 0x0077 is 0; were the group able to
        // read it, 0x0040 would be left.
        EXPECT_EQ(QFile::permissions(path + QStringLiteral("-wal")) & 0x0077, 0);
        EXPECT_EQ(QFile::permissions(path + QStringLiteral("-shm")) & 0x0077, 0);
    }
    // The container has been closed by now, so this reads what stays on disk and not what an open
    // connection holds.
    EXPECT_EQ(tableNames(path), (QStringList{"recording", "note", "rule", "correction", "snippet", "app_settings"}));
    auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readOnly);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ((*db)->queryInt64(QStringLiteral("PRAGMA user_version")).value_or(-1), kStoreSchemaVersion);
    // Write-ahead-log mode is stored in the database file, so a separate connection that did not
    // ask for it still reports it.
    auto mode = (*db)->prepare(QStringLiteral("PRAGMA journal_mode"));
    ASSERT_TRUE(mode.has_value() && mode->step().value_or(false));
    EXPECT_EQ(mode->columnText(0), QStringLiteral("wal"));
    db->reset();

    EXPECT_EQ(QFile::permissions(path) & 0x0077, 0);
    // The folder is checked as well: with a folder open to others, the names in it could be listed
    // even though the files are private.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0077, 0);

    // Taken with the store closed and compared after a second open and close. A schema step run
    // again, or a default settings row written at start, would change these bytes.
    const QByteArray before = fileBytes(path);
    {
        auto again = makeSharedModelContainer();
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE((*again)->mainContext().fetch<AppSettings>()->isEmpty());
    }
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(tableNames(path).size(), 6);
}

// One file that ModelContainer::open must turn away: make writes it at the given path, and
// reasonFragment is a piece of the error message that shows it was refused for the expected reason
// and not for some other one.
struct RefusedStore {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* reasonFragment;
};

TEST(ModelContainer, RefusedStoresAreLeftByteForByte)
{
    const RefusedStore cases[] = {
        {"newer schema",
         [](const QString& path) {
             // One above the latest schema step is the lowest version that counts as newer, so
             // this case sits right at the boundary.
             auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWriteCreate);
             ASSERT_TRUE((*db)
                             ->execute(QStringLiteral("CREATE TABLE recording (x); PRAGMA user_version = %1;")
                                           .arg(kLatestSchemaStep + 1))
                             .has_value());
         },
         "newer"},
        {"newer schema with its last changes still in the write-ahead log",
         [](const QString& path) {
             // With automatic checkpoints off, the table, the version and the row stay in the log,
             // and the main file alone does not show the newer version. The opener has to take the
             // log into account to refuse this store, and still must not fold it into the file.
             auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWriteCreate);
             ASSERT_TRUE((*db)
                             ->execute(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                                      " CREATE TABLE recording (x); PRAGMA user_version = %1;"
                                                      " INSERT INTO recording VALUES ('kept in the log');")
                                           .arg(kLatestSchemaStep + 1))
                             .has_value());
             (*db)->setCheckpointOnClose(false);  // as a crash leaves it
         },
         "newer"},
        {"not a database",
         [](const QString& path) {
             // 41 bytes repeated 200 times make 8200, well beyond the 100 bytes of an SQLite
             // header, so the file is refused for its content and not for being too short.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray("This is a shopping list, not a database.\n").repeated(200));
         },
         "not a database"},
        {"foreign database",
         [](const QString& path) {
             // A sound SQLite file that belongs to something else. Its user_version stays at
             // SQLite's default of 0 and it has no library table, so creating the library's tables
             // here would mix two databases.
             auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWriteCreate);
             ASSERT_TRUE((*db)->execute(QStringLiteral("CREATE TABLE contacts (name TEXT)")).has_value());
         },
         "not a library store"},
        {"library without a table",
         [](const QString& path) {
             // The version and the first table look right, so the refusal depends on checking the
             // tables themselves. note comes right after recording in the creation order, which
             // makes it the missing table that is named.
             auto db = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWriteCreate);
             ASSERT_TRUE(
                 (*db)->execute(QStringLiteral("CREATE TABLE recording (x); PRAGMA user_version = 1;")).has_value());
         },
         "no table note"},
    };
    for (const RefusedStore& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
        c.make(path);
        const QByteArray before = fileBytes(path);
        // Empty for the cases that have no log. Together with the exists check at the end of the
        // loop this covers both directions: a log that was there is kept, and none is left behind
        // where there was none.
        const QByteArray logBefore = fileBytes(path + QStringLiteral("-wal"));
        // Guards the comparison below: if make had written nothing, empty bytes would equal empty
        // bytes and the case would prove nothing.
        ASSERT_FALSE(before.isEmpty());

        auto container = ModelContainer::open(path);
        ASSERT_FALSE(container.has_value());
        EXPECT_TRUE(container.error().message.contains(QLatin1String(c.reasonFragment)))
            << container.error().message.toStdString();
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_EQ(fileBytes(path + QStringLiteral("-wal")), logBefore);
        EXPECT_EQ(QFile::exists(path + QStringLiteral("-wal")), !logBefore.isEmpty());
    }
}

TEST(ModelContainer, FolderThatCannotBeCreatedIsAnError)
{
    quilo::test::ScopedXdgHome home;
    // A plain file where the store's folder belongs.
    QFile blocker(home.dataHome() + QStringLiteral("/QuiloDesktop"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("x");
    blocker.close();
    auto container = makeSharedModelContainer();
    ASSERT_FALSE(container.has_value());
    EXPECT_FALSE(container.error().message.isEmpty());
    // The file in the way is still there with its content; it was not removed to make room for the
    // folder.
    EXPECT_EQ(fileBytes(blocker.fileName()), QByteArray("x"));
}

// The data folder kept as a link to a disk that is not connected: said as a
// link that leads to no folder, not as a file that is missing; nothing is made.
TEST(ModelContainer, FolderLinkedToNoFolderIsNamedAsSuch)
{
    quilo::test::ScopedXdgHome home;
    const QString link = home.dataHome() + QStringLiteral("/QuiloDesktop");
    const QString target = home.root() + QStringLiteral("/unplugged-disk/quilo");
    // QFile::link makes a symbolic link without needing its target to exist, which is how the
    // dangling link comes about.
    ASSERT_TRUE(QFile::link(target, link));
    auto container = makeSharedModelContainer();
    ASSERT_FALSE(container.has_value());
    EXPECT_EQ(container.error().cause, StoreError::Cause::danglingLink);
    EXPECT_TRUE(container.error().message.contains(QStringLiteral("%1 is a link that leads to no folder").arg(link)))
        << container.error().message.toStdString();
    // Both ends are checked: the link was not replaced by a real folder, and its target was not
    // created. A library made at either place would be hidden or left apart once the disk is back.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(ModelContainer, FolderThatCannotBeWrittenIsAnError)
{
    // Permission bits do not hold back root, so the refusal could not be seen in a root process.
    // When this call returns true, the body below does not run here.
    if (test::rerunAsUnprivilegedUser()) return;
    quilo::test::ScopedXdgHome home;
    const QString folder = home.dataHome() + QStringLiteral("/QuiloDesktop");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Reading and entering stay allowed and only writing is taken away, so the folder can be found
    // and listed and the failure comes from creating the file in it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto container = makeSharedModelContainer();
    ASSERT_FALSE(container.has_value());
    EXPECT_TRUE(container.error().message.contains(QLatin1String("cannot create the store file")))
        << container.error().message.toStdString();
    EXPECT_TRUE(QDir(folder).isEmpty());
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// SQLite would open such a file for reading only, and every save would fail.
TEST(ModelContainer, StoreThatCanOnlyBeReadIsRefusedAndLeftAlone)
{
    if (test::rerunAsUnprivilegedUser()) return;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
    {
        // Made and closed in its own scope, so the row is in the main file before the write
        // permission goes. The later count of 1 relies on that.
        auto made = ModelContainer::open(path);
        ASSERT_TRUE(made.has_value());
        Recording recording = Recording::make(QStringLiteral("kept"), QStringLiteral("en"));
        (*made)->mainContext().insert(recording);
        ASSERT_TRUE((*made)->mainContext().save().has_value());
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    const QByteArray before = fileBytes(path);
    // Hidden files are included, so a lock, journal or probe file left by the refused open would
    // show up as an extra name.
    const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

    auto container = ModelContainer::open(path);
    ASSERT_FALSE(container.has_value());
    EXPECT_TRUE(container.error().message.contains(QLatin1String("read-only")))
        << container.error().message.toStdString();
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), entriesBefore);

    // Reading it deliberately still works (the backup does so).
    auto reader = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readOnly);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ((*reader)->queryInt64(QStringLiteral("SELECT count(*) FROM recording")).value_or(-1), 1);
}

// Another file copied over the library in place, as cp does (the same file,
// other bytes): from the first read or save that finds it, every read and
// save fails, naming the file and why, and that is said once. Nothing is
// written into that file, not as the library closes either, and the
// library's log is not left beside it for the next start to read into it.
// A backup of the library itself counts as such a file: the open library's
// log and cache belong to the file it was, not to the copy.
TEST(ModelContainer, AFileCopiedOverTheLibraryIsNeverWrittenTo)
{
    // bytes returns what is written over the library. It gets a scratch folder to build a file in
    // and the library's own open connection, which the backup case needs to copy from.
    struct Case {
        const char* name;
        std::function<QByteArray(const QString& scratch, platform::SqliteDatabase& library)> bytes;
    };
    const auto database = [](const QString& file, const QString& sql) {
        auto db = platform::SqliteDatabase::open(file, platform::SqliteDatabase::OpenMode::readWriteCreate);
        EXPECT_TRUE(db.has_value());
        if (db) {
            EXPECT_TRUE((*db)->execute(sql).has_value());
        }
        // Closes the connection before the file is read. In write-ahead-log mode the table would
        // otherwise still be in the log, and the bytes returned would be a database without it.
        db = {};
        return fileBytes(file);
    };
    const Case cases[] = {
        {"another SQLite file",
         [&](const QString& scratch, platform::SqliteDatabase&) {
             return database(scratch + QStringLiteral("/other.sqlite"),
                             QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (42);"));
         }},
        {"another SQLite file in write-ahead-log mode",
         [&](const QString& scratch, platform::SqliteDatabase&) {
             return database(scratch + QStringLiteral("/other.sqlite"),
                             QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE recording (x);"));
         }},
        {"a backup of the library",
         [&](const QString& scratch, platform::SqliteDatabase& library) {
             const QString backup = scratch + QStringLiteral("/default.store");
             EXPECT_TRUE(library.backupTo(backup).has_value());
             return fileBytes(backup);
         }},
        {"random bytes",
         [](const QString&, platform::SqliteDatabase&) {
             // Fixed bytes that look random, the same on each run: the first values are 13, 151
             // and 38. The first is not the "S" that opens an SQLite header, so these bytes cannot
             // pass for a database.
             QByteArray bytes(8192, '\0');
             for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + 13) % 251);
             return bytes;
         }},
        {"no bytes", [](const QString&, platform::SqliteDatabase&) { return QByteArray(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value());
        ModelContext& context = (*container)->mainContext();
        for (const char* text : {"first", "second"}) {
            Recording recording = Recording::make(QString::fromLatin1(text), QStringLiteral("en"));
            context.insert(recording);
            ASSERT_TRUE(context.save().has_value());
        }
        // Another program folding the log into the file is no replacement.
        {
            // TRUNCATE moves the log's pages into the main file and empties the log, so both files
            // change under the open library. The third save and the count of 3 below show that a
            // changed file alone is not taken for a replaced one.
            auto outside = platform::SqliteDatabase::open(path, platform::SqliteDatabase::OpenMode::readWrite);
            ASSERT_TRUE(outside.has_value());
            ASSERT_TRUE((*outside)->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).has_value());
        }
        Recording third = Recording::make(QStringLiteral("third"), QStringLiteral("en"));
        context.insert(third);
        ASSERT_TRUE(context.save().has_value());
        ASSERT_EQ(context.fetch<Recording>()->size(), 3);
        // Noted after the last good save. A failed save or read must not move it, or whoever
        // watches the version would fetch again from a library that is gone.
        const auto version = context.storeVersion();

        const QByteArray other = c.bytes(dir.path(), context.database());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(other), other.size());
        }
        QSignalSpy lost(&context, &ModelContext::storeFileLost);
        // A read does not wait for the file's pages to be read beside the
        // main thread: one of the next reads tells.
        auto read = context.fetch<Recording>();
        // Waits up to 1000 times 10 ms, about ten seconds, and stops at the first failed read. If
        // the reads keep succeeding, the assertion after the loop fails.
        for (int i = 0; i < 1000 && read.has_value(); ++i) {
            QThread::msleep(10);
            read = context.fetch<Recording>();
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().lostFile, path);
        EXPECT_EQ(read.error().cause, StoreError::Cause::notALibrary);
        EXPECT_TRUE(read.error().message.contains(path)) << read.error().message.toStdString();
        ASSERT_EQ(lost.count(), 1);
        EXPECT_EQ(lost.first().at(0).toString(), path);
        // The loss holds for the whole context: a save fails as the reads do, and so does the
        // fetch of notes, a table that had not been read before.
        Recording fourth = Recording::make(QStringLiteral("fourth"), QStringLiteral("en"));
        context.insert(fourth);
        const auto saved = context.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().lostFile, path);
        EXPECT_FALSE(context.fetch<Note>().has_value());
        EXPECT_EQ(context.storeVersion(), version) << "nothing to read again";
        EXPECT_EQ(lost.count(), 1) << "said once";
        // The side files go while the container is still open. Left in place, the log would be
        // matched with the foreign file by the next program that opens it.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));

        // Closing is when SQLite normally folds the log into the main file, so the bytes are
        // compared only after the container is gone.
        container = {};
        EXPECT_EQ(fileBytes(path), other);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    }
}

namespace {
// What the sqlite3 tool answers to `sql` on `file`, read only.
QString sqliteTool(const QString& file, const QString& sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, sql});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
}

// Counts just the files in Backups whose names begin with kept_, which leaves out files of other
// names there. A folder that does not exist gives an empty list.
QStringList keptCopies(const QString& library)
{
    const QDir backups(QFileInfo(library).absolutePath() + QStringLiteral("/Backups"));
    QStringList copies;
    for (const QString& name : backups.entryList({QStringLiteral("kept_*")}, QDir::Files))
        copies << backups.filePath(name);
    return copies;
}
}  // namespace

// Another program takes the library's files from under the program, after
// four dictations were saved (two of them after the start's backup). What
// the library held is kept where the user can find it and the error says
// where, plainly: in the library moved away, wherever it went; in a copy in
// the Backups folder beside the library, when
// another file was moved into its place (at the next save, or as the
// library closes when no save came), or written over it in place (from the
// start's backup and the library's log); still in the library itself when
// another database's shared memory was copied over its own. Without a copy
// made since the log was begun, the error says what could not be kept.
TEST(ModelContainer, WhatTheLibraryHeldIsKeptWhereTheUserCanFindIt)
{
    // movedInto puts a different file at the path while the open connection still holds the old
    // one. writtenOver keeps the same file and changes its bytes, so the old content is gone from
    // it. sharedMemory leaves the main file and the log alone and spoils the -shm file beside
    // them.
    enum class Change { movedAway, movedInto, writtenOver, sharedMemory };
    // kept is compared with the told error when a save follows the change. Without such a save
    // nothing is told, and the value only steers the checks made after closing: the "moved into
    // its place" case with notSaid still expects one kept copy.
    struct Case {
        const char* name;
        Change change;
        bool backupAtStart = true;
        bool saveAfter = true;  // false: nothing is read or saved until the library closes
        StoreError::Kept kept;
    };
    const Case cases[] = {
        {"the library moved away, and no save until it closes", Change::movedAway, true, false,
         StoreError::Kept::notSaid},
        {"another file moved into its place", Change::movedInto, true, true, StoreError::Kept::copy},
        {"another file moved into its place, and no save until the library closes", Change::movedInto, true, false,
         StoreError::Kept::notSaid},
        {"another file written over it", Change::writtenOver, true, true, StoreError::Kept::copy},
        {"another file written over it, with no backup since the start", Change::writtenOver, false, true,
         StoreError::Kept::lostSinceStart},
        {"another database's shared memory copied over its own", Change::sharedMemory, true, true,
         StoreError::Kept::inLibrary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value());
        ModelContext& context = (*container)->mainContext();
        // Returns the result of the save instead of checking it, because the same steps serve the
        // dictations that must succeed and the one after the change that must fail.
        const auto dictate = [&](const char* text) {
            Recording recording = Recording::make(QString::fromLatin1(text), QStringLiteral("en"));
            context.insert(recording);
            return context.save();
        };
        ASSERT_TRUE(dictate("first").has_value());
        ASSERT_TRUE(dictate("second").has_value());
        if (c.backupAtStart) StoreHealthCheck::backupStore(path, QDateTime::currentDateTime().addSecs(-60));
        // These two are not in the backup. When the library is written over, a copy with all four
        // shows that the log's later changes were added to the backup's two.
        ASSERT_TRUE(dictate("third").has_value());
        ASSERT_TRUE(dictate("fourth").has_value());

        const QString other = dir.path() + QStringLiteral("/other.sqlite");
        {
            // For the shared memory case the database closes without a checkpoint, which leaves
            // its -shm file on disk to be copied. In the other cases the row has to be in the main
            // file, since that file alone is moved or copied.
            auto db = platform::SqliteDatabase::open(other, platform::SqliteDatabase::OpenMode::readWriteCreate);
            ASSERT_TRUE(db.has_value());
            (*db)->setCheckpointOnClose(c.change != Change::sharedMemory);
            ASSERT_TRUE((*db)
                            ->execute(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE t (x); "
                                                     "INSERT INTO t VALUES (42);"))
                            .has_value());
        }
        const QString moved = dir.path() + QStringLiteral("/moved.sqlite");
        switch (c.change) {
        case Change::movedAway: ASSERT_TRUE(QFile::rename(path, moved)); break;
        case Change::movedInto:
            // The system call is used because it replaces an existing file in one step;
            // QFile::rename refuses when the target exists.
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Change::writtenOver: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(file.write(fileBytes(other)) > 0);
            break;
        }
        case Change::sharedMemory: {
            // Truncated and rewritten in place, so the library's connection sees the foreign
            // content in the very file it has mapped.
            QFile file(path + QStringLiteral("-shm"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(file.write(fileBytes(other + QStringLiteral("-shm"))) > 0);
            break;
        }
        }
        QSignalSpy lost(&context, &ModelContext::storeFileLost);
        if (c.saveAfter) {
            // This dictation is refused, so its word must be missing from the texts read at the
            // end.
            const auto saved = dictate("after");
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().lostFile, path);
            ASSERT_EQ(lost.count(), 1);
            const StoreError told = lost.first().at(1).value<StoreError>();
            EXPECT_EQ(told.kept, c.kept);
            // As the window says it (see tellAboutStoreFile).
            StoreError shown = told;
            shown.lostFile = path;
            const QString detail = storeFailureDetail(shown);
            switch (c.kept) {
            case StoreError::Kept::copy:
                // Compares the whole list, so it checks two things at once: there is exactly one
                // copy, and it is the one the error names.
                EXPECT_EQ(keptCopies(path), QStringList{told.keptCopy});
                EXPECT_TRUE(detail.contains(uiTextArg("store_write_kept_copy", {told.keptCopy})))
                    << detail.toStdString();
                break;
            case StoreError::Kept::lostSinceStart:
                EXPECT_TRUE(detail.contains(uiText("store_write_lost_since_start"))) << detail.toStdString();
                break;
            case StoreError::Kept::inLibrary:
                EXPECT_TRUE(detail.contains(uiText("store_write_kept_in_library"))) << detail.toStdString();
                break;
            default: break;
            }
        }
        container = {};
        // One message if a save found the loss, none if closing did: a copy made while closing is
        // kept silently.
        EXPECT_EQ(lost.count(), c.saveAfter ? 1 : 0) << "nothing told as the library closes";

        // Read by the sqlite3 tool: the four dictations, whole, where the user was told.
        if (c.kept == StoreError::Kept::lostSinceStart) {
            // With neither the old file nor a backup to start from, no copy is expected, not even
            // a partial one. The checks below need a file with all four dictations, so this case
            // ends here.
            EXPECT_TRUE(keptCopies(path).isEmpty());
            continue;
        }
        QString holder = path;
        if (c.change == Change::movedAway) {
            // Where the user moved it, with nothing left at its old place.
            holder = moved;
            // The test moved the main file alone and left the log at the old place. Finding all
            // four dictations in the moved file therefore means that the log's changes reached it,
            // and a log left here could be read into a new library at this path.
            for (const char* suffix : {"", "-wal", "-shm"})
                EXPECT_FALSE(QFileInfo::exists(path + QLatin1String(suffix))) << suffix;
            EXPECT_TRUE(keptCopies(path).isEmpty());
        } else if (c.kept != StoreError::Kept::inLibrary) {
            // Holds for a loss found by a save and for one found while closing. A save followed by
            // a close must not keep a second copy.
            ASSERT_EQ(keptCopies(path).size(), 1) << "kept once";
            holder = keptCopies(path).first();
        }
        // Checks the structure first: a file put together from mismatched pages could still answer
        // the query below while being damaged elsewhere.
        EXPECT_EQ(sqliteTool(holder, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        // Joins the texts into one string, so a missing, repeated or additional dictation makes it
        // differ, as "after" would.
        EXPECT_EQ(sqliteTool(holder, QStringLiteral("SELECT group_concat(content, ' ') FROM recording")),
                  QStringLiteral("first second third fourth"));
        // The file put in the library's place is the user's too: its table t still answers 42, so
        // keeping the library's content did not cost the other file its own.
        if (c.change == Change::movedInto || c.change == Change::writtenOver) {
            EXPECT_EQ(sqliteTool(path, QStringLiteral("SELECT x FROM t")), QStringLiteral("42")) << "left as put";
        }
    }
}

// The log and shared memory of another database beside a library that is
// whole: the library does not open, and the error names them, not the
// library, as the cause. Nothing is written: not the file, not the log. Once
// they are moved away, the library opens with its rows.
TEST(ModelContainer, AnotherDatabasesLogBesideTheLibraryIsNamedAsTheCause)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
    {
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value());
        Recording recording = Recording::make(QStringLiteral("kept"), QStringLiteral("en"));
        (*container)->mainContext().insert(recording);
        ASSERT_TRUE((*container)->mainContext().save().has_value());
    }
    // The last close removed the log. The copies below need that, since QFile::copy does not
    // overwrite an existing file.
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    const QString other = dir.path() + QStringLiteral("/other.sqlite");
    {
        // Closed without a checkpoint, so the -wal and -shm files stay on disk. Their log holds
        // the table t and a version of 1, which is not the library's content.
        auto db = platform::SqliteDatabase::open(other, platform::SqliteDatabase::OpenMode::readWriteCreate);
        ASSERT_TRUE(db.has_value());
        (*db)->setCheckpointOnClose(false);
        ASSERT_TRUE((*db)
                        ->execute(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA user_version = 1; "
                                                 "CREATE TABLE t (x); INSERT INTO t VALUES (42);"))
                        .has_value());
    }
    for (const char* suffix : {"-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(other + QLatin1String(suffix), path + QLatin1String(suffix)));
    // Taken after the foreign files are in place, so they record the state the refused open must
    // leave behind.
    const QByteArray library = fileBytes(path);
    const QByteArray log = fileBytes(path + QStringLiteral("-wal"));

    const auto opened = ModelContainer::open(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().cause, StoreError::Cause::foreignSideFiles) << opened.error().message.toStdString();
    EXPECT_EQ(fileBytes(path), library);
    EXPECT_EQ(fileBytes(path + QStringLiteral("-wal")), log);

    for (const char* suffix : {"-wal", "-shm"})
        ASSERT_TRUE(QFile::rename(path + QLatin1String(suffix), dir.path() + QStringLiteral("/moved") + suffix));
    // Moving the side files away is enough, with no repair in between, which shows that the first
    // open did not mark or change the library.
    auto reopened = ModelContainer::open(path);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message.toStdString();
    const auto rows = (*reopened)->mainContext().fetch<Recording>();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first().content, QStringLiteral("kept"));
}

using ModelContextTest = StoreFixture;

TEST_F(ModelContextTest, SqlMetacharactersRoundTripVerbatim)
{
    // Holds what could break out of a statement or be altered on the way: both kinds of quotes, a
    // semicolon, a comment start, LIKE wildcards, a backslash, an accented letter and a character
    // that takes two UTF-16 units. Equality after the round trip shows that values are stored as
    // data and not pasted into the SQL.
    const QString hostile = QStringLiteral("'); DROP TABLE note;-- \" ; %_ \\ \u00e9\U0001F600");
    Recording recording = Recording::make(hostile, hostile, QUuid::createUuid(), hostile);
    Note note = Note::make(hostile, recording.id);
    Rule rule = Rule::make(hostile, hostile, hostile);
    Correction correction = Correction::make(hostile, hostile);
    Snippet snippet = Snippet::make(hostile, hostile);
    AppSettings settings = AppSettings::makeDefault();
    settings.language = hostile;
    // The list is stored as JSON text in one column, and its second entry looks like a JSON list
    // itself. It has to come back as one string and not as a nested list.
    settings.recentLanguages = {hostile, QStringLiteral("[\"x\"]")};
    settings.defaultPrompt = hostile;
    context().insert(recording);
    context().insert(note);
    context().insert(rule);
    context().insert(correction);
    context().insert(snippet);
    context().insert(settings);
    ASSERT_TRUE(context().save().has_value());

    auto reopened = ModelContainer::open(storePath() + QString());  // a second container on the same file
    // The first container stays open. Reading through a second one compares with what was stored,
    // not with anything the saving context may still hold.
    ASSERT_TRUE(reopened.has_value());
    ModelContext& other = (*reopened)->mainContext();
    EXPECT_EQ(other.fetch<Recording>()->value(0), recording);
    EXPECT_EQ(other.fetch<Note>()->value(0), note);
    EXPECT_EQ(other.fetch<Rule>()->value(0), rule);
    EXPECT_EQ(other.fetch<Correction>()->value(0), correction);
    EXPECT_EQ(other.fetch<Snippet>()->value(0), snippet);
    EXPECT_EQ(other.fetch<AppSettings>()->value(0), settings);
    // If the DROP TABLE inside the text had run, this count could not be 1.
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
}

TEST_F(ModelContextTest, FailedSaveIsRolledBackAndDropsItsChanges)
{
    Recording kept = Recording::make(QStringLiteral("kept"), QStringLiteral("en"));
    context().insert(kept);
    ASSERT_TRUE(context().save().has_value());

    // The store refuses notes, as a full disk or a damaged file would.
    rawExecute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON note BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    // The new recording and the changed one would be accepted on their own; only the note is
    // refused. Queued in one save, they show that the save is a single transaction that stores all
    // its changes or none.
    Recording second = Recording::make(QStringLiteral("second"), QStringLiteral("en"));
    Note note = Note::make(QStringLiteral("note"));
    kept.content = QStringLiteral("changed");
    context().insert(second);
    context().update(kept);
    context().insert(note);
    // Set up after the first good save, so a count of 0 means that the failed one announced
    // nothing.
    QSignalSpy changed(&context(), &ModelContext::modelChanged);
    auto saved = context().save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().message.contains(QLatin1String("refused by test")));
    // The changes are dropped and not kept for another try. A caller that still wants them has to
    // queue them again.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(changed.count(), 0);

    // Nothing of the failed save is stored, and nothing of it rides along later.
    auto recordings = context().fetch<Recording>();
    ASSERT_EQ(recordings->size(), 1);
    // The caller's own value still says "changed" here. A failed save restores the store, not the
    // objects that were passed in.
    EXPECT_EQ(recordings->first().content, QStringLiteral("kept"));
    rawExecute(QStringLiteral("DROP TRIGGER refuse"));
    Snippet snippet = Snippet::make(QStringLiteral("brb"), QStringLiteral("be right back"));
    context().insert(snippet);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 1);
}

TEST_F(ModelContextTest, UpdateOfARowDeletedMeanwhileFailsTheSave)
{
    Rule rule = Rule::make(QStringLiteral("Mail"), QStringLiteral("thunderbird"), QStringLiteral("Be brief"));
    context().insert(rule);
    ASSERT_TRUE(context().save().has_value());
    rawExecute(QStringLiteral("DELETE FROM rule"));
    rule.prompt = QStringLiteral("Be briefer");
    // Changing a field of the value queues nothing. The context learns of it through update(), so
    // this save has no work and does not notice the missing row.
    auto saved = context().save();
    EXPECT_TRUE(saved.has_value()) << "nothing pending yet";
    context().update(rule);
    saved = context().save();
    ASSERT_FALSE(saved.has_value());
    // An SQL UPDATE that matches no row is not an error to SQLite, so the save has to notice it
    // itself. The count of 0 below shows that the row was not inserted again in its place.
    EXPECT_EQ(saved.error().kind, StoreError::Kind::missingRow);
    EXPECT_EQ(rawCount(QStringLiteral("rule")), 0);
}

TEST_F(ModelContextTest, PendingChangesMergeBeforeTheSave)
{
    Rule a = Rule::make(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("first"));
    Rule b = Rule::make(QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("gone"));
    context().insert(a);
    context().insert(b);
    // The two need different ids before they are stored: with equal ids, the update of one and the
    // removal of the other could not be matched to the right pending insert.
    EXPECT_NE(a.rowId, b.rowId);
    a.prompt = QStringLiteral("second");
    // Applies to an insert that is not stored yet. The save must write one row that already says
    // "second", and the removal of the other cancels its insert, so that row does not reach the
    // store.
    context().update(a);
    context().remove(b);
    EXPECT_TRUE(context().fetch<Rule>()->isEmpty()) << "fetches read what is stored";
    ASSERT_TRUE(context().save().has_value());
    auto rules = context().fetch<Rule>();
    ASSERT_EQ(rules->size(), 1);
    EXPECT_EQ(rules->first(), a);

    // After the save, the same value can be changed and deleted by its row id.
    a.isEnabled = false;
    context().update(a);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_FALSE(context().fetch<Rule>()->first().isEnabled);
    context().remove(a);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(rawCount(QStringLiteral("rule")), 0);
}

// One way to spoil a stored row: sql damages it behind the context's back, and column is the name
// the error message must contain. The damaged table is told from the sql text itself.
struct Damage {
    const char* name;
    const char* sql;
    const char* column;
};

TEST_F(ModelContextTest, UndecodableRowFailsOnlyItsTablesFetch)
{
    // The dates are milliseconds since 1970, so the year 10000 case is one millisecond past the
    // last moment of 9999. SQLite accepts values of another type or range in a column, so the
    // decoder has to refuse these itself.
    const Damage damages[] = {
        {"text in a date", "UPDATE recording SET created_at = 'yesterday'", "created_at"},
        {"the largest date the file can hold", "UPDATE recording SET created_at = 9223372036854775807", "created_at"},
        {"the smallest one", "UPDATE recording SET created_at = -9223372036854775808", "created_at"},
        {"the first moment of the year 10000", "UPDATE recording SET created_at = 253402300800000", "created_at"},
        {"binary data for a text", "UPDATE recording SET language = X'414243'", "language"},
        {"broken UUID", "UPDATE recording SET id = 'not-a-uuid'", "id"},
        {"broken optional UUID", "UPDATE recording SET applied_rule_id = 'zz'", "applied_rule_id"},
        {"flag out of range", "UPDATE app_settings SET audio_feedback = 2", "audio_feedback"},
        {"list that is no list", "UPDATE app_settings SET recent_languages = 'de,fr'", "recent_languages"},
        {"list of numbers", "UPDATE app_settings SET recent_languages = '[1,2]'", "recent_languages"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Clears what the last case damaged, so a failure below belongs to this case and not to an
        // earlier one.
        rawExecute(QStringLiteral("DELETE FROM recording; DELETE FROM app_settings;"));
        Recording recording = Recording::make(QStringLiteral("hello"), QStringLiteral("en"));
        AppSettings settings = AppSettings::makeDefault();
        context().insert(recording);
        context().insert(settings);
        ASSERT_TRUE(context().save().has_value());
        rawExecute(QString::fromLatin1(damage.sql));

        const bool settingsDamaged = QByteArray(damage.sql).contains("app_settings");
        auto recordings = context().fetch<Recording>();
        auto settingsRows = context().fetch<AppSettings>();
        const auto& failed = settingsDamaged ? settingsRows.error() : recordings.error();
        // The two must differ, so exactly one of the fetches failed: the damage was noticed, and
        // it did not spread to the other table.
        ASSERT_NE(recordings.has_value(), settingsRows.has_value());
        EXPECT_EQ(failed.kind, StoreError::Kind::undecodableRow);
        EXPECT_TRUE(failed.message.contains(QLatin1String(damage.column))) << failed.message.toStdString();
        EXPECT_TRUE(context().fetch<Note>().has_value());
    }
}

// The values are made with the required arguments alone. Comparing whole values shows that an
// absent field stays absent, and the last check shows that a missing context app does not come
// back as an empty text.
TEST_F(ModelContextTest, OptionalFieldsMayBeAbsent)
{
    Recording recording = Recording::make(QStringLiteral("plain"), QStringLiteral("de"));
    Note note = Note::make(QStringLiteral("plain"));
    context().insert(recording);
    context().insert(note);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(context().fetch<Recording>()->first(), recording);
    EXPECT_EQ(context().fetch<Note>()->first(), note);
    EXPECT_FALSE(context().fetch<Recording>()->first().contextApp.has_value());
}

TEST_F(ModelContextTest, LiveQueryFollowsSavesOfItsModelOnly)
{
    // The parts apply in this order: the predicate picks rows, sortBy puts the newest first, and
    // limit cuts the list last. Cutting before filtering would lose matching rows.
    FetchDescriptor<Recording> newestTwoEnglish;
    newestTwoEnglish.predicate = [](const Recording& r) { return r.language == QLatin1String("en"); };
    newestTwoEnglish.sortBy = [](const Recording& a, const Recording& b) { return a.createdAt > b.createdAt; };
    newestTwoEnglish.limit = 2;
    LiveQuery<Recording> query(context(), newestTwoEnglish);
    QSignalSpy spy(&query, &LiveQueryBase::resultsChanged);
    EXPECT_TRUE(query.results().isEmpty());

    // A fixed start and one second between rows give each recording its own time, so the expected
    // order does not depend on how fast the loop runs.
    QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    QList<Recording> made;
    // r3 is the newest but French. Newest first the rows are r3, r2, r1, r0; the filter leaves r2,
    // r1, r0 and the limit keeps r2 and r1. If the limit came first, only r2 would remain.
    for (int i = 0; i < 4; ++i) {
        Recording r =
            Recording::make(QStringLiteral("r%1").arg(i), i == 3 ? QStringLiteral("fr") : QStringLiteral("en"));
        r.createdAt = base.addSecs(i);
        context().insert(r);
        made << r;
    }
    ASSERT_TRUE(context().save().has_value());
    // Four inserts in one save give one announcement, not four.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(query.results(), (QList<Recording>{made[2], made[1]}));

    Snippet snippet = Snippet::make(QStringLiteral("x"), QStringLiteral("y"));
    context().insert(snippet);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(spy.count(), 1) << "a save of another model leaves the query alone";

    // This save does concern recordings, so the query has to look again. It stays silent because
    // its results come out the same.
    context().remove(made[3]);  // not among the results: no announcement
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(spy.count(), 1);

    // With r2 gone, r0 moves up into the second place. It was not among the results before, so the
    // query has to read it from the store and cannot just shorten its list.
    context().remove(made[2]);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(query.results(), (QList<Recording>{made[1], made[0]}));

    // A row that cannot be read is left out; the query shows the rest.
    rawExecute(QStringLiteral("UPDATE recording SET language = X'07' WHERE content = 'r1'"));
    // The raw SQL went past the context and no save announced it, so the query is told to read
    // again. Unlike fetch(), which fails for the whole table on such a row, it skips r1 and
    // reports no error.
    query.refresh();
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(query.error().has_value());
    EXPECT_EQ(query.results(), QList<Recording>{made[0]});
    // A store that refuses the read: the error, and no rows.
    rawExecute(QStringLiteral("ALTER TABLE recording DROP COLUMN context_app"));
    // The recordings can no longer be read as a table, which is not the same as one bad row. The
    // earlier result is cleared, so r0 does not stay on show as if it were current, and the change
    // is announced once more.
    query.refresh();
    EXPECT_EQ(spy.count(), 4);
    ASSERT_TRUE(query.error().has_value());
    EXPECT_TRUE(query.results().isEmpty());
}
