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
