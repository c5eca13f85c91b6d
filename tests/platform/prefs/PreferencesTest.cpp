#include "core/Log.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/prefs/JsonFilePreferences.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quilo::platform;
using quilo::LogCapture;
using quilo::LogRecord;

TEST(JsonFilePreferences, TypesSurviveAReloadAndFileIsPrivate)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop/preferences.json");
    {
        JsonFilePreferences prefs(path);
        prefs.setValue(QStringLiteral("flag"), true);
        prefs.setValue(QStringLiteral("text"), QStringLiteral("true"));
        prefs.setValue(QStringLiteral("count"), qint64(42));
        prefs.setValue(QStringLiteral("ratio"), 0.25);
        prefs.setValue(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
        prefs.setValue(QStringLiteral("list"), QStringList{QStringLiteral("de"), QStringLiteral("fr")});
    }
    JsonFilePreferences prefs(path);
    EXPECT_EQ(prefs.boolValue(QStringLiteral("flag")), true);
    // A flag stored as text stays text: readers can tell the difference.
    EXPECT_EQ(prefs.boolValue(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(prefs.stringValue(QStringLiteral("text")), QStringLiteral("true"));
    EXPECT_EQ(prefs.intValue(QStringLiteral("count")), 42);
    EXPECT_EQ(prefs.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(prefs.dataValue(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(prefs.stringListValue(QStringLiteral("list")), (QStringList{QStringLiteral("de"), QStringLiteral("fr")}));
    EXPECT_FALSE(prefs.contains(QStringLiteral("absent")));

    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << "group/other bits set";
    EXPECT_EQ(QFile::permissions(path),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0);
}

TEST(JsonFilePreferences, ChangeSignalsOnlyOnRealChangesAndRemove)
{
    QTemporaryDir dir;
    JsonFilePreferences prefs(dir.path() + QStringLiteral("/p.json"));
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.setValue(QStringLiteral("k"), QStringLiteral("v"));
    prefs.setValue(QStringLiteral("k"), QStringLiteral("v"));
    prefs.remove(QStringLiteral("k"));
    prefs.remove(QStringLiteral("k"));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(JsonFilePreferences(dir.path() + QStringLiteral("/p.json")).contains(QStringLiteral("k")));
}

TEST(JsonFilePreferences, UnreadableFileIsKeptAsideNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    LogCapture capture;
    JsonFilePreferences prefs(path);
    EXPECT_TRUE(prefs.keys().isEmpty());
    prefs.setValue(QStringLiteral("a"), true);
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("p.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    const QString movedTo = dir.path() + QLatin1Char('/') + aside.first();
    // The log line names both files even where private values are hidden.
    bool named = false;
    for (const LogRecord& record : capture.records())
        named = named || (record.redacted.contains(path) && record.redacted.contains(movedTo));
    EXPECT_TRUE(named);
    // The program tells the user once.
    const auto problem = prefs.takeReadProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, PreferencesProblem::Kind::damaged);
    EXPECT_EQ(problem->path, path);
    EXPECT_EQ(problem->movedTo, movedTo);
    EXPECT_EQ(prefs.takeReadProblem(), std::nullopt);
    QFile kept(dir.path() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
}

namespace {
// A valid preferences object of exactly `size` bytes that turns the taskbar entry off.
QByteArray validObjectOfSize(qint64 size)
{
    const QByteArray head = R"({"quilo.app.showInDock": false, "padding": ")";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}
}  // namespace

// Preferences are small: a file beyond the cap is damaged, however valid its
// JSON, and is moved aside unread, as one that does not parse is.
TEST(JsonFilePreferences, FileAboveTheCapIsKeptAsideUnread)
{
    struct Case {
        const char* name;
        std::function<bool(QFile&)> fill;
        bool refused;
    };
    const Case cases[] = {
        {"valid JSON one byte over the cap",
         [](QFile& f) { return f.write(validObjectOfSize(JsonFilePreferences::kMaxFileBytes + 1)) > 0; }, true},
        // Read whole, this file would ask for 64 GiB of memory.
        {"a huge sparse file", [](QFile& f) { return f.resize(qint64(64) << 30); }, true},
        {"valid JSON at the cap",
         [](QFile& f) { return f.write(validObjectOfSize(JsonFilePreferences::kMaxFileBytes)) > 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/p.json");
        qint64 size = 0;
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(c.fill(f));
            f.close();
            size = QFileInfo(path).size();
        }
        LogCapture capture;
        JsonFilePreferences prefs(path);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("p.json.unreadable-*")});
        if (!c.refused) {
            EXPECT_EQ(prefs.boolValue(QStringLiteral("quilo.app.showInDock")), false);
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_EQ(prefs.takeReadProblem(), std::nullopt);
            continue;
        }
        EXPECT_TRUE(prefs.keys().isEmpty()) << "nothing of the file is used";
        ASSERT_EQ(aside.size(), 1);
        const QString movedTo = dir.path() + QLatin1Char('/') + aside.first();
        EXPECT_EQ(QFileInfo(movedTo).size(), size) << "kept as it was";
        EXPECT_FALSE(QFileInfo::exists(path));
        // The notice at start reads this.
        const auto problem = prefs.takeReadProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->kind, PreferencesProblem::Kind::damaged);
        EXPECT_EQ(problem->movedTo, movedTo);
        EXPECT_TRUE(
            capture.contains(path + QStringLiteral(" is larger than 1048576 bytes; moved aside to ") + movedTo));

        // The next choice starts a new, small file.
        prefs.setValue(QStringLiteral("a"), true);
        EXPECT_LT(QFileInfo(path).size(), 100);
        EXPECT_EQ(JsonFilePreferences(path).boolValue(QStringLiteral("a")), true);
    }
}

// A preferences file of exactly the cap is taken; a change is written in a
// form the next start still takes, or not at all: never a file it would refuse.
TEST(JsonFilePreferences, AChangeNeverWritesAFileTheNextStartRefuses)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(validObjectOfSize(JsonFilePreferences::kMaxFileBytes)), JsonFilePreferences::kMaxFileBytes);
    }
    LogCapture capture;
    {
        JsonFilePreferences prefs(path);
        QList<PreferencesProblem> told;
        QObject::connect(&prefs, &JsonFilePreferences::saveFailed,
                         [&](const PreferencesProblem& problem) { told.append(problem); });
        ASSERT_EQ(prefs.boolValue(QStringLiteral("quilo.app.showInDock")), false);
        // Fits once written without the indentation.
        prefs.setValue(QStringLiteral("quilo.app.showInDock"), true);
        EXPECT_LE(QFileInfo(path).size(), JsonFilePreferences::kMaxFileBytes);
        EXPECT_TRUE(told.isEmpty());
        // Fits in no form: the file stays as the last change left it.
        prefs.setValue(QStringLiteral("quilo.extra"), QString(100, u'y'));
        EXPECT_EQ(prefs.stringValue(QStringLiteral("quilo.extra")), QString(100, u'y')) << "holds for this run";
        EXPECT_TRUE(capture.contains(QStringLiteral("would be larger than 1048576 bytes")));
        // The user is told, once, and why.
        prefs.setValue(QStringLiteral("quilo.more"), true);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().kind, PreferencesProblem::Kind::tooLarge);
        EXPECT_EQ(told.first().path, path);
    }
    EXPECT_LE(QFileInfo(path).size(), JsonFilePreferences::kMaxFileBytes);
    JsonFilePreferences next(path);
    EXPECT_EQ(next.takeReadProblem(), std::nullopt);
    EXPECT_EQ(next.boolValue(QStringLiteral("quilo.app.showInDock")), true);
    EXPECT_FALSE(next.stringValue(QStringLiteral("quilo.extra")).has_value());
}

