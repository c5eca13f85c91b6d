#include "desktop/model/SettingsFields.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"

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
    "theme_raw TEXT NOT NULL, onboarding_completed INTEGER NOT NULL, skip_polishing_for_default INTEGER NOT NULL DEFAULT 1, "
    "auto_copy_to_clipboard INTEGER NOT NULL DEFAULT 1, mute_audio_while_recording INTEGER NOT NULL DEFAULT 1, "
    "snippets_enabled INTEGER NOT NULL DEFAULT 1)";

const char* const kVersionOneStore =
    "CREATE TABLE recording (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "language TEXT NOT NULL, applied_rule_id TEXT, context_app TEXT);"
    "CREATE TABLE note (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "source_recording_id TEXT, content_hash TEXT NOT NULL);"
    "CREATE TABLE rule (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, target TEXT NOT NULL, "
    "prompt TEXT NOT NULL, is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE correction (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, name TEXT NOT NULL, prompt TEXT NOT NULL, "
    "is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE snippet (row_id INTEGER PRIMARY KEY, id TEXT NOT NULL, trigger_text TEXT NOT NULL, expansion TEXT NOT NULL, "
    "is_enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);";

QString runSqlite3(const QString& path, const QString& sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {path, sql});
    if (!process.waitForFinished(10'000)) return QStringLiteral("<sqlite3 did not answer>");
    QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    return out;
}

class SchemaMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString made = runSqlite3(path, QString::fromLatin1(kVersionOneStore) + QString::fromLatin1(kVersionOneSettingsTable) +
                                               QStringLiteral(";"
                                                              "INSERT INTO app_settings VALUES (1, 'de', '[\"de\",\"fr\"]', 'Be brief', 'fn', 90, 0, 1, "
                                                              "'center', 'dark', 1, 0, 1, 0, 1);"
                                                              "INSERT INTO recording VALUES (1, '6f1c2a57-0c1e-4d4b-9d55-2f3a1c9e0b11', "
                                                              "'kept words', 1700000000000, 'de', NULL, NULL);"
                                                              "PRAGMA user_version = 1;"));
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    }

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/QuiloDesktop.sqlite");
};
}  // namespace

// A version-1 file is brought to version 2 through the step, keeping every
// row and value; a store that has taken the step is then newer than version 1.
TEST_F(SchemaMigrationTest, AVersionOneStoreOpensThroughTheStepToVersionTwo)
{
    {
        auto container = ModelContainer::open(path, 2);
        ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
        ModelContext& context = (*container)->mainContext();
        const auto settings = context.fetch<AppSettings>();
        ASSERT_TRUE(settings.has_value() && settings->size() == 1) << (settings ? "" : settings.error().message.toStdString());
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
        EXPECT_EQ(context.fetch<Recording>()->first().content, QStringLiteral("kept words"));
    }
    EXPECT_EQ(runSqlite3(path, QStringLiteral("PRAGMA user_version;")), QStringLiteral("2"));
    EXPECT_EQ(runSqlite3(path, QStringLiteral("SELECT language FROM app_settings;")), QStringLiteral("de"));

    auto older = ModelContainer::open(path, 1);
    ASSERT_FALSE(older.has_value());
    EXPECT_EQ(older.error().kind, StoreError::Kind::incompatible);
    EXPECT_FALSE(ModelContainer::open(path, kLatestSchemaStep + 1).has_value()) << "no step is known past the last";
}

// The program's own version opens the same file without any step: the file
// keeps its version and stays readable by the program that wrote it.
TEST_F(SchemaMigrationTest, TheCurrentVersionOpensAVersionOneStoreAsItIs)
{
    {
        auto container = ModelContainer::open(path);
        ASSERT_TRUE(container.has_value()) << container.error().message.toStdString();
        EXPECT_EQ((*container)->mainContext().fetch<AppSettings>()->first().themeRaw, QStringLiteral("dark"));
    }
    EXPECT_EQ(runSqlite3(path, QStringLiteral("PRAGMA user_version;")), QString::number(kStoreSchemaVersion));
}

// The field table makes the first version's table exactly, and every column a
// later step adds can be added to stored rows (it has a default).
TEST(SettingsFieldTable, MakesTheFirstVersionsTableAndLaterColumnsCarryDefaults)
{
    QString created = tableSchema(ModelKind::appSettings).createSql();
    EXPECT_EQ(created, QString::fromLatin1(kVersionOneSettingsTable));
    for (const SettingsField& field : appSettingsFields()) {
        SCOPED_TRACE(field.column);
        EXPECT_GE(field.sinceVersion, 1);
        EXPECT_LE(field.sinceVersion, kStoreSchemaVersion);
        if (field.sinceVersion > 1) {
            EXPECT_TRUE(QString::fromLatin1(field.declaration).contains(QLatin1String("DEFAULT")));
        }
    }
}
