#include "platform/store/SqliteDatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
