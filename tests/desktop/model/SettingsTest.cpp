/*
 * Tests the settings record and the manager that mirrors it. The first group runs
 * AppSettings::resolve on a real store that is empty, holds old, oversized, multiple or unreadable
 * rows, or refuses inserts, and uses a second container to see what reached the file. The rest
 * needs no store: it works on plain records, or hands records and rules straight to
 * SettingsManager::sync and checks the copied values, the chosen rule, the signals and the log
 * lines. Where the system language matters, a provider set by the test supplies it.
 */
#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/SupportedLanguage.h"
#include "support/StoreFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
class AppSettingsTest : public quilo::test::StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Makes the default language "de" whatever the machine is set to: the first entry counts,
        // and its region is dropped.
        setPreferredLanguagesProvider([] { return QStringList{QStringLiteral("de-CH"), QStringLiteral("en-US")}; });
    }
    // The provider is not part of the fixture and would stay set for later tests, so it is cleared
    // here.
    void TearDown() override { setPreferredLanguagesProvider({}); }

    // Opens the file again in a container of its own, so the rows come from the file and not from
    // anything the fixture's context holds.
    QList<AppSettings> storedRows()
    {
        auto fresh = ModelContainer::open(storePath());
        return (*fresh)->mainContext().fetch<AppSettings>().value();
    }
    // Saves the row as given, without repairs, so a test can start from values that resolve would
    // correct.
    void store(AppSettings& row)
    {
        context().insert(row);
        ASSERT_TRUE(context().save().has_value());
    }

    // Captures from the making of the fixture onwards; the tests pick out their lines by category.
    LogCapture logs;
};
}  // namespace

TEST_F(AppSettingsTest, EmptyStoreGetsOneRowWithEveryDefault)
{
    // Each save that changes something emits this signal, so its count shows how often resolve
    // wrote.
    QSignalSpy saves(&context(), &ModelContext::modelChanged);
    const AppSettings first = AppSettings::resolve(context());
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(first.language, QStringLiteral("de"));
    EXPECT_TRUE(first.recentLanguages.isEmpty());
    EXPECT_EQ(first.defaultPrompt, QStringLiteral("Rewrite this clearly and professionally"));
    EXPECT_EQ(first.activationKey, QStringLiteral("fn"));
    EXPECT_EQ(first.maxRecordingDuration, 180);
    EXPECT_TRUE(first.audioFeedback);
    EXPECT_FALSE(first.launchAtLogin);
    EXPECT_EQ(first.resultsWindowPositionRaw, QStringLiteral("center"));
    EXPECT_EQ(first.themeRaw, QStringLiteral("system"));
    EXPECT_FALSE(first.onboardingCompleted);
    EXPECT_TRUE(first.skipPolishingForDefault);
    EXPECT_TRUE(first.autoCopyToClipboard);
    EXPECT_TRUE(first.muteAudioWhileRecording);
    EXPECT_TRUE(first.snippetsEnabled);
    // Comparing with a list of one checks the number of stored rows along with their values.
    EXPECT_EQ(storedRows(), QList<AppSettings>{first});

    const AppSettings second = AppSettings::resolve(context());
    EXPECT_EQ(second, first);
    EXPECT_EQ(saves.count(), 1) << "nothing saved the second time";
}

TEST_F(AppSettingsTest, LegacyValuesAreRepairedAndSaved)
{
    AppSettings legacy = AppSettings::makeDefault();
    // The row breaks three rules at once: a language that is no longer used, the same word twice
    // among the recent languages, and a prompt one character over the limit of 500.
    legacy.language = QStringLiteral("auto");
    legacy.recentLanguages = {QStringLiteral("auto"), QStringLiteral("de"), QStringLiteral("auto")};
    legacy.defaultPrompt = QStringLiteral("p").repeated(501);
    store(legacy);

    const AppSettings resolved = AppSettings::resolve(context());
    EXPECT_EQ(resolved.language, QStringLiteral("de"));
    // In the recent list "auto" is dropped at both places, whereas as the chosen language it is
    // replaced by the system language.
    EXPECT_EQ(resolved.recentLanguages, QStringList{QStringLiteral("de")});
    EXPECT_EQ(resolved.defaultPrompt, QStringLiteral("p").repeated(500));
    EXPECT_EQ(storedRows(), QList<AppSettings>{resolved});
    // Exactly these two lines in this order; cleaning the recent list is not logged on its own.
    EXPECT_EQ(logs.messages(LogCategory::settings),
              (QStringList{QStringLiteral("Migrated legacy 'auto' language to de"),
                           QStringLiteral("Trimmed an oversized saved default prompt to 500 characters")}));
}