// The preferences' folder kept as a link to a folder on another disk is a
// folder: choices are saved where it leads. A link that leads to a file, or a
// write past a file size limit, is told; the notice names the file itself,
// so its reason does not say the path again, and a size limit reads as the
// full disk it amounts to.
TEST(JsonFilePreferences, AFolderReachedThroughALinkIsAFolder)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.path() + QStringLiteral("/other-disk/prefs");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/config")));
    const QString folder = dir.path() + QStringLiteral("/config/QuiloDesktop");
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    const QString path = folder + QStringLiteral("/preferences.json");
    const auto changeAndListen = [&](QList<PreferencesProblem>& told) {
        auto prefs = std::make_unique<JsonFilePreferences>(path);
        QObject::connect(prefs.get(), &JsonFilePreferences::saveFailed,
                         [&told](const PreferencesProblem& problem) { told.append(problem); });
        prefs->setValue(QStringLiteral("quilo.app.showInDock"), false);
        return prefs;
    };
    {
        QList<PreferencesProblem> told;
        changeAndListen(told);
        EXPECT_TRUE(told.isEmpty()) << told.value(0).reason.toStdString();
    }
    EXPECT_TRUE(QFileInfo(elsewhere + QStringLiteral("/preferences.json")).isFile());
    EXPECT_EQ(JsonFilePreferences(path).boolValue(QStringLiteral("quilo.app.showInDock")), false);
    EXPECT_TRUE(QFileInfo(folder).isSymLink()) << "the link stays a link";

    {
        // Room for no choice at all under a file size limit: told as that limit, not as a full disk.
        ASSERT_TRUE(QFile::remove(elsewhere + QStringLiteral("/preferences.json")));
        QList<PreferencesProblem> told;
        {
            quilo::test::ScopedFileSizeLimit limit(8);
            ASSERT_TRUE(limit.ok());
            changeAndListen(told);
        }
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().kind, PreferencesProblem::Kind::notSaved);
        EXPECT_TRUE(told.first().reason.startsWith(QStringLiteral("the file size limit set for the program")))
            << told.first().reason.toStdString();
        EXPECT_EQ(told.first().cause, PreferencesProblem::Cause::fileSizeLimit);
    }

    // A link that leads nowhere (its disk not mounted): told, the path said once.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/unmounted/prefs"), folder));
    QList<PreferencesProblem> told;
    changeAndListen(told);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().kind, PreferencesProblem::Kind::notSaved);
    EXPECT_EQ(told.first().path, path);
    EXPECT_EQ(told.first().reason,
              QStringLiteral("its folder is a link that leads to no folder: ")
                  + QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(told.first().cause, PreferencesProblem::Cause::danglingLink);
}

