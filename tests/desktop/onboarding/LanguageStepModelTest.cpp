/*
 * Drives the language step model against a stored settings record and the fixture's engine
 * settings. Each test builds the model through the fixture's make, which runs appear to its end
 * before handing it back, and then asks what is shown for a query or selects a language. A
 * selection travels to three places: the stored record, the mirror and a new engine preparation.
 * The record comes first in rank, since the mirror has to agree with it even when the save is
 * refused. The list tests depend on the variant, which decides how many languages there are to
 * show.
 */
#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/onboarding/LanguageStepModel.h"
#include "desktop/text/Strings.h"
#include "support/OnboardingFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Reduces the entries to their codes in the order given, so that comparing two lists checks the
// order as well as the content.
QStringList codes(const QList<SupportedLanguage>& languages)
{
    QStringList out;
    for (const SupportedLanguage& l : languages) out << l.code;
    return out;
}

class LanguageStepTest : public test::OnboardingFixture {
protected:
    // The variant is set before the model exists, so appear already sees the languages of that
    // variant. Any effect this has on the preparation revision is over when make returns, which is
    // why tests read the revision afterwards.
    std::unique_ptr<LanguageStepModel> make(const WhisperVariant& variant)
    {
        engineSettings->setWhisperVariant(variant);
        auto made = std::make_unique<LanguageStepModel>(*engineSettings, context(), mirror);
        test::runTask(made->appear());
        return made;
    }
    // Handed to each model that make builds and read back by the tests to see which language
    // reached it. As a fixture member it outlives the step, which is a local of the test body.
    SettingsManager mirror;
};

}  // namespace

TEST_F(LanguageStepTest, AFewLanguagesAreAllShownWithoutSearch)
{
    // With one language there is no search, so the query is ignored: "zzz" matches nothing and
    // "en" is still listed.
    auto step = make(WhisperVariant::smallEnglish());
    EXPECT_FALSE(step->showsSearch());
    EXPECT_EQ(codes(step->displayedLanguages(QStringLiteral("zzz"))), QStringList{"en"});
    EXPECT_STREQ(step->sectionLabelKey({}), "onboarding_language_supported");
    EXPECT_EQ(step->footnoteText({}), QStringLiteral("1 language available with this engine."));
}

TEST_F(LanguageStepTest, ManyLanguagesShowTwelveAndASearch)
{
    auto step = make(WhisperVariant::small());
    const QString total = QString::number(step->availableLanguages().size());
    // Checked with ASSERT because the rest of the test means something only when the list is far
    // longer than the twelve entries shown without a search.
    ASSERT_GT(step->availableLanguages().size(), 90);
    EXPECT_TRUE(step->showsSearch());
    EXPECT_EQ(step->searchPlaceholder(), uiTextArg("onboarding_language_search", {total}));

    struct Case {
        const char* label;
        QString query;
        QStringList expected;  // empty: only the count is checked
        qsizetype count;
        const char* sectionKey;
        QString footnote;
    };
    // No record yet: English is the language in use, first, in place of Bosnian.
    const QStringList first12{"en", "af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu", "be", "bn"};
    // The query is trimmed and compared without regard to case, and it may match inside a name:
    // "eng" finds Bengali as well as English. Blanks only filter nothing, so the usual twelve come
    // back, yet the label and the footnote are those of a search. Only the truly empty query gives
    // the "popular" label.
    const Case cases[] = {
        {"no search",
         {},
         first12,
         12,
         "onboarding_language_popular",
         uiTextArg("onboarding_language_footnote_search", {QStringLiteral("12"), total})},
        {"native name in capitals",
         QStringLiteral("DEUTSCH"),
         {"de"},
         1,
         "onboarding_language_supported",
         QStringLiteral("1 matching language.")},
        {"English name, trimmed",
         QStringLiteral("  german "),
         {"de"},
         1,
         "onboarding_language_supported",
         QStringLiteral("1 matching language.")},
        {"two matches",
         QStringLiteral("eng"),
         {"bn", "en"},
         2,
         "onboarding_language_supported",
         QStringLiteral("2 matching languages.")},
        {"blanks only", QStringLiteral("   "), first12, 12, "onboarding_language_supported",
         uiTextArg("onboarding_language_footnote_results", {QStringLiteral("12")})},
        {"no match",
         QStringLiteral("qqqq"),
         {},
         0,
         "onboarding_language_supported",
         uiTextArg("onboarding_language_footnote_results", {QStringLiteral("0")})},
    };
    for (const Case& c : cases) {
        const QStringList shown = codes(step->displayedLanguages(c.query));
        // An empty expected list makes no claim about the codes; the count below still applies,
        // and for "qqqq" it demands 0.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shown, c.expected) << c.label;
        }
        EXPECT_EQ(shown.size(), c.count) << c.label;
        EXPECT_STREQ(step->sectionLabelKey(c.query), c.sectionKey) << c.label;
        EXPECT_EQ(step->footnoteText(c.query), c.footnote) << c.label;
    }
    // "de" is found in Dutch's "Nederlands" and is also the code of German, so both match by
    // different routes. Results keep the table order instead of putting the exact code first.
    const QStringList de = codes(step->displayedLanguages(QStringLiteral("de")));
    EXPECT_LT(de.indexOf("nl"), de.indexOf("de"))
        << "Dutch by its native name, before German by its code, in table order";
    // indexOf gives -1 for a missing entry, which would satisfy the "less than" above on its own;
    // this rules that out.
    EXPECT_GE(de.indexOf("nl"), 0);
}

