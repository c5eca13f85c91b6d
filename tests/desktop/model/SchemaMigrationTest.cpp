/*
 * Checks that stores written at schema version 1 stay readable and writable, with hand-written SQL
 * as the reference instead of the program's own schema code. A fixture builds such a file with the
 * sqlite3 command-line tool; its tests open the file through ModelContainer, read and save on the
 * main context, and then look at the raw file with sqlite3 again. In those tests the container
 * that changed the file is gone before the tool reads it. Two more tests need no fixture: they
 * compare the SQL made from the settings field table, and the columns of a stepped-up store with
 * those of a new one.
 */
#include "desktop/model/Correction.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/ModelSchema.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsFields.h"
#include "desktop/model/Snippet.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
// The first version of the store as it lies in users' files, written out by
// hand: the field table must keep making exactly this.
const char* const kVersionOneSettingsTable =
    "CREATE TABLE app_settings (row_id INTEGER PRIMARY KEY, language TEXT NOT NULL, recent_languages TEXT NOT NULL, "
    "default_prompt TEXT NOT NULL, activation_key TEXT NOT NULL, max_recording_duration INTEGER NOT NULL, "
    "audio_feedback INTEGER NOT NULL, launch_at_login INTEGER NOT NULL, results_window_position_raw TEXT NOT NULL, "
    "theme_raw TEXT NOT NULL, onboarding_completed INTEGER NOT NULL, skip_polishing_for_default INTEGER NOT NULL "
    "DEFAULT 1, "
    "auto_copy_to_clipboard INTEGER NOT NULL DEFAULT 1, mute_audio_while_recording INTEGER NOT NULL DEFAULT 1, "
    "snippets_enabled INTEGER NOT NULL DEFAULT 1)";

// The settings table is kept apart and without a closing semicolon because its text is compared
// with createSql(1); here each statement ends with one, so that more SQL can be appended. Column
// order matters in both, since the inserts below give their values by position.
const char* const kVersionOneStore =
    "CREATE TABLE recording (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER "
    "NOT NULL, "
    "language TEXT NOT NULL, applied_rule_id TEXT, context_app TEXT);"
    "CREATE TABLE note (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT "
    "NULL, "
    "source_recording_id TEXT, content_hash TEXT NOT NULL);"
    "CREATE TABLE rule (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, target TEXT NOT NULL, "
    "prompt TEXT NOT NULL, is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE correction (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, prompt TEXT NOT NULL, "
    "is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE snippet (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, trigger_text TEXT NOT NULL, expansion TEXT "
    "NOT NULL, "
    "is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);";

// Runs one script against the file in a separate process and returns what it printed, standard
// output first and then errors, trimmed. Callers take an empty result as success for scripts that
// print nothing. Rows come in the tool's list form with columns joined by a bar, as in "de|light".
// The tool must be on the search path.
QString runSqlite3(const QString& path, const QString& sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {path, sql});
    // waitForFinished also returns false when the program could not be started, so this text
    // covers a missing tool as well as a run of over ten seconds. It is not empty, so it cannot be
    // taken for the silence of a successful script.
    if (!process.waitForFinished(10'000)) return QStringLiteral("<sqlite3 did not answer>");
    QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    return out;
}

// Gives each test its own version-1 file with one settings row and one recording, in a directory
// that is removed together with the fixture.
class SchemaMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The version number is written last, after the tables and rows are in place. Several
        // values differ from the program's defaults, such as a maximum duration of 90 instead of
        // 180 and audio feedback off, so a stored value replaced by its default would show.
        const QString made = runSqlite3(
            path,
            QString::fromLatin1(kVersionOneStore) + QString::fromLatin1(kVersionOneSettingsTable)
                + QStringLiteral(
                    ";"
                    "INSERT INTO app_settings VALUES (1, 'de', '[\"de\",\"fr\"]', 'Be brief', 'fn', 90, 0, 1, "
                    "'center', 'dark', 1, 0, 1, 0, 1);"
                    "INSERT INTO recording VALUES (1, '6f1c2a57-0c1e-4d4b-9d55-2f3a1c9e0b11', "
                    "'kept words', 1700000000000, 'de', NULL, NULL);"
                    "PRAGMA user_version = 1;"));
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    }

    // Must stay declared before path: members are initialised in order of declaration, and path is
    // made from this directory.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
};
}  // namespace

