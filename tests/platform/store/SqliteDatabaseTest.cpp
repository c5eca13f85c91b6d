#include "platform/store/SqliteDatabase.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quilo::platform;

namespace {
std::unique_ptr<SqliteDatabase> openDb(const QString& path)
{
    auto db = SqliteDatabase::open(path, SqliteDatabase::OpenMode::readWriteCreate);
    EXPECT_TRUE(db.has_value());
    return db ? std::move(*db) : nullptr;
}
}  // namespace

TEST(SqliteDatabase, TransactionRollsBackUnlessCommitted)
{
    QTemporaryDir dir;
    auto db = openDb(dir.filePath(QStringLiteral("t.sqlite")));
    ASSERT_TRUE(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")).has_value());
    {
        auto transaction = SqliteTransaction::begin(*db);
        ASSERT_TRUE(transaction.has_value());
        auto insert = db->prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
        ASSERT_TRUE(insert->bind(1, QStringLiteral("dropped")).run().has_value());
    }
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->queryInt64(QStringLiteral("SELECT count(*) FROM t")).value(), 0);
    {
        auto transaction = SqliteTransaction::begin(*db);
        auto insert = db->prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
        ASSERT_TRUE(insert->bind(1, QStringLiteral("kept")).run().has_value());
        ASSERT_TRUE(transaction->commit().has_value());
    }
    EXPECT_EQ(db->queryInt64(QStringLiteral("SELECT count(*) FROM t")).value(), 1);
}

TEST(SqliteDatabase, ErrorsCarrySqlitesMessage)
{
    QTemporaryDir dir;
    auto db = openDb(dir.filePath(QStringLiteral("t.sqlite")));
    auto bad = db->prepare(QStringLiteral("SELEC nonsense"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.contains(QLatin1String("syntax error")));
    // A bind to a missing parameter surfaces at the step instead of vanishing.
    ASSERT_TRUE(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")).has_value());
    auto insert = db->prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    EXPECT_FALSE(insert->bind(1, QStringLiteral("a")).bind(2, QStringLiteral("b")).run().has_value());
    EXPECT_EQ(db->queryInt64(QStringLiteral("SELECT count(*) FROM t")).value(), 0);
}

TEST(SqliteDatabase, BackupIsOneSelfContainedFile)
{
    QTemporaryDir dir;
    auto db = openDb(dir.filePath(QStringLiteral("source.sqlite")));
    ASSERT_TRUE(
        db->execute(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x');"))
            .has_value());
    const QString target = dir.filePath(QStringLiteral("copy.store"));
    ASSERT_TRUE(db->backupTo(target).has_value());
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("-wal")));
    auto copy = SqliteDatabase::open(target, SqliteDatabase::OpenMode::readOnly);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ((*copy)->queryInt64(QStringLiteral("SELECT count(*) FROM t")).value(), 1);
}

// A text read back holds its characters and no spare room: a library of
// dictations in scripts of several bytes a letter stays its size in memory.
TEST(SqliteDatabase, TextsAreReadWithoutSpareRoom)
{
    QTemporaryDir dir;
    auto db = openDb(dir.filePath(QStringLiteral("t.sqlite")));
    ASSERT_TRUE(db->execute(QStringLiteral("CREATE TABLE t (n INTEGER, v TEXT)")).has_value());
    const QList<QByteArray> stored{
        "",
        "plain words",
        "caf\xc3\xa9 na\xc3\xafve stra\xc3\x9f"
        "e",
        "\xd0\xb2\xd1\x81\xd1\x82\xd1\x80\xd0\xb5\xd1\x87\xd0\xb0",                               // Russian
        "\xe0\xa4\xac\xe0\xa5\x88\xe0\xa4\xa0\xe0\xa4\x95 \xe0\xa4\xaa\xe0\xa4\xa2\xe0\xa4\xbc",  // Hindi
        "\xe4\xbc\x9a\xe8\xad\xb0 \xe5\xa0\xb1\xe5\x91\x8a",                                      // Japanese
        "\xf0\x9f\x8e\xa4 mic",                                                                   // outside the BMP
        "broken \xff\xfe bytes \xe0\xa4",                                                         // not UTF-8
    };
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Written by SQLite from the bytes themselves, not through the wrapper.
        ASSERT_TRUE(db->execute(QStringLiteral("INSERT INTO t VALUES (%1, CAST(X'%2' AS TEXT))")
                                    .arg(i)
                                    .arg(QString::fromLatin1(stored[i].toHex())))
                        .has_value());
    }
    auto select = db->prepare(QStringLiteral("SELECT v FROM t ORDER BY n"));
    ASSERT_TRUE(select.has_value());
    for (const QByteArray& bytes : stored) {
        ASSERT_TRUE(select->step().value_or(false));
        const QString text = select->columnText(0);
        EXPECT_EQ(text, QString::fromUtf8(bytes)) << bytes.toHex().constData();
        EXPECT_EQ(text.capacity(), text.size()) << bytes.toHex().constData();
    }
}

