#pragma once

#include "desktop/text/Strings.h"
#include "platform/store/SqliteDatabase.h"
#include "support/FileSizeLimit.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace quilo::test {

// A write of the library that fails for real while the object lives, as the
// user meets it:
// - fileSizeLimit: no file of this process may grow (as under ulimit -f): the
//   store's write-ahead log takes no page;
// - replacedFile: another SQLite file stands where the library's file was
//   (moved aside meanwhile and put back at the end, so that the same store
//   works again afterwards).
class StoreFault {
public:
    enum class Kind { fileSizeLimit, replacedFile };

    StoreFault(Kind kind, QString storePath) : m_kind(kind), m_storePath(std::move(storePath))
    {
        if (m_kind == Kind::fileSizeLimit) {
            m_limit.emplace(16);
            EXPECT_TRUE(m_limit->ok());
            return;
        }
        // Made beside it and moved in whole: opened at the library's name, the
        // new file would take the library's write-ahead log for its own.
        const QString other = m_storePath + QStringLiteral(".other");
        {
            auto made = platform::SqliteDatabase::open(other, platform::SqliteDatabase::OpenMode::readWriteCreate);
            EXPECT_TRUE(made.has_value());
            if (made) {
                EXPECT_TRUE((*made)->execute(QStringLiteral("CREATE TABLE other (x TEXT)")).has_value());
            }
        }
        EXPECT_TRUE(QFile::rename(m_storePath, aside()));
        EXPECT_TRUE(QFile::rename(other, m_storePath));
    }
    ~StoreFault()
    {
        if (m_kind == Kind::fileSizeLimit) return;
        QFile::remove(m_storePath);
        QFile::rename(aside(), m_storePath);
    }
    StoreFault(const StoreFault&) = delete;
    StoreFault& operator=(const StoreFault&) = delete;

    static const char* name(Kind kind) { return kind == Kind::fileSizeLimit ? "file size limit" : "replaced file"; }
    // The key of the reason the user is told.
    const char* reasonKey() const
    {
        return m_kind == Kind::fileSizeLimit ? "store_write_size_limit" : "store_write_not_a_library";
    }
    // A text told to the user holds the reason, and the store's own words
    // for whoever helps them; a replaced file also what became of the library.
    void expectWhy(const QString& told) const
    {
        EXPECT_TRUE(told.contains(uiText(reasonKey()))) << told.toStdString();
        const QString words = m_kind == Kind::fileSizeLimit ? QStringLiteral("disk I/O error")
                                                            : QStringLiteral("another file now stands in its place");
        EXPECT_TRUE(told.contains(words)) << told.toStdString();
        EXPECT_EQ(told.contains(uiTextArg("store_write_file_lost", {m_storePath})), m_kind == Kind::replacedFile)
            << told.toStdString();
    }

private:
    QString aside() const { return m_storePath + QStringLiteral(".aside"); }

    Kind m_kind;
    QString m_storePath;
    std::optional<ScopedFileSizeLimit> m_limit;
};

}  // namespace quilo::test
