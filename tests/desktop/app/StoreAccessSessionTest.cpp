/*
 * Starts the program on a store it may not write to and checks both what the user is told and what
 * stays on disk. Each case fills a fresh home and then takes write permission away, in that order,
 * because the preparation itself has to write there. The loop records names and bytes of the store
 * folder, runs the program until its alert is read and closed, and compares the spoken text, exit
 * code, error output and folder with what was expected or recorded.
 */
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"
#include "desktop/text/Strings.h"
#include "support/ProgramRun.h"
#include "support/ShellSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using quilo::test::ProgramHome;

namespace {
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so that a side file of any kind shows up. Sorting by
// name makes two listings comparable, and a folder that does not exist gives an empty list.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
}  // namespace

// Access rights bind only an ordinary user: under root the case runs again as
// one, with a session bus of its own for reading the window as a screen reader does.
TEST(Launch, StoreTheUserMayNotWriteIsExplainedInAWindowAndStaysUntouched)
{
    if (quilo::test::rerunAsUnprivilegedUser(quilo::test::Bus::own)) return;
    struct Case {
        const char* name;
        std::function<void(const ProgramHome&)> prepare;
        bool storeExisted;  // only then is the user told the file was left as it was
    };
    const auto healthyLibrary = [](const ProgramHome& home) {
        QDir().mkpath(home.appData());
        // A healthy library with some history in it.
        auto container = quilo::ModelContainer::open(home.storePath());
        // The container is local to this lambda, so this test lets go of the store before a caller
        // takes permissions away.
        ASSERT_TRUE(container.has_value());
        quilo::Recording recording = quilo::Recording::make(QStringLiteral("history"), QStringLiteral("en"));
        (*container)->mainContext().insert(recording);
        ASSERT_TRUE((*container)->mainContext().save().has_value());
    };
    const auto readOnlyFolder = [](const ProgramHome& home) {
        // Read and execute still let the folder be listed and entered, but nothing can be created
        // in it, not even a journal beside a store file that is itself writable.
        ASSERT_TRUE(QFile::setPermissions(home.appData(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    };
    const Case cases[] = {
        {"the folder cannot be written",
         [&](const ProgramHome& home) {
             QDir().mkpath(home.appData());
             QFile note(home.appData() + QStringLiteral("/keep.txt"));
             ASSERT_TRUE(note.open(QIODevice::WriteOnly));
             note.write("unchanged");
             note.close();
             readOnlyFolder(home);
         },
         false},
        {"the folder of a library cannot be written",
         [&](const ProgramHome& home) {
             healthyLibrary(home);
             readOnlyFolder(home);
         },
         true},
        {"the store file can only be read",
         [&](const ProgramHome& home) {
             healthyLibrary(home);
             // The folder stays writable here, so a backup or side file could be created; the
             // unchanged listing below shows that none was.
             ASSERT_TRUE(QFile::setPermissions(home.storePath(), QFileDevice::ReadOwner));
         },
         true},
        // The first launch, where the library's own folder cannot be made.
        {"the folder cannot be made",
         [&](const ProgramHome& home) {
             ASSERT_TRUE(QFile::setPermissions(home.dataHome(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        c.prepare(home);
        // Recorded after the preparation and before the program starts, so a difference can only
        // come from the run.
        const QStringList entriesBefore = folderEntries(home.appData());
        QMap<QString, QByteArray> before;
        for (const QString& name : entriesBefore) before[name] = fileBytes(home.appData() + QLatin1Char('/') + name);

        const auto outcome =
            quilo::test::runUntilAlertAndClose(home, quilo::uiText("store_open_failed_title"), home.storePath());
        ASSERT_FALSE(outcome.title.isEmpty()) << "no window told the user; stderr:\n"
                                              << outcome.errorOutput.toStdString();
        const QString spoken = outcome.spoken.join(QLatin1Char('\n'));
        EXPECT_TRUE(spoken.contains(quilo::uiText("store_open_not_writable"))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(quilo::uiTextArg("store_open_file", {home.storePath()}))) << spoken.toStdString();
        // Compared as equal rather than just expected: the sentence must also be absent where no
        // store existed, as in the first case.
        EXPECT_EQ(spoken.contains(quilo::uiText("store_open_untouched")), c.storeExisted) << spoken.toStdString();
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.errorOutput.contains(QStringLiteral("Could not create ModelContainer: ")))
            << outcome.errorOutput.toStdString();
        EXPECT_FALSE(outcome.errorOutput.contains(QStringLiteral("StoreHealthCheck"))) << "no check, no backup";
        EXPECT_EQ(folderEntries(home.appData()), entriesBefore) << "no backup folder, no side files";
        for (const QString& name : entriesBefore)
            EXPECT_EQ(fileBytes(home.appData() + QLatin1Char('/') + name), before[name]) << name.toStdString();
        // Entries cannot be removed from a folder without write permission, so it is given back
        // before the home goes. The result is ignored because the inner folder may not exist.
        for (const QString& folder : {home.dataHome(), home.appData()})
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}