namespace {
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The clock the kernel stamps files with, and the time a file was made by it.
qint64 coarseNowNs()
{
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
qint64 bornNs(const QString& path)
{
    struct statx info{};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
    const struct statx_timestamp& t = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Writes `bytes` into the file at `path` in place, as cp does: the same
// file (its inode kept), truncated and written again.
void writeInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What the sqlite3 tool answers to `sql` on `file`, read only.
QString sqliteTool(const QString& file, const QString& sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, sql});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
}

// A database of `rows` rows in write-ahead-log mode; its log is kept (and
// not folded into the file) when `keepLog`.
void makeDatabase(const QString& path, int userVersion, int rows, const QString& table, bool keepLog = false)
{
    auto db = openDb(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS %1 (v TEXT); "
                                           "PRAGMA user_version = %2;")
                                .arg(table)
                                .arg(userVersion))
                    .has_value());
    if (keepLog) db->setCheckpointOnClose(false);
    for (int i = 0; i < rows; ++i)
        ASSERT_TRUE(
            db->execute(
                  QStringLiteral("INSERT INTO %1 VALUES ('%2 %3')").arg(table, QString(200, QLatin1Char('x'))).arg(i))
                .has_value());
}

void insertRows(SqliteDatabase& db, int rows)
{
    for (int i = 0; i < rows; ++i)
        ASSERT_TRUE(db.execute(QStringLiteral("INSERT INTO note VALUES ('written after %1')").arg(i)).has_value());
}

// Runs the sqlite3 tool on `file` with `commands` (its arguments after the
// file): another program, using SQLite as it should.
void sqliteRun(const QString& file, const QStringList& commands)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), QStringList{file} + commands);
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}
}  // namespace

