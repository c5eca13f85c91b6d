#include "platform/store/SqliteFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quilo::platform::sqlitefiles;

namespace {
// A connection of SQLite's own to `path`, closed with the test.
struct Connection {
    explicit Connection(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void run(const char* sql) const { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    sqlite3* db = nullptr;
};

// Writes `rows` rows of text of about `bytes` bytes, one commit each.
void insert(const Connection& connection, int rows, int bytes)
{
    for (int i = 0; i < rows; ++i) {
        const QByteArray sql = "INSERT INTO note VALUES (printf('%.*c', " + QByteArray::number(bytes) + ", 'a'))";
        connection.run(sql.constData());
    }
}
}  // namespace

// What SQLite's checkpoints leave in the file is foretold from the pages as
// they were and the log's frames: a passive one that copies the whole log, one
// that empties it, and the file cut shorter by a commit that freed pages.
// The index counts every commit, and the frames read say which close one.
TEST(SqliteFiles, ACheckpointLeavesTheFileAsTheLogsFramesForetell)
{
    struct Case {
        const char* name;
        const char* checkpoint;
        bool shrink;  // the last commit deletes most rows and gives the free pages back
    };
    const Case cases[] = {
        {"a passive checkpoint", "PRAGMA wal_checkpoint(PASSIVE)", false},
        {"a checkpoint that empties the log", "PRAGMA wal_checkpoint(TRUNCATE)", false},
        {"a checkpoint after the database grew smaller", "PRAGMA wal_checkpoint(TRUNCATE)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.sqlite"));
        {
            const Connection setup(path);
            setup.run("PRAGMA auto_vacuum=FULL; PRAGMA journal_mode=WAL; CREATE TABLE note (v TEXT)");
            insert(setup, 50, 3000);
        }
        const Connection connection(path);
        connection.run("PRAGMA wal_autocheckpoint=0");
        insert(connection, 1, 10);  // opens the log and the shared memory
        connection.run("PRAGMA wal_checkpoint(TRUNCATE)");
        LogIndex before;
        ASSERT_EQ(readIndex(mainFileOf(connection.db), before), IndexRead::read);
        ASSERT_EQ(before.lastFrame, 0u);
        const auto pagesBefore = pagesOf(mainFileOf(connection.db), 4096);
        ASSERT_TRUE(pagesBefore);

        insert(connection, 20, 2500);
        if (c.shrink) connection.run("DELETE FROM note WHERE rowid > 5");
        LogIndex index;
        ASSERT_EQ(readIndex(mainFileOf(connection.db), index), IndexRead::read);
        EXPECT_EQ(index.changes - before.changes, c.shrink ? 21u : 20u);
        EXPECT_EQ(index.backfilled, 0u);
        EXPECT_TRUE(logHolds(logFileOf(connection.db), index));
        const auto frames = framesOf(logFileOf(connection.db), index.salts, index.pageSize, 1, index.lastFrame);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), index.lastFrame);
        EXPECT_EQ(std::count_if(frames->begin(), frames->end(), [](const Frame& f) { return f.commitPages != 0; }),
                  c.shrink ? 21 : 20);
        EXPECT_EQ(frames->back().commitPages, index.databasePages);
        EXPECT_FALSE(framesOf(logFileOf(connection.db), QByteArray(8, 'x'), index.pageSize, 1, index.lastFrame))
            << "frames of another log";

        EXPECT_TRUE(noCheckpointUnderWay(mainFileOf(connection.db)));
        connection.run(c.checkpoint);
        const auto pagesAfter = pagesOf(mainFileOf(connection.db), 4096);
        ASSERT_TRUE(pagesAfter);
        if (c.shrink) {
            EXPECT_LT(pagesAfter->pages.size(), pagesBefore->pages.size());
        }
        EXPECT_NE(*pagesAfter, *pagesBefore);
        EXPECT_EQ(afterCheckpoint(*pagesBefore, *frames, index.databasePages), *pagesAfter);
        // Without the frames, or with a page of them changed, it is another file.
        EXPECT_NE(afterCheckpoint(*pagesBefore, {}, index.databasePages), *pagesAfter);
        std::vector<Frame> changed = *frames;
        changed.back().digest ^= 1;
        EXPECT_NE(afterCheckpoint(*pagesBefore, changed, index.databasePages), *pagesAfter);
    }
}

// A checkpoint under way holds SQLite's checkpoint lock, which another
// connection's look finds taken; once it is done the files are at rest.
TEST(SqliteFiles, ACheckpointUnderWayIsSeenByItsLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    const Connection one(path);
    one.run("PRAGMA journal_mode=WAL; CREATE TABLE note (v TEXT)");
    insert(one, 3, 100);
    const Connection other(path);
    insert(other, 1, 100);
    sqlite3_file* file = mainFileOf(other.db);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->pMethods->xShmLock(file, 1, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE), SQLITE_OK);
    EXPECT_FALSE(noCheckpointUnderWay(mainFileOf(one.db)));
    ASSERT_EQ(file->pMethods->xShmLock(file, 1, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE), SQLITE_OK);
    EXPECT_TRUE(noCheckpointUnderWay(mainFileOf(one.db)));
    EXPECT_TRUE(noCheckpointUnderWay(mainFileOf(one.db))) << "the look gave the lock back";
    insert(other, 1, 100);
    other.run("PRAGMA wal_checkpoint(PASSIVE)");
}

// Two files are the same by every byte: a copy is, and a copy with one byte
// changed anywhere, or one byte longer, is not.
TEST(SqliteFiles, SameBytesAreToldByEveryByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    {
        const Connection setup(path);
        setup.run("CREATE TABLE note (v TEXT)");
        insert(setup, 200, 1000);
    }
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    const auto same = [&](const QByteArray& copyBytes) {
        const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
        QFile::remove(copy);
        QFile file(copy);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(copyBytes);
        file.close();
        const Connection one(path);
        const Connection other(copy);
        return sameBytes(mainFileOf(one.db), mainFileOf(other.db));
    };
    EXPECT_TRUE(same(bytes));
    for (const qsizetype at : {qsizetype(0), bytes.size() / 2, bytes.size() - 1}) {
        QByteArray changed = bytes;
        changed[at] = char(changed[at] ^ 0x40);
        EXPECT_FALSE(same(changed)) << "a byte changed at " << at;
    }
    EXPECT_FALSE(same(bytes + '\0'));
}