// A version-1 file is read at every version the store can be brought to:
// each step keeps every row and value, a column a step adds reads as its
// default, and a store that has taken a step is then newer than version 1.
TEST_F(SchemaMigrationTest, AVersionOneStoreOpensThroughTheStepsAtEveryKnownVersion)
{
    // Opening at a higher version changes the file, so the untouched version-1 store is set aside
    // and every round of the loop starts from a copy of it.
    const QString original = dir.filePath(QStringLiteral("original.sqlite"));
    ASSERT_TRUE(QFile::copy(path, original));
    for (int version = 1; version <= kLatestSchemaStep; ++version) {
        SCOPED_TRACE(version);
        // QFile::copy does not overwrite, so the previous round's store has to go first. The
        // write-ahead log and shared-memory files go with it, as they belong to the old file and
        // not to the fresh copy. The result of remove is ignored because these files need not
        // exist.
        for (const char* side : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(side));
        ASSERT_TRUE(QFile::copy(original, path));
        {
            // Lives only to the end of this block, so that sqlite3 and the second open further
            // down find a file no longer held by this container.
            auto container = ModelContainer::open(path, version);
            ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
            ModelContext& context = (*container)->mainContext();
            const auto settings = context.fetch<AppSettings>();
            // The number of rows is checked together with the fetch because first() below needs a
            // row to be there.
            ASSERT_TRUE(settings.has_value() && settings->size() == 1)
                << (settings ? "" : settings.error().message.toStdString());
            const AppSettings& row = settings->first();
            EXPECT_EQ(row.language, QStringLiteral("de"));
            EXPECT_EQ(row.recentLanguages, (QStringList{"de", "fr"}));
            EXPECT_EQ(row.defaultPrompt, QStringLiteral("Be brief"));
            EXPECT_EQ(row.maxRecordingDuration, 90);
            EXPECT_FALSE(row.audioFeedback);
            EXPECT_TRUE(row.launchAtLogin);
            EXPECT_EQ(row.themeRaw, QStringLiteral("dark"));
            EXPECT_TRUE(row.onboardingCompleted);
            EXPECT_FALSE(row.skipPolishingForDefault);
            EXPECT_TRUE(row.autoCopyToClipboard);
            EXPECT_FALSE(row.muteAudioWhileRecording);
            EXPECT_TRUE(row.snippetsEnabled);
            // A row outside the settings table has to survive the opening at this version too.
            EXPECT_EQ(context.fetch<Recording>()->first().content, QStringLiteral("kept words"));

            // A change is written to the columns this version has.
            AppSettings changed = row;
            changed.themeRaw = QStringLiteral("light");
            context.update(changed);
            ASSERT_TRUE(context.save().has_value());
            // Compares whole records, so a save that altered some other field would fail here, not
            // only one that lost the new theme.
            EXPECT_EQ(context.fetch<AppSettings>()->first(), changed);
        }
        // The file must carry the version it was opened at: still 1 in the first round, and the
        // higher number in each later one.
        EXPECT_EQ(runSqlite3(path, QStringLiteral("PRAGMA user_version;")), QString::number(version));
        EXPECT_EQ(runSqlite3(path, QStringLiteral("SELECT language, theme_raw FROM app_settings;")),
                  QStringLiteral("de|light"));
        // In the first round the file is not newer than version 1, so there is nothing to refuse.
        // After that, asking for version 1 must fail as incompatible.
        if (version > 1) {
            auto older = ModelContainer::open(path, 1);
            ASSERT_FALSE(older.has_value());
            EXPECT_EQ(older.error().kind, StoreError::Kind::incompatible);
        }
    }
    EXPECT_FALSE(ModelContainer::open(path, kLatestSchemaStep + 1).has_value()) << "no step is known past the last";
}

// The program's own version opens the same file without any step: the file
// keeps its version and stays readable by the program that wrote it.
TEST_F(SchemaMigrationTest, TheCurrentVersionOpensAVersionOneStoreAsItIs)
{
    {
        // Opened without naming a version; the check after the block expects the file to be at
        // kStoreSchemaVersion then.
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
        // "dark" was stored by the fixture and is not the default theme, so it can only come from
        // the old row.
        EXPECT_EQ((*container)->mainContext().fetch<AppSettings>()->first().themeRaw, QStringLiteral("dark"));
    }
    EXPECT_EQ(runSqlite3(path, QStringLiteral("PRAGMA user_version;")), QString::number(kStoreSchemaVersion));
}