// Another program changes the files of a database the connection has
// written to, while the log still holds pages not yet in the file: a copy
// of the same database with more rows (a backup put back), another
// database, the file cut short, another database's log and shared memory,
// or its shared memory alone, the shared memory cut short, an older copy of
// the log put back. The connection tells, and none of its pages reaches
// what stands there: not at the automatic checkpoint of later writes, not
// at closing. Its own log goes with a file that is no longer its own; beside
// its own file it stays with what it holds, and what another program put
// there stays as it was put. What the connection committed is still read
// by the sqlite3 tool wherever the files still hold it.
TEST(SqliteDatabase, FilesChangedByAnotherProgramTakeNothingOfTheConnection)
{
    using Kind = SqliteDatabase::FileInPlace::Kind;
    using Committed = SqliteDatabase::FileInPlace::Committed;
    struct Case {
        const char* name;
        // Makes what goes in place of `library` (its files) in `scratch`, and puts it there.
        std::function<void(const QString& library, const QString& scratch)> change;
        Kind told;
        Committed committed = Committed::allKept;
        // The rows of "note" the sqlite3 tool reads in the library after the
        // connection closed (-1: not asked, the files are another's).
        int rowsAfter = -1;
        bool writtenBefore = true;  // false: the connection has only read (and the log holds no page of its)
    };
    const auto otherDatabase = [](const QString& scratch) {
        const QString other = scratch + QStringLiteral("/other.sqlite");
        makeDatabase(other, 1, 30, QStringLiteral("other"), true);
        return other;
    };
    const Case cases[] = {
        {"a copy of the same database with more rows",
         [](const QString& library, const QString& scratch) {
             const QString copy = scratch + QStringLiteral("/copy.sqlite");
             ASSERT_TRUE(QFile::copy(scratch + QStringLiteral("/before.sqlite"), copy));
             makeDatabase(copy, 1, 300, QStringLiteral("note"));
             writeInPlace(library, bytesOf(copy));
         },
         Kind::overwritten, Committed::allKept, 340},
        {"another database, in the same mode and with the same version",
         [](const QString& library, const QString& scratch) {
             const QString other = scratch + QStringLiteral("/other.sqlite");
             makeDatabase(other, 1, 30, QStringLiteral("other"));
             writeInPlace(library, bytesOf(other));
         },
         Kind::overwritten},
        {"the file cut to half its size",
         [](const QString& library, const QString&) {
             QFile file(library);
             ASSERT_TRUE(file.resize(file.size() / 2));
         },
         Kind::overwritten},
        {"another database's log and shared memory",
         [&](const QString& library, const QString& scratch) {
             const QString other = otherDatabase(scratch);
             writeInPlace(library + QStringLiteral("-wal"), bytesOf(other + QStringLiteral("-wal")));
             writeInPlace(library + QStringLiteral("-shm"), bytesOf(other + QStringLiteral("-shm")));
         },
         Kind::sideFilesReplaced, Committed::logLost},
        {"another database's log and shared memory, put while the connection has only read",
         [&](const QString& library, const QString& scratch) {
             const QString other = otherDatabase(scratch);
             writeInPlace(library + QStringLiteral("-wal"), bytesOf(other + QStringLiteral("-wal")));
             writeInPlace(library + QStringLiteral("-shm"), bytesOf(other + QStringLiteral("-shm")));
         },
         Kind::sideFilesReplaced, Committed::logLost, -1, false},
        {"another database's shared memory alone",
         [&](const QString& library, const QString& scratch) {
             const QString other = otherDatabase(scratch);
             writeInPlace(library + QStringLiteral("-shm"), bytesOf(other + QStringLiteral("-shm")));
         },
         Kind::sideFilesReplaced, Committed::allKept, 60},
        {"the shared memory cut short",
         [](const QString& library, const QString&) {
             QFile file(library + QStringLiteral("-shm"));
             ASSERT_TRUE(file.resize(0));
         },
         Kind::sideFilesReplaced, Committed::allKept, 60},
        {"an older version of the database written in place after another connection's checkpoint that empties "
         "the log",
         [](const QString& library, const QString& scratch) {
             sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
             writeInPlace(library, bytesOf(scratch + QStringLiteral("/before.sqlite")));
         },
         Kind::overwritten, Committed::allKept, 40},
        {"an older version of the database written in place after another connection's checkpoint that keeps the "
         "log",
         [](const QString& library, const QString& scratch) {
             sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")});
             writeInPlace(library, bytesOf(scratch + QStringLiteral("/before.sqlite")));
         },
         Kind::overwritten, Committed::allKept, 40},
        {"another database written in place after another connection's checkpoint and rows of its own",
         [&](const QString& library, const QString& scratch) {
             sqliteRun(library,
                       {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"),
                        QStringLiteral("INSERT INTO note VALUES ('another program''s row')")});
             const QString other = scratch + QStringLiteral("/other-now.sqlite");
             makeDatabase(other, 1, 30, QStringLiteral("other"));
             writeInPlace(library, bytesOf(other));
         },
         Kind::overwritten},
        {"an older copy of the log put back, without rows another program added since",
         [](const QString& library, const QString&) {
             const QByteArray older = bytesOf(library + QStringLiteral("-wal"));
             sqliteRun(library, {QStringLiteral("INSERT INTO note VALUES ('another program''s row')")});
             writeInPlace(library + QStringLiteral("-wal"), older);
         },
         Kind::sideFilesReplaced, Committed::allKept, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString library = dir.filePath(QStringLiteral("library.sqlite"));
        makeDatabase(library, 1, 40, QStringLiteral("note"));
        ASSERT_TRUE(QFile::copy(library, dir.filePath(QStringLiteral("before.sqlite"))));
        auto db = openDb(library);
        ASSERT_TRUE(db);
        db->noteFileInPlace();
        if (c.writtenBefore) {
            insertRows(*db, 20);  // in the log only
            ASSERT_TRUE(QFileInfo(library + QStringLiteral("-wal")).size() > 0);
        } else {
            ASSERT_EQ(db->queryInt64(QStringLiteral("SELECT count(*) FROM note")).value_or(-1), 40);
        }
        ASSERT_EQ(db->fileInPlace().kind, Kind::same);

        c.change(library, dir.path());
        const QByteArray put = bytesOf(library);
        const QByteArray putLog = bytesOf(library + QStringLiteral("-wal"));
        const QByteArray putMemory = bytesOf(library + QStringLiteral("-shm"));
        const auto there = db->fileInPlace();
        EXPECT_EQ(there.kind, c.told);
        if (c.told == Kind::sideFilesReplaced) {
            EXPECT_EQ(there.committed, c.committed);
        }
        if (c.told == Kind::overwritten) {
            // Writes that did not look first, more than a checkpoint's worth
            // (on a file cut short they may fail).
            for (int i = 0; i < 1100; ++i)
                (void)db->execute(QStringLiteral("INSERT INTO note VALUES ('written after %1')").arg(i));
            EXPECT_EQ(db->fileInPlace().kind, c.told) << "still told";
        }
        db->letGoOfFile();
        db.reset();

        EXPECT_EQ(bytesOf(library), put) << "the file is as it was put there";
        if (c.told == Kind::sideFilesReplaced) {
            EXPECT_EQ(bytesOf(library + QStringLiteral("-wal")), putLog);
            EXPECT_EQ(bytesOf(library + QStringLiteral("-shm")), putMemory);
        } else {
            EXPECT_FALSE(QFile::exists(library + QStringLiteral("-wal"))) << "the connection's log is gone";
            EXPECT_FALSE(QFile::exists(library + QStringLiteral("-shm")));
        }
        if (c.rowsAfter >= 0) {
            EXPECT_EQ(sqliteTool(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM note")), QString::number(c.rowsAfter));
        }
        if (c.told == Kind::overwritten && c.rowsAfter >= 0) {
            EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM note WHERE v LIKE 'written after%'")),
                      QStringLiteral("0"));
        }
    }
}

// What another program does that leaves what the connection committed as
// it was: a new time on the file, the same bytes written again, new modes
// on the file or its folder, its own use of SQLite (reads, copies, inserts,
// checkpoints into the file, a log emptied and begun again by a connection
// of its own), the files copied elsewhere, an older copy of the log put back
// once everything in it is in the file. None of it is told; the connection
// goes on, and at closing everything is in the file, as the sqlite3 tool
// reads it. A log or shared memory removed or moved away is made good as
// SQLite would at closing: what the connection holds goes into the file,
// and it goes on with new ones.
TEST(SqliteDatabase, WhatLeavesTheDatabaseAsItWasIsNoChange)
{
    using Kind = SqliteDatabase::FileInPlace::Kind;
    struct Case {
        const char* name;
        std::function<void(const QString& library, const QString& scratch)> act;
        int othersRows = 0;   // rows the act added to a table of its own
        bool remade = false;  // the side files were made anew
    };
    const auto setMode = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << std::strerror(errno);
    };
    const QString ownRow = QStringLiteral("CREATE TABLE IF NOT EXISTS mine (x); INSERT INTO mine VALUES (1);");
    const Case cases[] = {
        {"a new time on the file",
         [](const QString& library, const QString&) {
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(library).constData(), nullptr, 0), 0);
         }},
        {"the same bytes copied back over the file",
         [](const QString& library, const QString&) { writeInPlace(library, bytesOf(library)); }},
        {"new modes on the file and its folder",
         [&](const QString& library, const QString& scratch) {
             setMode(library, 0644);
             setMode(library, 0600);
             setMode(scratch, 0500);
             setMode(scratch, 0700);
         }},
        {"reads, a backup, a dump and a copy by VACUUM INTO",
         [](const QString& library, const QString& scratch) {
             sqliteRun(library, {QStringLiteral("SELECT count(*) FROM note")});
             sqliteRun(library, {QStringLiteral(".backup %1/backup.sqlite").arg(scratch)});
             sqliteRun(library, {QStringLiteral(".dump")});
             sqliteRun(library, {QStringLiteral("VACUUM INTO '%1/vacuumed.sqlite'").arg(scratch)});
         }},
        {"rows inserted by another program",
         [&](const QString& library, const QString&) { sqliteRun(library, {ownRow}); }, 1},
        {"a checkpoint that empties the log, alone",
         [](const QString& library, const QString&) {
             sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
         }},
        {"a checkpoint that empties the log, then rows inserted by another connection",
         [&](const QString& library, const QString&) {
             sqliteRun(library, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
             sqliteRun(library, {ownRow});
         },
         1},
        {"the three files copied elsewhere",
         [](const QString& library, const QString& scratch) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 ASSERT_TRUE(QFile::copy(library + QLatin1String(suffix),
                                         scratch + QStringLiteral("/copied") + QLatin1String(suffix)));
         }},
        {"an older copy of the log put back once everything in it is in the file",
         [&](const QString& library, const QString&) {
             const QByteArray older = bytesOf(library + QStringLiteral("-wal"));
             sqliteRun(library,
                       {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), ownRow,
                        QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")});
             writeInPlace(library + QStringLiteral("-wal"), older);
         },
         1},
        {"the same bytes put in place through a temporary name, as sync tools and editors write",
         [](const QString& library, const QString&) {
             ASSERT_TRUE(quilo::test::putAgainThroughTemporaryName(library));
         }},
        {"the three files put in place through temporary names",
         [](const QString& library, const QString&) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 ASSERT_TRUE(quilo::test::putAgainThroughTemporaryName(library + QLatin1String(suffix)));
         }},
        {"the log removed",
         [](const QString& library, const QString&) { ASSERT_TRUE(QFile::remove(library + QStringLiteral("-wal"))); },
         0, true},
        {"the log and the shared memory removed",
         [](const QString& library, const QString&) {
             ASSERT_TRUE(QFile::remove(library + QStringLiteral("-wal")));
             ASSERT_TRUE(QFile::remove(library + QStringLiteral("-shm")));
         },
         0, true},
        {"the shared memory removed",
         [](const QString& library, const QString&) { ASSERT_TRUE(QFile::remove(library + QStringLiteral("-shm"))); },
         0, true},
        {"the log moved away",
         [](const QString& library, const QString& scratch) {
             ASSERT_TRUE(QFile::rename(library + QStringLiteral("-wal"), scratch + QStringLiteral("/moved-wal")));
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString library = dir.filePath(QStringLiteral("library.sqlite"));
        makeDatabase(library, 1, 40, QStringLiteral("note"));
        auto db = openDb(library);
        ASSERT_TRUE(db);
        db->noteFileInPlace();
        insertRows(*db, 20);  // in the log only
        ASSERT_EQ(db->fileInPlace().kind, Kind::same);

        c.act(library, dir.path());
        const auto there = db->fileInPlace();
        EXPECT_EQ(there.kind, Kind::same);
        EXPECT_EQ(there.sideFilesRemade, c.remade);
        insertRows(*db, 20);
        EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after the connection's own rows";
        EXPECT_EQ(db->queryInt64(QStringLiteral("SELECT count(*) FROM note")).value_or(-1), 80);
        db.reset();

        EXPECT_FALSE(QFile::exists(library + QStringLiteral("-wal"))) << "folded into the file at closing";
        EXPECT_EQ(sqliteTool(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM note")), QStringLiteral("80"));
        if (c.othersRows > 0) {
            EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM mine")), QString::number(c.othersRows));
        }
    }
}

// The file the connection opened, no longer at its path: another file moved
// into its place, or another written over it in place. What the connection
// had committed goes into a new file of its own: read through the
// connection while it still holds the file it opened; from a copy of the
// library made since its log was begun, with that log, once the file's
// bytes are another's. Without such a copy nothing is made.
TEST(SqliteDatabase, WhatTheConnectionCommittedIsKeptApartFromAFileThatTookItsPlace)
{
    using Kind = SqliteDatabase::FileInPlace::Kind;
    struct Case {
        const char* name;
        bool inPlace;           // written over in place, as cp does; otherwise moved there
        bool copyBeforeLog;     // the only copy was made before the log was begun
        bool copyAtOnce;        // the copy was made right as the log was begun, within the same tick
        bool copyLast = false;  // the copy was made after the last write, and a look found the files as they were
    };
    const Case cases[] = {
        {"another file moved into its place", false, false, false},
        {"another file written over it, with a copy made since", true, false, false},
        {"another file written over it, with a copy made at once", true, false, true},
        {"another file written over it, with only an older copy", true, true, false},
        {"another file written over it, with a copy made after the last write", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString library = dir.filePath(QStringLiteral("library.sqlite"));
        const QString copy = dir.filePath(QStringLiteral("default_copy.store"));
        makeDatabase(library, 1, 40, QStringLiteral("note"));
        if (c.copyBeforeLog) {
            auto before = openDb(library);
            ASSERT_TRUE(before && before->backupTo(copy).has_value());
            // Older by the clock files are stamped with too, whose ticks
            // come some milliseconds apart.
            for (int i = 0; i < 5000 && coarseNowNs() <= bornNs(copy); ++i) ::usleep(1000);
            ASSERT_GT(coarseNowNs(), bornNs(copy));
        }
        auto db = openDb(library);
        ASSERT_TRUE(db);
        db->noteFileInPlace();
        if (c.copyAtOnce) {
            ASSERT_TRUE(db->backupTo(copy).has_value());
        }
        insertRows(*db, 20);
        if (!c.copyBeforeLog && !c.copyAtOnce && !c.copyLast) {
            ASSERT_TRUE(db->backupTo(copy).has_value());
        }
        insertRows(*db, 20);  // only in the log
        if (c.copyLast) {
            ASSERT_TRUE(db->backupTo(copy).has_value());
            ASSERT_EQ(db->fileInPlace().kind, Kind::same);
        }

        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        makeDatabase(other, 1, 5, QStringLiteral("other"));
        if (c.inPlace)
            writeInPlace(library, bytesOf(other));
        else
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(library).constData()), 0);
        EXPECT_EQ(db->fileInPlace().kind, c.inPlace ? Kind::overwritten : Kind::replaced);

        const QString kept = dir.filePath(QStringLiteral("kept.sqlite"));
        const auto done = db->keepCommitted(kept, {copy});
        if (c.copyBeforeLog) {
            EXPECT_FALSE(done.has_value());
            EXPECT_FALSE(QFile::exists(kept));
        } else {
            ASSERT_TRUE(done.has_value()) << done.error().message.toStdString();
            EXPECT_EQ(sqliteTool(kept, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            EXPECT_EQ(sqliteTool(kept, QStringLiteral("SELECT count(*) FROM note")), QStringLiteral("80"));
            EXPECT_FALSE(QFile::exists(kept + QStringLiteral("-wal"))) << "one file of its own";
        }
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".keeping-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList())
            << "nothing left of the work";
        db->letGoOfFile();
        db.reset();
        EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM other")), QStringLiteral("5"));
    }
}

// A read that finds the database damaged ("malformed") folds nothing into
// the file afterwards, not as the connection closes either: the file on the
// disk is never made worse, and the log stays beside it.
TEST(SqliteDatabase, AfterADamagedReadNothingIsFoldedIntoTheFile)
{
    QTemporaryDir dir;
    const QString library = dir.filePath(QStringLiteral("library.sqlite"));
    makeDatabase(library, 1, 200, QStringLiteral("other"));
    makeDatabase(library, 1, 0, QStringLiteral("note"));
    auto db = openDb(library);
    ASSERT_TRUE(db);
    insertRows(*db, 20);  // in the log only
    // Pages of the other table, in the file alone, made nonsense.
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_GT(file.size(), 4 * 4096);
        ASSERT_TRUE(file.seek(2 * 4096));
        ASSERT_EQ(file.write(QByteArray(2 * 4096, '\xa5')), 2 * 4096);
    }
    const QByteArray damaged = bytesOf(library);
    const auto read = db->queryInt64(QStringLiteral("SELECT count(*) FROM other WHERE v LIKE '%x%'"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().reason, SqliteError::Reason::notADatabase) << read.error().message.toStdString();
    insertRows(*db, 5);
    db.reset();
    EXPECT_EQ(bytesOf(library), damaged);
    EXPECT_GT(QFileInfo(library + QStringLiteral("-wal")).size(), 0);
}

// What SQLite's own writers do leaves the files the connection's: its own
// commits past several automatic checkpoints, a large change given up,
// readers on connections of their own, another connection that writes,
// checkpoints (into the file, emptying the log) and begins the log again.
// At closing the log is folded into the file.
TEST(SqliteDatabase, SqlitesOwnWritersKeepTheFileTheConnections)
{
    using Kind = SqliteDatabase::FileInPlace::Kind;
    QTemporaryDir dir;
    const QString library = dir.filePath(QStringLiteral("library.sqlite"));
    makeDatabase(library, 1, 0, QStringLiteral("note"));
    auto db = openDb(library);
    ASSERT_TRUE(db);
    db->noteFileInPlace();
    EXPECT_GT(QFileInfo(library + QStringLiteral("-wal")).size(), 0) << "the log has a header of the connection's";
    auto reader = SqliteDatabase::open(library, SqliteDatabase::OpenMode::readOnly);
    ASSERT_TRUE(reader.has_value());
    for (int round = 0; round < 25; ++round) {
        insertRows(*db, 100);
        EXPECT_EQ((*reader)->queryInt64(QStringLiteral("SELECT count(*) FROM note")).value_or(-1), (round + 1) * 100);
        ASSERT_EQ(db->fileInPlace().kind, Kind::same) << "after " << (round + 1) * 100 << " rows";
    }
    {
        auto transaction = SqliteTransaction::begin(*db);
        ASSERT_TRUE(transaction.has_value());
        // More than the page cache holds: pages go into the log before the end.
        ASSERT_TRUE(db->execute(QStringLiteral("PRAGMA cache_size = 10")).has_value());
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(
                db->execute(QStringLiteral("INSERT INTO note VALUES ('%1')").arg(QString(2000, QLatin1Char('y'))))
                    .has_value());
    }
    EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after a change given up";
    reader->reset();
    {
        auto other = openDb(library);
        ASSERT_TRUE(other);
        insertRows(*other, 50);
        EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after another connection's rows";
        ASSERT_TRUE(other->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).has_value());
        EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after its checkpoint";
        insertRows(*other, 50);
        EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after it began the log again";
        ASSERT_TRUE(other->execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")).has_value());
        insertRows(*db, 10);
        ASSERT_TRUE(other->execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")).has_value());
        EXPECT_EQ(db->fileInPlace().kind, Kind::same) << "after checkpoints of both";
    }
    insertRows(*db, 10);
    EXPECT_EQ(db->fileInPlace().kind, Kind::same);
    db.reset();
    EXPECT_FALSE(QFile::exists(library + QStringLiteral("-wal")));
    EXPECT_EQ(sqliteTool(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM note")), QStringLiteral("2620"));
}

// Another connection's checkpoints caught midway: it copies pages into the
// file before it says so in the index, and begins the log again after. A look
// taken meanwhile decides nothing; every look finds the file the
// connection's, and nothing is lost.
TEST(SqliteDatabase, AnotherConnectionsCheckpointCaughtMidwayIsNoChange)
{
    using Kind = SqliteDatabase::FileInPlace::Kind;
    QTemporaryDir dir;
    const QString library = dir.filePath(QStringLiteral("library.sqlite"));
    makeDatabase(library, 1, 400, QStringLiteral("note"));
    auto db = openDb(library);
    ASSERT_TRUE(db);
    db->noteFileInPlace();
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread other([&] {
        auto writer = SqliteDatabase::open(library, SqliteDatabase::OpenMode::readWrite);
        if (!writer || !(*writer)->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS mine (x)"))) ++failures;
        for (int round = 0; writer && round < kRounds; ++round) {
            if (!(*writer)->execute(QStringLiteral("INSERT INTO mine VALUES (randomblob(30000))"))) ++failures;
            (void)(*writer)->execute(round % 2 == 0 ? QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")
                                                    : QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        }
        done = true;
    });
    int looks = 0;
    int written = 0;
    Kind seen = Kind::same;
    while (!done && seen == Kind::same) {
        seen = db->fileInPlace().kind;
        if (++looks % 8 == 0 && db->execute(QStringLiteral("INSERT INTO note VALUES ('written meanwhile')"))) ++written;
    }
    other.join();
    EXPECT_EQ(seen, Kind::same) << "after " << looks << " looks";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(db->fileInPlace().kind, Kind::same);
    db.reset();
    EXPECT_EQ(sqliteTool(library, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM note")), QString::number(400 + written));
    EXPECT_EQ(sqliteTool(library, QStringLiteral("SELECT count(*) FROM mine")), QString::number(kRounds));
}
