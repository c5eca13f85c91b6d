#include "desktop/app/ProgramRun.h"
#include "platform/store/SqliteDatabase.h"

#include <QFile>
#include <gtest/gtest.h>

using quilo::test::ProgramHome;
using namespace quilo::platform;

namespace {
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasLineStartingWith(const QString& output, const QString& prefix)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(prefix); });
}
}  // namespace

TEST(Launch, StoreThatCannotBeOpenedEndsTheProgramAndStaysUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const ProgramHome&)> prepare;
        QString damagedPath;  // compared byte for byte
    };
    const auto newerStore = [](const ProgramHome& home) {
        QDir().mkpath(home.appData());
        auto db = SqliteDatabase::open(home.storePath(), SqliteDatabase::OpenMode::readWriteCreate);
        ASSERT_TRUE((*db)->execute(QStringLiteral("CREATE TABLE recording (x); PRAGMA user_version = 7;")).has_value());
    };
    const auto notADatabase = [](const ProgramHome& home) {
        QDir().mkpath(home.appData());
        QFile file(home.storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("not a database at all\n").repeated(100));
    };
    const auto folderIsAFile = [](const ProgramHome& home) {
        QFile file(home.appData());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("in the way");
    };
    const Case cases[] = {
        {"newer schema", newerStore, QStringLiteral("/.local/share/QuiloDesktop/QuiloDesktop.sqlite")},
        {"not a database", notADatabase, QStringLiteral("/.local/share/QuiloDesktop/QuiloDesktop.sqlite")},
        {"folder cannot be made", folderIsAFile, QStringLiteral("/.local/share/QuiloDesktop")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        c.prepare(home);
        const QString path = home.root() + c.damagedPath;
        const QByteArray before = fileBytes(path);
        ASSERT_FALSE(before.isEmpty());

        const auto outcome = home.run();
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_TRUE(hasLineStartingWith(outcome.errorOutput, QStringLiteral("Could not create ModelContainer: ")))
            << outcome.errorOutput.toStdString();
        EXPECT_EQ(fileBytes(path), before);
    }
}