namespace {
// What the preferences file holds under `key`, read without the code under test.
QJsonValue storedValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QJsonValue(QJsonValue::Undefined);
    return QJsonDocument::fromJson(file.readAll()).object().value(key);
}
}  // namespace

// The disk fails a change (a file size limit: full for this process), takes
// the next once it has room, and fails again: each failure after a success
// is told, and only once however many changes meet it; the change holds,
// and is saved by itself as soon as the file takes it, with no change after it.
TEST(JsonFilePreferences, AFailureAfterASuccessIsToldAgainAndTheKeptChangeIsSavedOnceItFits)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop/preferences.json");
    const QString model = QStringLiteral("quilo.ai.field.customOpenAI.model");
    JsonFilePreferences prefs(path);
    QList<PreferencesProblem> told;
    QObject::connect(&prefs, &JsonFilePreferences::saveFailed,
                     [&](const PreferencesProblem& problem) { told.append(problem); });
    QSignalSpy savedAgain(&prefs, &JsonFilePreferences::savedAgain);
    prefs.setValue(model, QStringLiteral("local-model2"));
    ASSERT_EQ(storedValue(path, model), QStringLiteral("local-model2"));

    LogCapture capture;
    {
        quilo::test::ScopedFileSizeLimit full(1);
        ASSERT_TRUE(full.ok());
        for (const char* typed : {"local-model2a", "local-model2ab", "local-model2abc"})
            prefs.setValue(model, QString::fromLatin1(typed));
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().kind, PreferencesProblem::Kind::notSaved);
        EXPECT_EQ(told.first().cause, PreferencesProblem::Cause::fileSizeLimit);
        EXPECT_EQ(told.first().unsaved, QStringList{model});
        EXPECT_EQ(prefs.stringValue(model), QStringLiteral("local-model2abc")) << "kept";
        EXPECT_EQ(storedValue(path, model), QStringLiteral("local-model2"));
        EXPECT_TRUE(prefs.hasUnsavedChanges());
        const auto still = prefs.saveNow();
        ASSERT_TRUE(still.has_value());
        EXPECT_EQ(still->cause, PreferencesProblem::Cause::fileSizeLimit);
        EXPECT_EQ(told.size(), 1) << "the same failure, told already";
    }
    // Said in the log once, not at every key.
    qsizetype errorLines = 0;
    for (const LogRecord& record : capture.records())
        errorLines += record.level == quilo::LogLevel::error && record.message.contains(QStringLiteral("cannot save"));
    EXPECT_EQ(errorLines, 1);

    // Room again: saved without another change.
    EXPECT_TRUE(quilo::test::waitUntil([&] { return storedValue(path, model) == QStringLiteral("local-model2abc"); },
                                       JsonFilePreferences::kRetryInterval * 5));
    EXPECT_EQ(savedAgain.count(), 1);
    EXPECT_FALSE(prefs.hasUnsavedChanges());
    EXPECT_EQ(prefs.saveNow(), std::nullopt);

    // Full again: told again, a removal as well as a change.
    {
        quilo::test::ScopedFileSizeLimit full(1);
        ASSERT_TRUE(full.ok());
        prefs.remove(model);
        ASSERT_EQ(told.size(), 2);
        EXPECT_EQ(told.last().unsaved, QStringList{model});
        EXPECT_EQ(storedValue(path, model), QStringLiteral("local-model2abc"));
    }
    EXPECT_EQ(prefs.saveNow(), std::nullopt);
    EXPECT_TRUE(storedValue(path, model).isUndefined());
    EXPECT_EQ(savedAgain.count(), 2);
}

