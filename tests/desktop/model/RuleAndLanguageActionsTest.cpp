/*
 * Checks that rule edits and language choices are written to the store and that the
 * SettingsManager, the in-memory mirror that answers prompt and language lookups, then agrees with
 * it. The tests act through RuleActions or LanguageChoice, read the result back through the
 * context and compare it with the mirror. For refusals, triggers abort the SQL, and both sides
 * must stay as they were. The ordering test needs no store and feeds the mirror directly through
 * sync.
 */
#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/LanguageChoice.h"
#include "desktop/model/RuleActions.h"
#include "desktop/model/SettingsManager.h"
#include "support/StoreFixture.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
class RuleAndLanguageActionsTest : public test::StoreFixture {
protected:
    // Accepts error records only and compares the start of the message, since the store's own
    // error text follows it.
    bool logged(const LogCapture& capture, const char* category, const QString& message)
    {
        for (const LogRecord& r : capture.records())
            if (r.category == QLatin1String(category) && r.level == LogLevel::error && r.message.startsWith(message))
                return true;
        return false;
    }
    // Keeps the mirror's order and marks disabled rules, so one list comparison covers which rules
    // are held, how they are sorted and whether each is enabled.
    QStringList mirrorNames() const
    {
        QStringList out;
        for (const Rule& r : mirror.rules()) out << r.name + (r.isEnabled ? QString() : QStringLiteral(" (off)"));
        return out;
    }
    // Reads the rule back through the context, so the tests work on what was saved and not on
    // their local copy. If the id is absent it records a failure and returns a default rule, which
    // lets the test run on to its other checks.
    Rule stored(const QUuid& id)
    {
        const QList<Rule> rules = context().fetch<Rule>().value();
        for (const Rule& r : rules)
            if (r.id == id) return r;
        ADD_FAILURE() << "not stored";
        return {};
    }
    // Belongs to the fixture, so each test starts with a new one and it outlives the action
    // objects that are given it.
    SettingsManager mirror;
};

Rule ruleNamed(const char* name, const char* target, const char* prompt)
{
    return Rule::make(QString::fromUtf8(name), QString::fromUtf8(target), QString::fromUtf8(prompt));
}
}  // namespace

// Every action stores at once and leaves the mirror holding exactly what is stored.
TEST_F(RuleAndLanguageActionsTest, EachRuleActionIsStoredAndMirrored)
{
    RuleActions actions(context(), mirror);
    Rule kate = ruleNamed("Kate", "org.kde.kate", "  formal  ");
    Rule beta = ruleNamed("Beta", "beta", "short");
    ASSERT_TRUE(actions.insertNewRule(kate).has_value());
    ASSERT_TRUE(actions.insertNewRule(beta).has_value());
    // Kate was inserted first, so this order comes from sorting by name.
    EXPECT_EQ(mirrorNames(), (QStringList{"Beta", "Kate"}));
    // The lookup ignores the case of the target, and the prompt comes back without the blanks it
    // was created with.
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("ORG.KDE.KATE")), QStringLiteral("formal"));

    ASSERT_TRUE(actions.setEnabled(stored(kate.id), false).has_value());
    EXPECT_EQ(mirrorNames(), (QStringList{"Beta", "Kate (off)"}));
    EXPECT_EQ(stored(kate.id).updatedAt, kate.updatedAt) << "a toggle keeps updatedAt";

    const Rule before = stored(beta.id);
    // The edit trims its prompt as a new rule does: the leading tab and the last space go, while
    // the line break and the space before it stay.
    ASSERT_TRUE(
        actions.saveEdit(before, QStringLiteral("Zeta"), QStringLiteral("zeta"), QStringLiteral("\tnew prompt \n "))
            .has_value());
    const Rule after = stored(beta.id);
    EXPECT_EQ(after.name, QStringLiteral("Zeta"));
    EXPECT_EQ(after.prompt, QStringLiteral("new prompt \n"));
    EXPECT_EQ(after.createdAt, before.createdAt);
    EXPECT_FALSE(after.isEnabled != before.isEnabled);
    // Equality is allowed because creation and edit can fall on the same clock reading.
    EXPECT_GE(after.updatedAt, before.updatedAt);
    // The renamed rule moves from before Kate to after it, so an edit must also sort the mirror
    // again.
    EXPECT_EQ(mirrorNames(), (QStringList{"Kate (off)", "Zeta"}));
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("zeta")), QStringLiteral("new prompt \n"));

    ASSERT_TRUE(actions.deleteRule(after).has_value());
    EXPECT_EQ(mirrorNames(), QStringList{"Kate (off)"});
    EXPECT_EQ(rawCount(QStringLiteral("rule")), 1);
}

