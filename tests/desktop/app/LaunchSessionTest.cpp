#include "desktop/text/Strings.h"
#include "platform/store/SqliteDatabase.h"
#include "support/FileSizeLimit.h"
#include "support/ProgramRun.h"
#include "support/ShellSupport.h"
#include "support/SmallDisk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using quilo::uiText;
using quilo::uiTextArg;
using quilo::test::ProgramHome;
using quilo::test::RunningProgram;
namespace test = quilo::test;
using namespace quilo::platform;

namespace {
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");

std::unique_ptr<SqliteDatabase> openReadOnly(const QString& path)
{
    auto db = SqliteDatabase::open(path, SqliteDatabase::OpenMode::readOnly);
    return db ? std::move(*db) : nullptr;
}

QStringList column(SqliteDatabase& db, const QString& sql)
{
    QStringList values;
    auto statement = db.prepare(sql);
    while (statement && statement->step().value_or(false)) values << statement->columnText(0);
    return values;
}

QStringList backupNames(const ProgramHome& home)
{
    return QDir(home.appData() + QStringLiteral("/Backups"))
        .entryList({QStringLiteral("*.store")}, QDir::Files, QDir::Name);
}

// Backups are stamped to the second: the next launch starts in a later one.
void waitForNextSecond()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    quilo::test::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > now; }, std::chrono::seconds(3));
}

ProgramHome::Outcome launchOnce(ProgramHome& home)
{
    auto outcome = home.run(kLaunchDone);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errorOutput.toStdString();
    EXPECT_TRUE(outcome.errorOutput.contains(kLaunchDone)) << outcome.errorOutput.toStdString();
    return outcome;
}

bool hasLineStartingWith(const QString& output, const QString& prefix)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(prefix); });
}

// The line that says why the library would not open, in the log's own form
// (time, level, subsystem and category before it) and with its reason; no
// bare line of it outside that form.
void expectStoreOpenLine(const QString& output)
{
    static const QRegularExpression logged(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\S+ error com\\.quilo\\.desktop\\[app\\] "
                       "Could not create ModelContainer: \\S"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(logged.match(output).hasMatch()) << output.toStdString();
    EXPECT_FALSE(hasLineStartingWith(output, QStringLiteral("Could not create ModelContainer")))
        << output.toStdString();
}
}  // namespace