// What stands in the way of a save is told as such, for the words the user
// reads: a folder where the file belongs, a file where its folder belongs, a
// folder this user may not write (run as an ordinary user: the superuser may
// write anywhere).
TEST(JsonFilePreferences, AFailedSaveSaysWhatStandsInTheWay)
{
    if (quilo::test::rerunAsUnprivilegedUser()) return;
    using Cause = PreferencesProblem::Cause;
    struct Case {
        const char* name;
        std::function<bool(const QString& folder, const QString& file)> block;
        std::function<void(const QString& folder)> unblock;
        Cause cause;
    };
    const Case cases[] = {
        {"a folder where the file belongs",
         [](const QString&, const QString& file) { return QFile::remove(file) && QDir().mkdir(file); },
         {},
         Cause::folderInPlace},
        {"a file where its folder belongs",
         [](const QString& folder, const QString&) {
             QFile file(folder);
             return QDir(folder).removeRecursively() && file.open(QIODevice::WriteOnly);
         },
         {},
         Cause::fileInPlace},
        {"a folder it may not write",
         [](const QString& folder, const QString&) {
             return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         [](const QString& folder) {
             QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
         },
         Cause::notWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/QuiloDesktop");
        const QString file = folder + QStringLiteral("/preferences.json");
        JsonFilePreferences prefs(file);
        QList<PreferencesProblem> told;
        QObject::connect(&prefs, &JsonFilePreferences::saveFailed,
                         [&](const PreferencesProblem& problem) { told.append(problem); });
        prefs.setValue(QStringLiteral("quilo.app.showInDock"), true);
        ASSERT_TRUE(told.isEmpty());
        ASSERT_TRUE(c.block(folder, file));
        prefs.setValue(QStringLiteral("quilo.app.showInDock"), false);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().cause, c.cause) << told.first().reason.toStdString();
        EXPECT_EQ(told.first().path, file);
        if (c.unblock) c.unblock(folder);
    }
}

// Only a regular file is opened: a FIFO would hold the start for good, a device
// may act on being opened. Whatever else stands in its place is set aside
// unopened, and choices are saved again.
TEST(JsonFilePreferences, AnythingButARegularFileIsSetAsideUnopened)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "is not a regular file"},
        {"a socket",
         [](const QString& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const QByteArray native = QFile::encodeName(p);
             std::memcpy(address.sun_path, native.constData(),
                         std::min(sizeof(address.sun_path) - 1, std::size_t(native.size())));
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
             ::close(fd);
             return bound;
         },
         "is not a regular file"},
        {"a link to a device", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         "is not a regular file"},
        {"a folder", [](const QString& p) { return QDir().mkdir(p); }, "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/p.json");
        ASSERT_TRUE(c.make(path));
        LogCapture capture;
        JsonFilePreferences prefs(path);
        EXPECT_TRUE(prefs.keys().isEmpty());
        const QStringList aside =
            QDir(dir.path())
                .entryList({QStringLiteral("p.json.unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        const QString movedTo = dir.path() + QLatin1Char('/') + aside.first();
        // Told as what it is: no damaged file, but something else than a file.
        const auto problem = prefs.takeReadProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->kind, PreferencesProblem::Kind::notAFile);
        EXPECT_EQ(problem->path, path);
        EXPECT_EQ(problem->movedTo, movedTo);
        EXPECT_TRUE(
            capture.contains(path + u' ' + QLatin1String(c.problem) + QStringLiteral("; moved aside to ") + movedTo));
        prefs.setValue(QStringLiteral("a"), true);
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(JsonFilePreferences(path).boolValue(QStringLiteral("a")), true);
    }
}

