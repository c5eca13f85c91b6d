#pragma once

#include "desktop/model/ModelContainer.h"
#include "platform/store/SqliteDatabase.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quilo::test {

// A library store in a temporary folder, with a second raw connection for
// inspecting and damaging the file the way an outside tool would.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto opened = ModelContainer::open(storePath());
        ASSERT_TRUE(opened.has_value()) << opened.error().message.toStdString();
        container = std::move(*opened);
    }

    QString storePath() const { return m_dir.path() + QStringLiteral("/QuiloDesktop.sqlite"); }
    QString dirPath() const { return m_dir.path(); }
    ModelContext& context() { return container->mainContext(); }

    // Runs SQL on a separate connection (committed at once).
    void rawExecute(const QString& sql)
    {
        auto db = platform::SqliteDatabase::open(storePath(), platform::SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE(db.has_value());
        auto done = (*db)->execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message.toStdString();
    }
    qint64 rawCount(const QString& table)
    {
        auto db = platform::SqliteDatabase::open(storePath(), platform::SqliteDatabase::OpenMode::readOnly);
        if (!db) return -1;
        return (*db)->queryInt64(QStringLiteral("SELECT count(*) FROM ") + table).value_or(-1);
    }
    // The one number a query gives, read from the file apart from the store.
    qint64 rawValue(const QString& sql)
    {
        auto db = platform::SqliteDatabase::open(storePath(), platform::SqliteDatabase::OpenMode::readOnly);
        if (!db) return -1;
        return (*db)->queryInt64(sql).value_or(-1);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ModelContainer> container;
};

}  // namespace quilo::test