TEST_F(AppSettingsTest, PromptOfExactlyFiveHundredIsLeftAlone)
{
    AppSettings row = AppSettings::makeDefault();
    // This emoji is one character but takes two UTF-16 units, so the string has a size() of 1000.
    // The limit counts characters; counting units would cut this prompt in half.
    row.defaultPrompt = QStringLiteral("\U0001F44D").repeated(500);
    store(row);
    QSignalSpy saves(&context(), &ModelContext::modelChanged);
    EXPECT_EQ(AppSettings::resolve(context()), row);
    // A row that needs no repair is not written again.
    EXPECT_EQ(saves.count(), 0);
    EXPECT_TRUE(logs.messages(LogCategory::settings).isEmpty());
}

TEST_F(AppSettingsTest, SeveralRowsResolveToTheLowestRowIdAndAreKept)
{
    AppSettings first = AppSettings::makeDefault();
    first.language = QStringLiteral("fr");
    AppSettings second = AppSettings::makeDefault();
    second.language = QStringLiteral("it");
    // Stored first, so this row gets the lower row id and its "fr" is the language resolve must
    // return.
    store(first);
    store(second);
    EXPECT_EQ(AppSettings::resolve(context()).language, QStringLiteral("fr"));
    EXPECT_EQ(storedRows().size(), 2);
}

TEST_F(AppSettingsTest, UnreadableRowsAreReplacedByOneFreshRow)
{
    AppSettings a = AppSettings::makeDefault();
    // Set against the default, so that the check below can tell a fresh row from an old one
    // carried over.
    a.onboardingCompleted = true;
    AppSettings b = AppSettings::makeDefault();
    store(a);
    store(b);
    // The column holds a list in JSON form, which this word is not. Without a WHERE clause both
    // rows are damaged, so resolve has no readable row to fall back on.
    rawExecute(QStringLiteral("UPDATE app_settings SET recent_languages = 'garbage'"));

    const AppSettings resolved = AppSettings::resolve(context());
    EXPECT_FALSE(resolved.onboardingCompleted);
    // One line covers the whole event, although two rows were unreadable.
    ASSERT_EQ(logs.messages(LogCategory::app).size(), 1);
    EXPECT_TRUE(
        logs.messages(LogCategory::app).first().startsWith(QStringLiteral("AppSettings corrupted, will recreate: ")));
    EXPECT_EQ(storedRows(), QList<AppSettings>{resolved});

    // Settings persist again afterwards.
    AppSettings changed = resolved;
    changed.launchAtLogin = true;
    context().update(changed);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(AppSettings::resolve(context()), changed);
    EXPECT_EQ(storedRows().size(), 1);
}

TEST_F(AppSettingsTest, FailedSaveOfAFreshRowIsLoggedAndTheRowStillReturned)
{
    // An empty store makes resolve insert a row, and that insert is what the trigger refuses.
    rawExecute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'read-only medium'); END"));
    const AppSettings resolved = AppSettings::resolve(context());
    EXPECT_EQ(resolved.language, QStringLiteral("de"));
    // The caller still gets usable settings, but the row that failed must not stay pending, or a
    // later save could try to write it again.
    EXPECT_FALSE(context().hasChanges());
    ASSERT_EQ(logs.messages(LogCategory::app).size(), 1);
    EXPECT_TRUE(logs.messages(LogCategory::app)
                    .first()
                    .startsWith(QStringLiteral("AppSettings.resolve: failed to save fresh settings - ")));
    EXPECT_TRUE(storedRows().isEmpty());
}

TEST(AppSettingsOperations, RecentLanguagesAndDefaultPrompt)
{
    AppSettings settings;
    // Five entries fill the list. Recording "fr" moves it to the front and keeps the length, while
    // the new "ja" pushes out the last entry, "it".
    settings.recentLanguages = {"en", "de", "fr", "es", "it"};
    settings.recordRecentLanguage(QStringLiteral("fr"));
    EXPECT_EQ(settings.recentLanguages, (QStringList{"fr", "en", "de", "es", "it"}));
    settings.recordRecentLanguage(QStringLiteral("ja"));
    EXPECT_EQ(settings.recentLanguages, (QStringList{"ja", "fr", "en", "de", "es"}));
    settings.recordRecentLanguage(QStringLiteral("xx"));  // not checked against the list
    EXPECT_EQ(settings.recentLanguages.first(), QStringLiteral("xx"));
    // Recording a recent language does not select it. The language is empty because the record was
    // made directly and not by makeDefault.
    EXPECT_EQ(settings.language, QString());

    // The result tells whether the prompt changed, judged after the cut to 500. 600 letters are
    // cut to 500 and count as a change; 700 of the same letter are cut to those same 500 and do
    // not.
    EXPECT_FALSE(settings.applyDefaultPrompt(settings.defaultPrompt));
    EXPECT_TRUE(settings.applyDefaultPrompt(QStringLiteral("x").repeated(600)));
    EXPECT_EQ(settings.defaultPrompt, QStringLiteral("x").repeated(500));
    EXPECT_FALSE(settings.applyDefaultPrompt(QStringLiteral("x").repeated(700)));
}

