// Where temporary recordings and the mute note live when the session has no
// runtime folder: one private folder of the user's, the same at every launch.
#include "core/Paths.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quilo;

namespace {
struct Folder {
    bool exists = false;
    bool isLink = false;
    unsigned mode = 0;
    uid_t owner = 0;
};

Folder inspect(const QString& path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, S_ISLNK(st.st_mode), unsigned(st.st_mode & 07777), st.st_uid};
}
}  // namespace

TEST(Paths, WithoutARuntimeFolderOneStablePrivateFolderServesEveryLaunch)
{
    // Permission bits and owners: as an ordinary user, never as root.
    if (test::rerunAsUnprivilegedUser()) return;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    qputenv("TMPDIR", QFile::encodeName(root.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString stable = root.path() + QStringLiteral("/quilo-") + QString::number(::getuid());

    // This run's folder.
    const auto chosen = Paths::privateTempDir();
    ASSERT_TRUE(chosen.has_value()) << chosen.error().toStdString();
    EXPECT_EQ(*chosen, stable);
    Folder folder = inspect(stable);
    EXPECT_TRUE(folder.exists && !folder.isLink);
    EXPECT_EQ(folder.mode, 0700u);
    EXPECT_EQ(folder.owner, ::getuid());

    // The next launch (a fresh choice) lands in the same folder and finds what this one left.
    QFile note(stable + QStringLiteral("/left-behind"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    auto again = Paths::resolvePrivateTempDir();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, stable);
    EXPECT_TRUE(QFile::exists(*again + QStringLiteral("/left-behind")));

    // Our own folder opened up by mistake is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(stable).constData(), 0755), 0);
    again = Paths::resolvePrivateTempDir();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, stable);
    EXPECT_EQ(inspect(stable).mode, 0700u);

    // The name taken by a link or a file (someone got there first): neither is
    // followed nor changed; the user's own cache holds the folder instead.
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    const QString fallback = root.path() + QStringLiteral("/cache/QuiloDesktop/run");
    struct Case {
        const char* name;
        std::function<bool()> squat;
    };
    const Case cases[] = {
        {"a link to another folder", [&] { return QFile::link(elsewhere, stable); }},
        {"a plain file",
         [&] {
             QFile file(stable);
             return file.open(QIODevice::WriteOnly);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFileInfo previous(stable);
        if (previous.isSymLink() || previous.isFile())
            ASSERT_TRUE(QFile::remove(stable));
        else
            ASSERT_TRUE(QDir(stable).removeRecursively());
        ASSERT_TRUE(c.squat());
        const auto taken = Paths::resolvePrivateTempDir();
        ASSERT_TRUE(taken.has_value()) << taken.error().toStdString();
        EXPECT_EQ(*taken, fallback);
        EXPECT_EQ(inspect(fallback).mode, 0700u);
        EXPECT_EQ(inspect(elsewhere).mode, 0755u) << "the link was not followed";
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_EQ(Paths::resolvePrivateTempDir().value_or(QString()), fallback) << "and it stays the same";
    }
    QFile::remove(stable);
}