// The note of choices lost at the last quit is read, as the preferences are,
// only from a regular file: a FIFO in its place would hold the start for good.
// What is no note stays as it was; a note is read once.
TEST(JsonFilePreferences, TheNoteOfChoicesLostAtTheLastQuitIsReadOnlyFromARegularFile)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        QStringList keys;
    };
    const Case cases[] = {
        {"a note",
         [](const QString& p) {
             QFile file(p);
             return file.open(QIODevice::WriteOnly) && file.write(R"(["quilo.language"])") > 0;
         },
         {QStringLiteral("quilo.language")}},
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, {}},
        {"a link to a device", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        JsonFilePreferences prefs(dir.path() + QStringLiteral("/p.json"));
        const QString note = prefs.unsavedAtQuitPath();
        ASSERT_TRUE(c.make(note));
        struct stat before{};
        ASSERT_EQ(::lstat(QFile::encodeName(note).constData(), &before), 0);
        auto taking = std::async(std::launch::async, [&prefs] { return prefs.takeUnsavedAtLastQuit(); });
        if (taking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer lets the read of the FIFO end, and the test with it.
            const int writer = ::open(QFile::encodeName(note).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            taking.wait();
            FAIL() << "the start waits on what stands in the note's place";
        }
        EXPECT_EQ(taking.get(), c.keys);
        struct stat after{};
        if (c.keys.isEmpty()) {
            ASSERT_EQ(::lstat(QFile::encodeName(note).constData(), &after), 0) << "left where it was";
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_FALSE(QFileInfo::exists(note)) << "read once";
        }
    }
}

// A file this user may not read (mode 000): nothing of it is used, and
// nothing is written over it, so the choices in it come back once it is
// readable again; the choices of this run hold until it ends, and the user
// hears why, naming the file. Access rights bind only an ordinary user.
TEST(JsonFilePreferences, AFileThatCannotBeReadIsToldAndNeverWrittenOver)
{
    if (quilo::test::rerunAsUnprivilegedUser()) return;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.json");
    const QByteArray stored = R"({"quilo.app.showInDock": false, "quilo.ai.vendor": "openAI"})";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    LogCapture capture;
    {
        JsonFilePreferences prefs(path);
        QList<PreferencesProblem> saveProblems;
        QObject::connect(&prefs, &JsonFilePreferences::saveFailed,
                         [&](const PreferencesProblem& problem) { saveProblems.append(problem); });
        EXPECT_TRUE(prefs.keys().isEmpty());
        const auto problem = prefs.takeReadProblem();
        ASSERT_TRUE(problem.has_value()) << "the user must hear of it";
        EXPECT_EQ(problem->kind, PreferencesProblem::Kind::unreadable);
        EXPECT_EQ(problem->path, path);
        EXPECT_EQ(problem->reason, QString::fromLocal8Bit(std::strerror(EACCES)));
        EXPECT_TRUE(problem->movedTo.isEmpty());

        prefs.setValue(QStringLiteral("quilo.ai.vendor"), QStringLiteral("anthropic"));
        EXPECT_EQ(prefs.stringValue(QStringLiteral("quilo.ai.vendor")), QStringLiteral("anthropic"))
            << "holds for this run";
        EXPECT_TRUE(saveProblems.isEmpty()) << "the notice at start has said so already";
        // Not even by a write-only file's owner: what it holds stays.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        prefs.setValue(QStringLiteral("quilo.app.showInDock"), true);
    }
    EXPECT_TRUE(capture.contains(QStringLiteral("Preferences: cannot read ") + path));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("p.json")})
        << "neither moved aside nor replaced";
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), stored);
    EXPECT_EQ(JsonFilePreferences(path).stringValue(QStringLiteral("quilo.ai.vendor")), QStringLiteral("openAI"));
}

TEST(FakePreferences, KeepsTypes)
{
    FakePreferences prefs;
    prefs.setValue(QStringLiteral("quilo.app.showInDock"), QStringLiteral("no"));
    EXPECT_EQ(prefs.boolValue(QStringLiteral("quilo.app.showInDock")), std::nullopt);
    prefs.setValue(QStringLiteral("quilo.app.showInDock"), false);
    EXPECT_EQ(prefs.boolValue(QStringLiteral("quilo.app.showInDock")), false);
}