// A store that will not open: the program says so in a window of its own,
// naming the problem and the file in plain words and what the user can do,
// leaves the file as it was, and ends with status 1 and its line on stderr.
TEST(Launch, StoreThatCannotBeOpenedIsExplainedInAWindowAndStaysUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const ProgramHome&)> prepare;
        QString damagedPath;  // compared byte for byte; none on a first launch, which leaves no store behind
        const char* problemKey;
        // How the program is started, for the home it runs in (none: as usual).
        std::function<std::function<void()>(const ProgramHome&)> childSetup;
        bool storeExisted = true;  // only then is the user told the file was left as it was
    };
    const auto sizeLimit = [](rlim_t bytes) {
        return [bytes](const ProgramHome&) { return test::fileSizeLimitForChild(bytes); };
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
    const auto libraryWithHistory = [](const ProgramHome& home) {
        ASSERT_TRUE(seedLibrary(home, {.recordings = {QStringLiteral("kept through a full disk")}}));
    };
    const QString storeFile = QStringLiteral("/.local/share/QuiloDesktop/QuiloDesktop.sqlite");
    std::vector<Case> cases = {
        {"newer schema", newerStore, storeFile, "store_open_newer_version", {}},
        {"not a database", notADatabase, storeFile, "store_open_not_a_library", {}},
        {"folder cannot be made",
         folderIsAFile,
         QStringLiteral("/.local/share/QuiloDesktop"),
         "store_open_other",
         {},
         false},
        // No file may grow past 2 KiB: the library's shared-memory file cannot
        // be made. A size limit, not a full disk: freeing space would not help.
        {"file size limit", libraryWithHistory, storeFile, "store_open_size_limit", sizeLimit(2048)},
        // Nor its first page, when the tables are made.
        {"file size limit on the first launch", [](const ProgramHome&) {}, QString(), "store_open_size_limit",
         sizeLimit(2048), false},
        // The data folder kept as a link to a disk that is not connected: said as such, not as a missing file.
        {"data folder linked to no folder",
         [](const ProgramHome& home) {
             ASSERT_TRUE(QDir().mkpath(home.dataHome()));
             ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/unplugged-disk/quilo"), home.appData()));
         },
         QString(),
         "store_open_dangling_link",
         {},
         false},
    };
    // The library on a disk mounted for reading only (bound over itself in the program's own mount namespace).
    {
        ProgramHome probe;
        ASSERT_TRUE(QDir().mkpath(probe.appData()));
        if (test::childSetupWorks(test::readOnlyDiskForChild(QFile::encodeName(probe.appData()))))
            cases.push_back({"read-only disk", libraryWithHistory, storeFile, "store_open_read_only_disk",
                             [](const ProgramHome& home) {
                                 return test::readOnlyDiskForChild(QFile::encodeName(home.appData()));
                             }});
        else
            std::cout << "[ note ] no read-only disk case: this machine lets no process mount a folder of its own\n";
    }
    // Stores the user may not write: StoreAccessSessionTest.cpp (run as an ordinary user).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        c.prepare(home);
        const QString path = c.damagedPath.isEmpty() ? QString() : home.root() + c.damagedPath;
        const QByteArray before = fileBytes(path);
        ASSERT_EQ(before.isEmpty(), path.isEmpty());
        const std::function<void()> childSetup = c.childSetup ? c.childSetup(home) : std::function<void()>();

        const auto outcome =
            test::runUntilAlertAndClose(home, uiText("store_open_failed_title"), home.storePath(), childSetup);
        ASSERT_FALSE(outcome.title.isEmpty()) << "no window told the user; stderr:\n"
                                              << outcome.errorOutput.toStdString();
        const QString spoken = outcome.spoken.join(QLatin1Char('\n'));
        EXPECT_TRUE(spoken.contains(uiText(c.problemKey))) << spoken.toStdString();
        EXPECT_TRUE(spoken.contains(uiTextArg("store_open_file", {home.storePath()}))) << spoken.toStdString();
        EXPECT_EQ(spoken.contains(uiText("store_open_untouched")), c.storeExisted) << spoken.toStdString();
        ASSERT_TRUE(outcome.finished) << "closing the window ends the program";
        EXPECT_EQ(outcome.exitCode, 1);
        expectStoreOpenLine(outcome.errorOutput);
        if (path.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(home.storePath())) << "a half-made store would read as damaged next time";
        else
            EXPECT_EQ(fileBytes(path), before);
        QFile::setPermissions(home.appData(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// A folder where the library's file should be: the window's heading says so,
// with what to do, and the folder is left as it was.
TEST(Launch, AFolderInTheLibrarysPlaceIsNamedInTheHeading)
{
    ProgramHome home;
    ASSERT_TRUE(QDir().mkpath(home.storePath()));
    QFile kept(home.storePath() + QStringLiteral("/kept.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("left alone");
    kept.close();
    const auto outcome = test::runUntilAlertAndClose(home, uiText("store_open_failed_title"),
                                                     uiText("store_open_folder_in_place_advice"));
    ASSERT_FALSE(outcome.title.isEmpty()) << "no window told the user; stderr:\n" << outcome.errorOutput.toStdString();
    const QString spoken = outcome.spoken.join(QLatin1Char('\n'));
    EXPECT_TRUE(spoken.contains(uiText("store_open_folder_in_place"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(uiText("store_open_folder_in_place_advice"))) << spoken.toStdString();
    EXPECT_FALSE(spoken.contains(uiText("store_open_other"))) << spoken.toStdString();
    ASSERT_TRUE(outcome.finished) << "closing the window ends the program";
    EXPECT_EQ(outcome.exitCode, 1);
    expectStoreOpenLine(outcome.errorOutput);
    EXPECT_TRUE(QFileInfo(home.storePath()).isDir());
    EXPECT_EQ(fileBytes(home.storePath() + QStringLiteral("/kept.txt")), QByteArray("left alone"));
}

// A quit asked for by a signal while the window saying the library cannot
// be opened is up (the session ends, the terminal it was started from
// closes): the program ends as every quit by a signal does, normally and
// with status 0, and what stands in the library's place stays as it was.
TEST(Launch, ASignalWhileTheLibraryCannotBeOpenedEndsTheProgramAsEveryQuitDoes)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        ProgramHome home;
        ASSERT_TRUE(QDir().mkpath(home.storePath()));
        RunningProgram program(home);
        ASSERT_TRUE(quilo::test::waitUntil(
            [&] {
                for (unsigned long window : quilo::test::windowsOfProcess(program.pid()))
                    if (quilo::test::windowTitle(window).startsWith(uiText("store_open_failed_title"))) return true;
                return !program.isRunning();
            },
            std::chrono::seconds(60)))
            << program.log().toStdString();
        ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
        ASSERT_EQ(::kill(pid_t(program.pid()), signal), 0);
        ASSERT_TRUE(program.waitForExit()) << program.log().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
        EXPECT_TRUE(QFileInfo(home.storePath()).isDir());
        EXPECT_TRUE(QDir(home.storePath()).isEmpty());
    }
}

namespace {
// What stands at `path`, without following a link: its kind, a link's
// target, a file's bytes; "nothing" when nothing does.
QByteArray whatIsAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry{};
    if (::lstat(native.constData(), &entry) != 0) return "nothing";
    if (S_ISLNK(entry.st_mode)) return "link to " + QFile::encodeName(QFile::symLinkTarget(path));
    if (S_ISFIFO(entry.st_mode)) return "named pipe";
    if (S_ISREG(entry.st_mode)) return "file " + fileBytes(path);
    return "something else";
}

bool sqliteRun(const QString& file, const QString& sql)
{
    return QProcess::execute(QStringLiteral("sqlite3"), {file, sql}) == 0;
}
}  // namespace

// What stands in the library's place and is no library: a named pipe, a
// device behind a link, a link that leads nowhere, a database in
// write-ahead-log mode that is not this program's library. The heading of
// the window says which, and it stays as it was, with nothing new beside it
// (no log, no shared memory).
TEST(Launch, WhatIsNoLibraryInItsPlaceIsNamedAndGetsNothingBesideIt)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        const char* problemKey;
    };
    const Case cases[] = {
        {"a named pipe", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "store_open_pipe_in_place"},
        {"a link to /dev/null",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path)); },
         "store_open_device_in_place"},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         "store_open_device_in_place"},
        {"a link that leads to no file",
         [](const QString& path) { ASSERT_TRUE(QFile::link(path + QStringLiteral(".moved-away"), path)); },
         "store_open_dangling_file_link"},
        {"another database in write-ahead-log mode",
         [](const QString& path) {
             ASSERT_TRUE(sqliteRun(path,
                                   QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t(x); "
                                                  "INSERT INTO t VALUES (42);")));
         },
         "store_open_not_a_library"},
        {"a newer library in write-ahead-log mode",
         [](const QString& path) {
             ASSERT_TRUE(sqliteRun(path,
                                   QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE recording(x); "
                                                  "PRAGMA user_version = 7;")));
         },
         "store_open_newer_version"},
        {"a library cut short",
         [](const QString& path) {
             test::LibrarySeed seed;
             for (int i = 0; i < 300; ++i) seed.notes << QStringLiteral("note %1 ").arg(i) + QString(100, u'n');
             ProgramHome seeded;
             ASSERT_TRUE(test::seedLibrary(seeded, seed));
             ASSERT_TRUE(QFile::copy(seeded.storePath(), path));
             QFile file(path);
             ASSERT_TRUE(file.resize(file.size() / 2));
         },
         "store_open_not_a_library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        ASSERT_TRUE(QDir().mkpath(home.appData()));
        c.prepare(home.storePath());
        const QByteArray before = whatIsAt(home.storePath());
        const QString problem = uiText(c.problemKey);
        const auto outcome = test::runUntilAlertAndClose(home, uiText("store_open_failed_title"), problem);
        ASSERT_FALSE(outcome.title.isEmpty()) << "no window told the user; stderr:\n"
                                              << outcome.errorOutput.toStdString();
        const QString spoken = outcome.spoken.join(QLatin1Char('\n'));
        EXPECT_TRUE(spoken.contains(problem)) << spoken.toStdString();
        EXPECT_FALSE(spoken.contains(uiText("store_open_other"))) << spoken.toStdString();
        ASSERT_TRUE(outcome.finished) << "closing the window ends the program";
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(whatIsAt(home.storePath()), before);
        EXPECT_EQ(whatIsAt(home.storePath() + QStringLiteral("-wal")), "nothing");
        EXPECT_EQ(whatIsAt(home.storePath() + QStringLiteral("-shm")), "nothing");

        // Asked to end by a signal while the window waits: a quit like every other.
        RunningProgram program(home);
        ASSERT_TRUE(test::waitUntil([&] {
            for (unsigned long window : test::windowsOfProcess(program.pid()))
                if (test::windowTitle(window).startsWith(uiText("store_open_failed_title"))) return true;
            return false;
        })) << program.log().toStdString();
        program.terminate();
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0) << program.log().toStdString();
        EXPECT_EQ(whatIsAt(home.storePath()), before);
        EXPECT_EQ(whatIsAt(home.storePath() + QStringLiteral("-wal")), "nothing");
        EXPECT_EQ(whatIsAt(home.storePath() + QStringLiteral("-shm")), "nothing");
    }
}