// Every record reads its fields from the columns users' files hold them in,
// and writes them back to the same columns: a round trip through the program
// alone would not see two fields swapped both ways.
TEST_F(SchemaMigrationTest, RowsOfEveryTableReadAsTheirFieldsAndWriteBackUnchanged)
{
    // Puts one digit at the end of a fixed UUID, so uuid(3) ends in 3. The argument must stay
    // below 10, because the last group has room for just one more digit.
    const auto uuid = [](int n) { return QStringLiteral("c1d2e3f4-0000-4000-8000-00000000000%1").arg(n); };
    // The recording takes row id 2, as the fixture already stored row 1. uuid(1) is both the
    // recording's id and the note's source, and uuid(2) is both the applied rule and the rule's
    // own id. Created and updated times lie one millisecond apart, so swapping them would be
    // noticed.
    const QString made = runSqlite3(
        path,
        QStringLiteral(
            "INSERT INTO recording VALUES (2, '%1', 'other words', 1700000000002, 'fr', '%2', 'org.gnome.gedit');"
            "INSERT INTO note VALUES (1, '%3', 'noted', 1700000000004, '%1', 'hash of noted');"
            "INSERT INTO rule VALUES (1, '%2', 'Mail', 'thunderbird', 'Be brief', 0, 1700000000005, 1700000000006);"
            "INSERT INTO correction VALUES (1, '%4', 'Fix', 'Fix the grammar', 1, 1700000000007, 1700000000008);"
            "INSERT INTO snippet VALUES (1, '%5', 'brb', 'be right back', 0, 1700000000009, 1700000000010);")
            .arg(uuid(1), uuid(2), uuid(3), uuid(4), uuid(5)));
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    // Selecting every column lets the comparison at the end also cover columns that the expected
    // records below do not mention.
    const QString everyRow = QStringLiteral(
        "SELECT * FROM recording; SELECT * FROM note; SELECT * FROM rule; "
        "SELECT * FROM correction; SELECT * FROM snippet; SELECT * FROM app_settings;");
    // Brought to this program's version first: a column of a later version is
    // no change of the rows.
    ASSERT_TRUE(ModelContainer::open(path).has_value());
    // The container opened just above was a temporary and is already gone. This text is what the
    // write-back has to reproduce.
    const QString before = runSqlite3(path, everyRow);

    // Turns a stored integer into the time a record should hold, counted in milliseconds from 1970
    // in UTC. Nothing is rounded, so 1700000000005 and 1700000000006 stay different times.
    const auto at = [](qint64 milliseconds) { return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC); };
    // The expected records are filled field by field with the same values as the inserts above, so
    // a change to one needs the same change to the other. Columns of like type hold unlike values,
    // such as "Mail" for the name and "thunderbird" for the target, and a mix-up gives a different
    // record.
    Recording recording;
    recording.rowId = 2;
    recording.id = QUuid::fromString(uuid(1));
    recording.content = QStringLiteral("other words");
    recording.createdAt = at(1700000000002);
    recording.language = QStringLiteral("fr");
    recording.appliedRuleId = QUuid::fromString(uuid(2));
    recording.contextApp = QStringLiteral("org.gnome.gedit");
    Note note;
    note.rowId = 1;
    note.id = QUuid::fromString(uuid(3));
    note.content = QStringLiteral("noted");
    note.createdAt = at(1700000000004);
    note.sourceRecordingId = QUuid::fromString(uuid(1));
    note.contentHash = QStringLiteral("hash of noted");
    Rule rule;
    rule.rowId = 1;
    rule.id = QUuid::fromString(uuid(2));
    rule.name = QStringLiteral("Mail");
    rule.target = QStringLiteral("thunderbird");
    rule.prompt = QStringLiteral("Be brief");
    rule.isEnabled = false;
    rule.createdAt = at(1700000000005);
    rule.updatedAt = at(1700000000006);
    Correction correction;
    correction.rowId = 1;
    correction.id = QUuid::fromString(uuid(4));
    correction.name = QStringLiteral("Fix");
    correction.prompt = QStringLiteral("Fix the grammar");
    correction.isEnabled = true;
    correction.createdAt = at(1700000000007);
    correction.updatedAt = at(1700000000008);
    Snippet snippet;
    snippet.rowId = 1;
    snippet.id = QUuid::fromString(uuid(5));
    snippet.trigger = QStringLiteral("brb");
    snippet.expansion = QStringLiteral("be right back");
    snippet.isEnabled = false;
    snippet.createdAt = at(1700000000009);
    snippet.updatedAt = at(1700000000010);

    {
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
        ModelContext& context = (*container)->mainContext();
        const auto recordings = context.fetch<Recording>();
        ASSERT_TRUE(recordings.has_value() && recordings->size() == 2);
        // Index 1, because the fixture's recording with row id 1 is expected to come first.
        EXPECT_EQ(recordings->at(1), recording);
        // For an empty list value(0) gives a default record, where first() would be invalid, so a
        // missing row ends as a failed comparison.
        EXPECT_EQ(context.fetch<Note>()->value(0), note);
        EXPECT_EQ(context.fetch<Rule>()->value(0), rule);
        EXPECT_EQ(context.fetch<Correction>()->value(0), correction);
        EXPECT_EQ(context.fetch<Snippet>()->value(0), snippet);

        // Hands every fetched row back to the context unaltered. The named template parameter lets
        // one body serve all six record types. A failing assertion in here leaves only the lambda,
        // not the test.
        const auto writeBack = [&]<class T>(const StoreResult<QList<T>>& rows) {
            ASSERT_TRUE(rows.has_value());
            for (const T& row : *rows) context.update(row);
        };
        writeBack(context.fetch<Recording>());
        writeBack(context.fetch<Note>());
        writeBack(context.fetch<Rule>());
        writeBack(context.fetch<Correction>());
        writeBack(context.fetch<Snippet>());
        writeBack(context.fetch<AppSettings>());
        ASSERT_TRUE(context.save().has_value());
    }
    EXPECT_EQ(runSqlite3(path, everyRow), before);
}