namespace {
// Reads its texts as UTF-8, which the rule with the umlauts below depends on.
Rule rule(const char* name, const char* target, const char* prompt, bool enabled = true)
{
    Rule r = Rule::make(QString::fromUtf8(name), QString::fromUtf8(target), QString::fromUtf8(prompt));
    r.isEnabled = enabled;
    return r;
}
}  // namespace

TEST(SettingsManager, StartsWithDefaultsAndTheSystemLanguage)
{
    // Needed only while the manager is constructed: it keeps "pt", taken from "pt-BR", after the
    // provider has been cleared on the next line.
    setPreferredLanguagesProvider([] { return QStringList{QStringLiteral("pt-BR")}; });
    SettingsManager manager;
    setPreferredLanguagesProvider({});
    EXPECT_EQ(manager.currentLanguage(), QStringLiteral("pt"));
    EXPECT_EQ(manager.defaultPrompt(), QStringLiteral("Rewrite this clearly and professionally"));
    EXPECT_TRUE(manager.audioFeedback());
    EXPECT_TRUE(manager.skipPolishingForDefault());
    EXPECT_TRUE(manager.muteAudioWhileRecording());
    EXPECT_TRUE(manager.snippetsEnabled());
    EXPECT_TRUE(manager.recentLanguages().isEmpty());
    EXPECT_FALSE(manager.matchingRule(QStringLiteral("anything")).has_value());
}

// The mirror keeps its rules by name, so "Lower" comes before "Upper" however they were given.
TEST(SettingsManager, FirstEnabledRuleMatchingIgnoringCaseWins)
{
    SettingsManager manager;
    AppSettings settings;
    settings.language = QStringLiteral("fr");
    settings.defaultPrompt = QStringLiteral("Default");
    // The first three rules name the same app apart from letter case, and "Off" is disabled. The
    // target "firefox " keeps its trailing space on purpose of the cases below, where it matches
    // only an app name with that same space.
    manager.sync(settings,
                 {rule("Off", "org.kde.Kate", "disabled", false), rule("Upper", "ORG.KDE.KATE", "upper"),
                  rule("Lower", "org.kde.kate", "lower"), rule("Spaced", "firefox ", "spaced"),
                  rule("Ümlaut", "ÄPP", "umlaut")});
    struct Case {
        std::optional<QString> app;
        const char* prompt;
        const char* ruleName;  // nullptr: none
    };
    // A target must match the whole app name, so "org.kde" finds nothing. Letter case is ignored
    // beyond ASCII too, as "äpp" finds "ÄPP". A missing app gets the default prompt.
    const Case cases[] = {
        {QStringLiteral("org.kde.kate"), "lower", "Lower"},
        {QStringLiteral("Org.KDE.Kate"), "lower", "Lower"},
        {QStringLiteral("firefox"), "Default", nullptr},
        {QStringLiteral("firefox "), "spaced", "Spaced"},
        {QStringLiteral("äpp"), "umlaut", "Ümlaut"},
        {QStringLiteral("org.kde"), "Default", nullptr},
        {std::nullopt, "Default", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.value_or(QStringLiteral("nil")).toStdString());
        EXPECT_EQ(manager.getPromptForContext(c.app), QString::fromUtf8(c.prompt));
        const auto matched = manager.matchingRule(c.app);
        // Both lookups must agree: where the default prompt is expected, no rule may be returned
        // either.
        EXPECT_EQ(matched.has_value(), c.ruleName != nullptr);
        if (matched && c.ruleName) {
            EXPECT_EQ(matched->name, QString::fromUtf8(c.ruleName));
        }
    }
}