// A first launch on a disk with room for the library's tables but not for
// its first rows (a 64 kB disk): nothing could be kept (no default
// corrections, no settings, no backup), which is told as a full disk, as when
// the library cannot be made at all, and the program ends the same way.
TEST(Launch, AFirstLaunchWhoseFirstRowsDoNotFitIsToldAsAFullDisk)
{
    ProgramHome home;
    if (!test::smallDiskAvailable(QFile::encodeName(home.dataHome())))
        GTEST_SKIP() << "this machine lets no process mount a small disk of its own (no mount namespaces)";
    const auto outcome =
        test::runUntilAlertAndClose(home, uiText("store_open_failed_title"), uiText("store_open_no_space"),
                                    test::smallDiskForChild(QFile::encodeName(home.dataHome()), 64 * 1024));
    ASSERT_FALSE(outcome.title.isEmpty()) << "no window told the user; stderr:\n" << outcome.errorOutput.toStdString();
    const QString spoken = outcome.spoken.join(QLatin1Char('\n'));
    EXPECT_TRUE(spoken.contains(uiText("store_open_no_space"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(uiText("store_open_no_space_advice"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(uiTextArg("store_open_file", {home.storePath()}))) << spoken.toStdString();
    ASSERT_TRUE(outcome.finished) << "closing the window ends the program";
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.errorOutput.contains(QStringLiteral("Failed to install default corrections")))
        << outcome.errorOutput.toStdString();
    EXPECT_TRUE(outcome.errorOutput.contains(QStringLiteral("LaunchWiring: the disk that holds the library is full")))
        << outcome.errorOutput.toStdString();
}

// A file size limit (ulimit -f) below the library's size: the start's backup
// cannot be written. The write fails, is told as that limit (the disk has
// room), and the program stays up, rather than being ended by the kernel's
// signal (SIGXFSZ).
TEST(Launch, AFileSizeLimitFailsAWriteAndTheProgramStaysUp)
{
    ProgramHome home;
    QStringList recordings;
    for (int i = 0; i < 120; ++i) recordings << QStringLiteral("dictation %1 ").arg(i) + QString(2000, u'w');
    ASSERT_TRUE(test::seedLibrary(home, {.recordings = recordings}));
    constexpr rlim_t kLimit = 128 * 1024;
    ASSERT_GT(QFileInfo(home.storePath()).size(), qint64(kLimit));
    // As a shell's ulimit leaves it: the signal at its default, which ends a process.
    const auto limited = [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    // The failure's words are hidden in the log unless asked for.
    RunningProgram program(home, {QStringLiteral("QUILO_LOG_SENSITIVE=1")}, limited);
    ASSERT_TRUE(program.waitForLog(kLaunchDone))
        << program.process().exitStatus() << " " << program.process().exitCode() << "\n"
        << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral(
        "StoreHealthCheck: backup failed - the file size limit set for the program (ulimit -f) is smaller than the "
        "library (")))
        << program.log().toStdString();
    EXPECT_FALSE(program.log().contains(QStringLiteral("the disk is full"))) << program.log().toStdString();
    test::waitUntil([] { return false; }, std::chrono::seconds(1));
    // Told in the program's own words only: the sound server's client library
    // writes no line of its own about the limit (its shared memory is not asked for).
    EXPECT_FALSE(program.log().contains(QStringLiteral("ftruncate"))) << program.log().toStdString();
    EXPECT_FALSE(program.log().contains(QStringLiteral("File too large"))) << program.log().toStdString();
    ASSERT_TRUE(program.isRunning()) << program.log().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.log().toStdString();
}

// Without a display nobody could close a window: the line on stderr is all.
TEST(Launch, StoreThatCannotBeOpenedWithoutADisplayEndsWithItsLineOnly)
{
    ProgramHome home;
    QDir().mkpath(home.appData());
    QFile file(home.storePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("not a database at all\n").repeated(100));
    file.close();
    RunningProgram program(home, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    ASSERT_TRUE(program.waitForExit(std::chrono::seconds(60))) << "the program waits for a window nobody sees";
    EXPECT_EQ(program.process().exitCode(), 1);
    expectStoreOpenLine(program.log());
}

TEST(Launch, FirstLaunchSetsUpTheLibraryAndLaterLaunchesKeepFiveBackups)
{
    ProgramHome home;
    launchOnce(home);

    auto db = openReadOnly(home.storePath());
    ASSERT_TRUE(db);
    EXPECT_EQ(column(*db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")),
              (QStringList{"recording", "note", "rule", "correction", "snippet", "app_settings"}));
    EXPECT_EQ(column(*db, QStringLiteral("SELECT name FROM correction ORDER BY row_id")),
              (QStringList{"Fix grammar", "Make it casual", "Make it polite"}));
    EXPECT_EQ(
        column(*db, QStringLiteral("SELECT prompt FROM correction ORDER BY row_id")),
        (QStringList{
            "Fix grammar, spelling, and punctuation while preserving the original meaning, language, and tone.",
            "Rewrite the text in a natural, casual tone while preserving the original meaning and language.",
            "Rewrite the text in a polite, respectful tone while preserving the original meaning and language."}));
    EXPECT_EQ(column(*db, QStringLiteral("SELECT is_enabled FROM correction")), (QStringList{"1", "1", "1"}));
    EXPECT_EQ(
        column(
            *db,
            QStringLiteral(
                "SELECT recent_languages || '|' || default_prompt || '|' || activation_key || '|' || "
                "max_recording_duration"
                " || '|' || audio_feedback || launch_at_login || '|' || results_window_position_raw || '|' || theme_raw"
                " || '|' || onboarding_completed || skip_polishing_for_default || auto_copy_to_clipboard"
                " || mute_audio_while_recording || snippets_enabled FROM app_settings")),
        QStringList{"[]|Rewrite this clearly and professionally|fn|180|10|center|system|01111"});
    EXPECT_EQ(column(*db,
                     QStringLiteral("SELECT count(*) FROM recording UNION ALL SELECT count(*) FROM note"
                                    " UNION ALL SELECT count(*) FROM rule UNION ALL SELECT count(*) FROM snippet")),
              (QStringList{"0", "0", "0", "0"}));

    QFile prefsFile(home.preferencesPath());
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    const QJsonObject prefs = QJsonDocument::fromJson(prefsFile.readAll()).object();
    EXPECT_TRUE(prefs.value(QStringLiteral("quilo.corrections.defaultsSeeded")).isBool());
    EXPECT_TRUE(prefs.value(QStringLiteral("quilo.corrections.defaultsSeeded")).toBool());

    const QStringList first = backupNames(home);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^default_\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.store$"))
                    .match(first.first())
                    .hasMatch())
        << first.first().toStdString();
    const QString backupPath = home.appData() + QStringLiteral("/Backups/") + first.first();
    EXPECT_EQ(QFile::permissions(backupPath) & 0x0077, 0);
    EXPECT_EQ(QFileInfo(home.appData() + QStringLiteral("/Backups")).permissions() & 0x0077, 0);
    auto backup = openReadOnly(backupPath);
    ASSERT_TRUE(backup);
    EXPECT_EQ(column(*backup, QStringLiteral("SELECT name FROM correction ORDER BY row_id")),
              column(*db, QStringLiteral("SELECT name FROM correction ORDER BY row_id")));
    EXPECT_EQ(column(*backup, QStringLiteral("SELECT language || default_prompt FROM app_settings")),
              column(*db, QStringLiteral("SELECT language || default_prompt FROM app_settings")));
    backup.reset();
    db.reset();

    for (int launch = 2; launch <= 6; ++launch) {
        waitForNextSecond();
        launchOnce(home);
    }
    const QStringList kept = backupNames(home);
    EXPECT_EQ(kept.size(), 5) << kept.join(' ').toStdString();
    EXPECT_FALSE(kept.contains(first.first())) << "the oldest backup is the one removed";
    auto after = openReadOnly(home.storePath());
    EXPECT_EQ(column(*after, QStringLiteral("SELECT count(*) FROM correction")), QStringList{"3"});
    EXPECT_EQ(column(*after, QStringLiteral("SELECT count(*) FROM app_settings")), QStringList{"1"});
}

TEST(Launch, UndecodableSettingsRowIsReplacedOnceAndForAll)
{
    ProgramHome home;
    launchOnce(home);
    {
        auto db = SqliteDatabase::open(home.storePath(), SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE((*db)
                        ->execute(QStringLiteral(
                            "UPDATE app_settings SET recent_languages = 'not a list', onboarding_completed = 1"))
                        .has_value());
    }
    waitForNextSecond();
    const auto repaired = launchOnce(home);
    EXPECT_TRUE(repaired.errorOutput.contains(QStringLiteral("AppSettings corrupted, will recreate: ")))
        << repaired.errorOutput.toStdString();
    EXPECT_TRUE(repaired.errorOutput.contains(QStringLiteral("StoreHealthCheck: all model types OK")));

    for (int launch = 0; launch < 2; ++launch) {
        waitForNextSecond();
        const auto later = launchOnce(home);
        EXPECT_FALSE(later.errorOutput.contains(QStringLiteral("AppSettings corrupted")))
            << later.errorOutput.toStdString();
    }
    auto db = openReadOnly(home.storePath());
    EXPECT_EQ(column(*db, QStringLiteral("SELECT recent_languages || '|' || onboarding_completed FROM app_settings")),
              QStringList{"[]|0"});
}

TEST(Launch, FailedStoreCheckIsLoggedAndMakesNoBackup)
{
    ProgramHome home;
    launchOnce(home);
    {
        auto db = SqliteDatabase::open(home.storePath(), SqliteDatabase::OpenMode::readWrite);
        ASSERT_TRUE((*db)
                        ->execute(QStringLiteral(
                            "INSERT INTO snippet (id, trigger_text, expansion, is_enabled, created_at, updated_at)"
                            " VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', 'brb', 'be right back', 1, 'soon', 0)"))
                        .has_value());
    }
    const QStringList before = backupNames(home);
    waitForNextSecond();
    const auto outcome = launchOnce(home);
    EXPECT_TRUE(outcome.errorOutput.contains(
        QStringLiteral("Store health check FAILED on launch \u2014 data may be corrupted")))
        << outcome.errorOutput.toStdString();
    EXPECT_EQ(backupNames(home), before);
}