// The field table makes the first version's table exactly, and every column a
// later step adds can be added to stored rows (it has a default).
TEST(SettingsFieldTable, MakesTheFirstVersionsTableAndLaterColumnsCarryDefaults)
{
    const QString created = tableSchema(ModelKind::appSettings).createSql(1);
    // Compares the text itself, so a different column order, spacing or default in the field table
    // fails here even if SQLite would accept it.
    EXPECT_EQ(created, QString::fromLatin1(kVersionOneSettingsTable));
    for (const SettingsField& field : appSettingsFields()) {
        SCOPED_TRACE(field.column);
        EXPECT_GE(field.sinceVersion, 1);
        // The upper bound is the version a plain open brings a file to, not the last known step.
        EXPECT_LE(field.sinceVersion, kStoreSchemaVersion);
        // SQLite refuses to add a NOT NULL column without a default to an existing table. Columns
        // of version 1 are created with the table and can do without one, as language does.
        if (field.sinceVersion > 1) {
            EXPECT_TRUE(QString::fromLatin1(field.declaration).contains(QLatin1String("DEFAULT")));
        }
    }
}

// A store made new at the first version and brought through every step holds
// the same settings table as one made new at the last step: a later column is
// created by its step, never twice.
TEST(SettingsFieldTable, AStoreMadeAtVersionOneAndSteppedUpEqualsANewOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stepped = dir.filePath(QStringLiteral("stepped.sqlite"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.sqlite"));
    // The returned container is a temporary, so it is gone before the same file is opened again at
    // the last step.
    ASSERT_TRUE(ModelContainer::open(stepped, 1).has_value());
    const auto reopened = ModelContainer::open(stepped, kLatestSchemaStep);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message.toStdString();
    ASSERT_TRUE(ModelContainer::open(fresh, kLatestSchemaStep).has_value());
    // Compares each column's name, type, null rule and default in table order rather than the
    // stored CREATE text, which may be worded differently once a column has been added later. The
    // quotes are needed because NOTNULL is also an SQL keyword.
    const QString columns =
        QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('app_settings');");
    EXPECT_EQ(runSqlite3(stepped, columns), runSqlite3(fresh, columns));
    EXPECT_EQ(runSqlite3(stepped, QStringLiteral("PRAGMA user_version;")), QString::number(kLatestSchemaStep));
}