// The language in use is always among those shown without a search, marked
// where it stands when it is one of the first twelve.
TEST_F(LanguageStepTest, TheLanguageInUseIsAlwaysShown)
{
    // The first twelve in table order, with no language moved to the front. "bs" is the twelfth,
    // so it is the one pushed out when a language from further down is put first.
    const QStringList first12{"af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu", "be", "bn", "bs"};
    const struct {
        QString stored;
        QStringList shown;
    } cases[] = {
        {QStringLiteral("ar"), first12},
        {QStringLiteral("bs"), first12},
        {QStringLiteral("zh"), QStringList{"zh"} + first12.first(11)},
        {QStringLiteral("xx"), QStringList{"en"} + first12.first(11)},  // not offered: the fallback the engine uses
    };
    // One model serves all the cases, so the list has to follow the record as it is at each call,
    // not as it was during appear. For "zh" that gives "zh" plus the first eleven, still twelve in
    // all.
    auto step = make(WhisperVariant::small());
    for (const auto& c : cases) {
        // Works on a copy of the record: only update puts the change into the context, and only
        // save writes it to the store.
        AppSettings stored = AppSettings::resolve(context());
        stored.language = c.stored;
        context().update(stored);
        ASSERT_TRUE(context().save());
        EXPECT_EQ(codes(step->displayedLanguages({})), c.shown) << c.stored.toStdString();
        EXPECT_TRUE(codes(step->displayedLanguages({})).contains(step->currentLanguageCode()))
            << c.stored.toStdString();
    }
}

TEST_F(LanguageStepTest, ChoosingALanguageStoresItMirrorsItAndPreparesTheEngineAgain)
{
    // The record is seeded before the model is made, with an unknown code and two recent
    // languages, so that the test can tell the displayed fallback from the stored value.
    AppSettings stored = AppSettings::resolve(context());
    stored.language = QStringLiteral("xx");  // not a language the engine offers
    stored.recentLanguages = {QStringLiteral("fr"), QStringLiteral("de")};
    context().update(stored);
    ASSERT_TRUE(context().save());

    auto step = make(WhisperVariant::small());
    EXPECT_EQ(step->currentLanguageCode(), QStringLiteral("en")) << "the engine's fallback is shown";
    EXPECT_EQ(storedValue("language"), QStringLiteral("xx")) << "and the stored value is left alone";

    // Read after make, so that the rise checked below can only come from select.
    const qint64 revision = engineSettings->preparationRevision();
    step->select(QStringLiteral("de"));
    EXPECT_EQ(storedValue("language"), QStringLiteral("de"));
    // "de" was already second among the recent languages. Choosing it moves it to the front and
    // leaves no duplicate: fr, de becomes de, fr.
    EXPECT_EQ(AppSettings::resolve(context()).recentLanguages, (QStringList{"de", "fr"}));
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de"));
    EXPECT_GT(engineSettings->preparationRevision(), revision) << "a new preparation started";
    EXPECT_EQ(step->currentLanguageCode(), QStringLiteral("de"));
}

TEST_F(LanguageStepTest, WithoutARecordTheFirstChoiceCreatesIt)
{
    auto step = make(WhisperVariant::small());
    EXPECT_EQ(step->currentLanguageCode(), QStringLiteral("en"));
    step->select(QStringLiteral("ja"));
    // Counts the rows, so that a choice which added a second record beside the first would be
    // noticed.
    EXPECT_EQ(storedValue("count(*)"), QStringLiteral("1"));
    EXPECT_EQ(storedValue("language"), QStringLiteral("ja"));
}

// The mirror follows the store: a refused choice never reaches a dictation.
TEST_F(LanguageStepTest, AFailedSaveIsLoggedTheMirrorKeepsTheStoredLanguageAndTheEnginePrepares)
{
    LogCapture logs;
    // Called for its effect: it makes sure a row exists. The trigger below refuses only UPDATE, so
    // without a row the choice would be written by an INSERT and succeed.
    AppSettings::resolve(context());
    rawExecute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    auto step = make(WhisperVariant::small());
    const qint64 revision = engineSettings->preparationRevision();
    step->select(QStringLiteral("fr"));
    EXPECT_NE(storedValue("language"), QStringLiteral("fr"));
    // Compared with whatever is stored instead of a fixed code, since the rule is that the two
    // agree after a failure.
    EXPECT_EQ(mirror.currentLanguage(), storedValue("language"));
    EXPECT_GT(engineSettings->preparationRevision(), revision);
    // Only the category and the start of the message are compared; the text after the dash is left
    // open.
    bool logged = false;
    for (const LogRecord& r : logs.records())
        logged |= r.category == QLatin1String("settings")
            && r.message.startsWith(QStringLiteral("LanguageStep.select: failed to save - "));
    EXPECT_TRUE(logged);
}
