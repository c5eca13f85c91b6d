/*
 * Installs the built program into a throwaway prefix, checks what landed there, then starts it
 * from the installed desktop entry. Later steps read what the install wrote, so a failed install
 * ends the test at once. The entry's Exec value becomes the command that is run, and its
 * StartupWMClass is compared with the class of the window that appears.
 */
#include "support/ShellSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace quilo::test;

namespace {
// Every file below `root`, relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    // Directory iteration has no promised order; the caller compares with a sorted list.
    files.sort();
    return files;
}

// Gives the first match in the main group, or an empty string when the file or key is missing.
// Because "=" must follow the key, "Name" matches neither "Name[de]=" nor a "Name=" under another
// group's heading.
QString desktopValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}
}  // namespace

// A user installs the program and starts it from the desktop's menu.
TEST(Install, PutsTheProgramItsEntryAndIconWhereTheDesktopLooksAndTheEntryStartsIt)
{
    QTemporaryDir prefix;
    // The install needs the top of the build tree, taken as the parent of the test binary's
    // folder: /b/tests gives /b.
    const QString buildDir = QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
    QProcess install;
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    // Compares the whole list, so an extra installed file fails as a missing one does.
    EXPECT_EQ(filesBelow(prefix.path()),
              (QStringList{"bin/quilo-desktop", "share/applications/com.quilo.desktop.desktop",
                           "share/icons/hicolor/scalable/apps/com.quilo.desktop.svg"}));
    EXPECT_TRUE(QFileInfo(prefix.path() + "/bin/quilo-desktop").isExecutable());

    const QString entry = prefix.path() + "/share/applications/com.quilo.desktop.desktop";
    EXPECT_EQ(desktopEntryComplaints(entry), QString()) << "the desktop's own validator accepts the entry";
    EXPECT_EQ(desktopValue(entry, "Type"), "Application");
    EXPECT_EQ(desktopValue(entry, "Name"), "Quilo Desktop");
    EXPECT_EQ(desktopValue(entry, "Icon"), "com.quilo.desktop") << "the icon is named after the application id";
    EXPECT_EQ(desktopValue(entry, "Terminal"), "false");
    const QStringList exec = desktopValue(entry, "Exec").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(exec.isEmpty());

    QFile icon(prefix.path() + "/share/icons/hicolor/scalable/apps/com.quilo.desktop.svg");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    while (!svg.atEnd()) svg.readNext();
    // The loop also stops at malformed XML, so only the error flag tells a complete document from
    // a broken one.
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();

    // Start it as a desktop would: the Exec line through PATH.
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    QProcess program;
    QProcessEnvironment env = home.environment();
    // The prefix goes first so that the installed copy wins over another of the same name.
    env.insert("PATH", prefix.path() + "/bin:" + env.value("PATH"));
    program.setProcessEnvironment(env);
    program.setProgram(QStringLiteral("sh"));
    // With exec the program replaces the shell and keeps its process id, which the window search
    // and terminate() below rely on.
    program.setArguments({QStringLiteral("-c"), QStringLiteral("exec ") + exec.join(QLatin1Char(' '))});
    program.start();
    ASSERT_TRUE(program.waitForStarted());
    std::optional<unsigned long> window;
    const bool shown = waitUntil([&] { return (window = windowOfProcess(program.processId())).has_value(); },
                                 std::chrono::seconds(30));
    EXPECT_TRUE(shown) << program.readAllStandardError().toStdString();
    if (shown) {
        EXPECT_EQ(windowClass(*window), desktopValue(entry, "StartupWMClass"))
            << "the desktop matches the window to its entry";
    }
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(30'000));
    // terminate() sends SIGTERM, so the program has to turn that into an ordinary quit with status
    // 0.
    EXPECT_EQ(program.exitCode(), 0);
}
