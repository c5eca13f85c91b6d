/*
 * These tests run LinuxOllamaLauncher against throwaway folders holding small shell scripts named
 * `ollama`, so no real server is needed. The first two cover the lookup: which entry in which
 * folder counts, and which folders are used by default. The last one follows the whole path: a
 * looked-up executable is launched, the script records the arguments it got, and the test polls
 * that record until its closing line is there.
 */
#include "platform/workspace/OllamaLauncher.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;
using platform::LinuxOllamaLauncher;

namespace {

// A stand-in `ollama` that writes each argument on a line of `record`, and
// something on its output streams (which must go nowhere).
void writeStub(const QString& path, const QString& record)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // arg() fills both %1 places with the record's path. The closing `end` line tells a reader
    // that every argument before it has been written.
    file.write(QStringLiteral(
                   "#!/bin/sh\necho started\necho oops >&2\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                   "printf 'end\\n' >> '%1'\n")
                   .arg(record)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// The launched script may still be running when launch() returns, so this rereads the file until
// the closing line shows up. If the wait gives up, the text read last is returned and the caller's
// comparison fails showing it.
QString readRecord(const QString& path)
{
    QString text;
    test::waitUntil([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        text = QString::fromUtf8(file.readAll());
        return text.endsWith(QStringLiteral("end\n"));
    });
    return text;
}

}  // namespace

TEST(OllamaLauncher, FindsOnlyARegularExecutableFileInTheFoldersInOrder)
{
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("a")), directory = dir.filePath(QStringLiteral("b")),
                  first = dir.filePath(QStringLiteral("c")), second = dir.filePath(QStringLiteral("d"));
    for (const QString& folder : {notExecutable, directory, first, second}) QDir().mkpath(folder);
    QFile plain(notExecutable + QStringLiteral("/ollama"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QDir().mkpath(directory + QStringLiteral("/ollama"));  // a folder named like the program
    writeStub(first + QStringLiteral("/ollama"), dir.filePath(QStringLiteral("unused")));
    writeStub(second + QStringLiteral("/ollama"), dir.filePath(QStringLiteral("unused")));

    // Neither folder may count: the first holds a file without the executable bit, the second a
    // directory, whose own permission bits normally include execute, so a permission test alone
    // would accept it.
    EXPECT_EQ(LinuxOllamaLauncher({notExecutable, directory}).executablePath(), std::nullopt);
    EXPECT_EQ(LinuxOllamaLauncher({notExecutable, directory, first, second}).executablePath(),
              first + QStringLiteral("/ollama"));
    EXPECT_EQ(LinuxOllamaLauncher(QStringList{}).executablePath(), std::nullopt);
}

TEST(OllamaLauncher, DefaultFoldersAreTheFixedOnesThenTheAbsolutePathEntries)
{
    const QByteArray saved = qgetenv("PATH");
    // Of the four entries, the relative and the empty one must be dropped, and /usr/bin must not
    // appear twice as it is already a fixed folder. Only /opt/tools is added.
    qputenv("PATH", "/opt/tools:relative/bin::/usr/bin");
    const QStringList folders = LinuxOllamaLauncher::defaultFolders();
    qputenv("PATH", saved);
    EXPECT_EQ(folders,
              (QStringList{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                           QDir::homePath() + QStringLiteral("/.local/bin"), QStringLiteral("/opt/tools")}));
}

TEST(OllamaLauncher, StartsTheServerWithTheSingleArgumentServeAndNoShell)
{
    QTemporaryDir dir;
    // A folder name a shell would act on: without a shell it is only a name.
    const QString folder = dir.filePath(QStringLiteral("bin $(touch injected)"));
    QDir().mkpath(folder);
    const QString record = dir.filePath(QStringLiteral("argv.txt"));
    writeStub(folder + QStringLiteral("/ollama"), record);

    LinuxOllamaLauncher launcher({folder});
    const auto executable = launcher.executablePath();
    ASSERT_TRUE(executable.has_value());
    ASSERT_TRUE(launcher.launch(*executable).has_value());
    // One argument gives one line before `end`; an extra or split argument would add lines.
    EXPECT_EQ(readRecord(record), QStringLiteral("serve\nend\n"));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("injected"))));

    EXPECT_FALSE(launcher.launch(dir.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(launcher.launch(QStringLiteral("ollama")).has_value()) << "a bare name would be looked up on PATH";
}