// A refused save is logged with its action's line, returned, and leaves store
// and mirror as they were: nothing half-applied reaches a dictation.
TEST_F(RuleAndLanguageActionsTest, RefusedSavesLeaveStoreAndMirrorAsStored)
{
    RuleActions actions(context(), mirror);
    Rule kate = ruleNamed("Kate", "kate", "formal");
    // Has to come before the triggers, which would refuse this insert too.
    ASSERT_TRUE(actions.insertNewRule(kate).has_value());
    // One trigger for each kind of statement, so that inserting, toggling, editing and deleting
    // are each refused by the database itself.
    rawExecute(
        QStringLiteral("CREATE TRIGGER r1 BEFORE INSERT ON rule BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    rawExecute(
        QStringLiteral("CREATE TRIGGER r2 BEFORE UPDATE ON rule BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    rawExecute(
        QStringLiteral("CREATE TRIGGER r3 BEFORE DELETE ON rule BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    // One capture serves all four actions, because each has its own message and cannot be mistaken
    // for another.
    LogCapture capture;

    Rule other = ruleNamed("Other", "other", "x");
    auto inserted = actions.insertNewRule(other);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_TRUE(inserted.error().message.contains(QLatin1String("disk says no")));
    EXPECT_TRUE(logged(capture, "rules", QStringLiteral("Failed to save new rule: ")));
    // The rule is read from the store again for each action, so the test also notices if an
    // earlier refusal had removed it.
    EXPECT_FALSE(actions.setEnabled(stored(kate.id), false).has_value());
    EXPECT_TRUE(logged(capture, "rules", QStringLiteral("Failed to save rule toggle: ")));
    EXPECT_FALSE(
        actions.saveEdit(stored(kate.id), QStringLiteral("K"), QStringLiteral("k"), QStringLiteral("p")).has_value());
    EXPECT_TRUE(logged(capture, "rules", QStringLiteral("Failed to save rule edit: ")));
    EXPECT_FALSE(actions.deleteRule(stored(kate.id)).has_value());
    EXPECT_TRUE(logged(capture, "rules", QStringLiteral("Failed to save after rule delete: ")));

    EXPECT_FALSE(context().hasChanges());
    // No "(off)" and no new name: neither the toggle nor the edit left a trace in the mirror.
    EXPECT_EQ(mirrorNames(), QStringList{"Kate"});
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("kate")), QStringLiteral("formal"));
    // A target without a rule gets the default prompt, which shows that the refused insert never
    // reached the mirror.
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("other")), mirror.defaultPrompt());
}

TEST_F(RuleAndLanguageActionsTest, ChoosingALanguageStoresItFirstAmongRecentAndMirrorsIt)
{
    AppSettings settings = AppSettings::resolve(context());
    settings.language = QStringLiteral("en");
    // The language chosen below is already second in this list, so choosing it must move it and
    // not add it again: fr, de, it, es, pt becomes de, fr, it, es, pt, still five entries.
    settings.recentLanguages = {QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("it"), QStringLiteral("es"),
                                QStringLiteral("pt")};
    context().update(settings);
    ASSERT_TRUE(context().save().has_value());

    ASSERT_TRUE(
        LanguageChoice(context(), &mirror, LanguageOrigin::statusPage).choose(QStringLiteral("de")).has_value());
    const AppSettings after = AppSettings::resolve(context());
    EXPECT_EQ(after.language, QStringLiteral("de"));
    EXPECT_EQ(after.recentLanguages, (QStringList{"de", "fr", "it", "es", "pt"}));
    // This test never synced the mirror itself, so these values can only have come from the
    // choice.
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de"));
    EXPECT_EQ(mirror.recentLanguages(), after.recentLanguages);

    // Refused: logged, returned, and the mirror keeps the stored language.
    rawExecute(QStringLiteral(
        "CREATE TRIGGER r1 BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    LogCapture capture;
    EXPECT_FALSE(
        LanguageChoice(context(), &mirror, LanguageOrigin::statusPage).choose(QStringLiteral("ja")).has_value());
    EXPECT_TRUE(logged(capture, "settings", QStringLiteral("selectLanguage: failed to save - ")));
    EXPECT_EQ(AppSettings::resolve(context()).language, QStringLiteral("de"));
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de"));
}

// Whoever syncs, and in whatever order they pass the rules, the mirror holds
// them by name, then creation time, then id: two enabled rules for one
// application always apply the same prompt.
TEST(SettingsMirrorOrder, TheSameRulesInAnyOrderApplyTheSamePrompt)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    // Overwrites the date and id that a new rule gets, so that ties are exact and repeatable. All
    // the rules share one target and compete for the same application.
    auto make = [&](const char* name, const char* prompt, int seconds, const char* id) {
        Rule r = ruleNamed(name, "org.example.Editor", prompt);
        r.createdAt = t0.addSecs(seconds);
        r.id = QUuid(QString::fromLatin1(id));
        return r;
    };
    // The expected winner is found in three steps: Editor sorts before Writer, 5 seconds before
    // 10, and the id ending in 3 before the one ending in 4.
    const QList<Rule> rules = {
        make("Writer", "writer", 0, "{00000000-0000-0000-0000-000000000001}"),
        make("Editor", "newer", 10, "{00000000-0000-0000-0000-000000000002}"),
        make("Editor", "older", 5, "{00000000-0000-0000-0000-000000000004}"),
        make("Editor", "older, lower id", 5, "{00000000-0000-0000-0000-000000000003}"),
    };
    // Must start in ascending order, because next_permutation stops after the highest arrangement;
    // from here it visits all 24. The loop tests its condition last, so this first order is tried
    // too.
    QList<int> order{0, 1, 2, 3};
    do {
        QList<Rule> given;
        for (int i : order) given << rules[i];
        // A new mirror each time, so no order benefits from an earlier sync.
        SettingsManager mirror;
        mirror.sync(std::nullopt, given);
        EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.example.editor")), QStringLiteral("older, lower id"));
        EXPECT_EQ(mirror.rules().last().name, QStringLiteral("Writer"));
    } while (std::next_permutation(order.begin(), order.end()));
}