TEST(SettingsManager, LogsTheLookup)
{
    SettingsManager manager;
    manager.sync(std::nullopt, {rule("Kate", "org.kde.kate", "p")});
    // Starts after sync, which writes a log line of its own.
    LogCapture logs;
    manager.getPromptForContext(QStringLiteral("ORG.kde.kate"));
    manager.getPromptForContext(std::nullopt);
    EXPECT_EQ(logs.messages(LogCategory::settings),
              (QStringList{QStringLiteral("getPromptForContext: checking 1 rules for ORG.kde.kate"),
                           QStringLiteral("  MATCHED app rule: 'Kate'"),
                           QStringLiteral("getPromptForContext: checking 1 rules for nil"),
                           QStringLiteral("  NO MATCH - using default prompt")}));
}

TEST(SettingsManager, SyncCopiesValuesAndCapsThePrompt)
{
    SettingsManager manager;
    AppSettings settings;
    settings.language = QStringLiteral("ja");
    // Assigned directly, past applyDefaultPrompt, so the cut to 500 has to be made by sync itself.
    settings.defaultPrompt = QStringLiteral("y").repeated(600);
    // A new manager has all four of these switches on, so one that sync failed to copy would still
    // read as true.
    settings.audioFeedback = false;
    settings.skipPolishingForDefault = false;
    settings.muteAudioWhileRecording = false;
    settings.snippetsEnabled = false;
    settings.recentLanguages = {QStringLiteral("ja"), QStringLiteral("de")};
    QSignalSpy language(&manager, &SettingsManager::currentLanguageChanged);
    QSignalSpy skip(&manager, &SettingsManager::skipPolishingForDefaultChanged);
    QSignalSpy snippets(&manager, &SettingsManager::snippetsEnabledChanged);
    QSignalSpy recent(&manager, &SettingsManager::recentLanguagesChanged);
    LogCapture logs;
    manager.sync(settings, {rule("A", "a", "p")});
    EXPECT_EQ(manager.currentLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(manager.defaultPrompt(), QStringLiteral("y").repeated(500));
    EXPECT_FALSE(manager.audioFeedback());
    EXPECT_FALSE(manager.skipPolishingForDefault());
    EXPECT_FALSE(manager.muteAudioWhileRecording());
    EXPECT_FALSE(manager.snippetsEnabled());
    EXPECT_EQ(manager.recentLanguages(), (QStringList{QStringLiteral("ja"), QStringLiteral("de")}));
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(skip.count(), 1);
    EXPECT_EQ(snippets.count(), 1);
    EXPECT_EQ(recent.count(), 1);
    EXPECT_EQ(logs.messages(LogCategory::settings),
              QStringList{QStringLiteral("SettingsManager.sync: loaded 1 rules, skipPolishingForDefault=false")});

    // No record and no rules: the values stay, the rules go.
    manager.sync(std::nullopt, {});
    EXPECT_EQ(manager.currentLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(manager.defaultPrompt(), QStringLiteral("y").repeated(500));
    EXPECT_TRUE(manager.rules().isEmpty());
    // The rule for "a" went with the empty list, so the lookup falls back on the prompt kept from
    // the first sync.
    EXPECT_EQ(manager.getPromptForContext(QStringLiteral("a")), QStringLiteral("y").repeated(500));
    EXPECT_EQ(language.count(), 1);
}

TEST(SettingsManager, EverySyncedValueIsAnnouncedEvenWhenUnchanged)
{
    SettingsManager manager;
    const AppSettings settings = AppSettings::makeDefault();
    // All seven signals take no arguments, so one array of member pointers can hold them. A newly
    // mirrored value needs its own entry here to be covered.
    const std::pair<const char*, void (SettingsManager::*)()> signals[] = {
        {"currentLanguage", &SettingsManager::currentLanguageChanged},
        {"defaultPrompt", &SettingsManager::defaultPromptChanged},
        {"audioFeedback", &SettingsManager::audioFeedbackChanged},
        {"skipPolishingForDefault", &SettingsManager::skipPolishingForDefaultChanged},
        {"muteAudioWhileRecording", &SettingsManager::muteAudioWhileRecordingChanged},
        {"snippetsEnabled", &SettingsManager::snippetsEnabledChanged},
        {"recentLanguages", &SettingsManager::recentLanguagesChanged},
    };
    // Held by pointer because QSignalSpy cannot be copied or moved, which a vector of plain
    // objects would need when it grows.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& [name, signal] : signals) spies.push_back(std::make_unique<QSignalSpy>(&manager, signal));

    manager.sync(settings, {});
    manager.sync(settings, {});      // the same values again
    manager.sync(std::nullopt, {});  // no record: nothing is assigned
    // Two of the three syncs carried a record, so each signal is expected twice. The spies were
    // added in the order of the array, so the same index gives the name for the message.
    for (size_t i = 0; i < spies.size(); ++i) EXPECT_EQ(spies[i]->count(), 2) << signals[i].first;
}
