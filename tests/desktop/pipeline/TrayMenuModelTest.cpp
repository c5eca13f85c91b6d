/*
 * Checks the pure step that turns TrayMenuInputs into a TrayMenuModel, without any menu on screen.
 * The helpers build inputs from plain strings and reduce language entries to their codes, so a
 * case reads as lists of short words. The recordings part covers titles, the cap on entries and
 * the save item; the language part covers which language is in effect, which are offered, and
 * which one is checked.
 */
#include "desktop/pipeline/TrayMenuModel.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
// Keeps the given order, which the model's tags and contents are compared with later.
QList<Recording> recordings(const QStringList& contents)
{
    QList<Recording> out;
    for (const QString& content : contents) out.append(Recording::make(content, QStringLiteral("en")));
    return out;
}

// Walks the table rather than the codes, so the result has the table's order and a code the table
// does not know is dropped silently.
QList<SupportedLanguage> languages(const QStringList& codes)
{
    QList<SupportedLanguage> out;
    for (const SupportedLanguage& language : SupportedLanguage::all())
        if (codes.contains(language.code)) out.append(language);
    return out;
}

// An engine that offers four languages and lets the user choose; tests vary only the current
// language and the recent ones.
TrayMenuInputs multilingual(const QString& current, const QStringList& recent)
{
    TrayMenuInputs in;
    in.currentLanguage = current;
    // Deliberately not in the table's order, which is en, fr, de, it for these four, so an order
    // check cannot pass by accident.
    const QStringList codes{"de", "en", "fr", "it"};
    in.availableCodes = QSet<QString>(codes.begin(), codes.end());
    in.supportsLanguageSelection = true;
    in.supportedLanguages = languages(codes);
    in.recentLanguages = recent;
    return in;
}

QStringList codesOf(const QList<TrayMenuModel::LanguageEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) out << e.code;
    return out;
}
}  // namespace

TEST(TrayMenuModel, RecordingTitlesAreCutAtTwentyCharacters)
{
    struct Case {
        QString content;
        QString title;
    };
    // Three emoji with two joiners, 8 UTF-16 units. Twenty of them are 160 units long but count as
    // 20 characters, so cutting by QString length would split them.
    const QString family =
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one user-perceived character
    // The limit is inclusive: 20 characters stay as they are, 21 become the first 20 plus three
    // dots. The dots are not counted in the 20.
    const Case cases[] = {
        {QStringLiteral("12345678901234567890"), QStringLiteral("12345678901234567890")},
        {QStringLiteral("123456789012345678901"), QStringLiteral("12345678901234567890...")},
        {family.repeated(20), family.repeated(20)},
        {family.repeated(21), family.repeated(20) + QStringLiteral("...")},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(recordingMenuTitle(c.content), c.title) << c.content.toStdString();
}

TEST(TrayMenuModel, RecentDictationsAndSaveLastFollowTheHistory)
{
    TrayMenuInputs none = multilingual(QStringLiteral("en"), {});
    const TrayMenuModel empty = makeTrayMenuModel(none);
    EXPECT_TRUE(empty.recordings.isEmpty());
    EXPECT_FALSE(empty.saveLastEnabled);
    EXPECT_FALSE(empty.recordingsUnreadable);

    // Dictations that cannot be read are said as such, not as none.
    TrayMenuInputs unreadable = none;
    // The list is empty here too, so the flag alone tells this state from an empty history.
    unreadable.recordingsUnreadable = true;
    EXPECT_TRUE(makeTrayMenuModel(unreadable).recordingsUnreadable);
    EXPECT_FALSE(makeTrayMenuModel(unreadable).saveLastEnabled);

    TrayMenuInputs one = none;
    one.recentRecordings = recordings({QStringLiteral("Hello there, this is longer than twenty")});
    const TrayMenuModel single = makeTrayMenuModel(one);
    ASSERT_EQ(single.recordings.size(), 1);
    // "Hello there, this is" has exactly 20 characters. Only the title is cut; the content keeps
    // the whole text.
    EXPECT_EQ(single.recordings[0].title, QStringLiteral("Hello there, this is..."));
    EXPECT_EQ(single.recordings[0].content, QStringLiteral("Hello there, this is longer than twenty"));
    EXPECT_TRUE(single.saveLastEnabled);

    TrayMenuInputs many = none;
    QStringList contents;
    // Five more than the menu takes, so the last five must fall away.
    for (int i = 0; i < 25; ++i) contents << QStringLiteral("dictation %1").arg(i);
    many.recentRecordings = recordings(contents);
    const TrayMenuModel capped = makeTrayMenuModel(many);
    ASSERT_EQ(capped.recordings.size(), 20);
    for (int i = 0; i < 20; ++i) {
        // The tag is the position in the list, so an entry can be traced back to its dictation;
        // entry 0 is the first one given.
        EXPECT_EQ(capped.recordings[i].tag, i);
        EXPECT_EQ(capped.recordings[i].content, contents[i]);
    }
}

TEST(TrayMenuModel, LanguageChoiceShowsRecentThenAllWithTheEffectiveOneChecked)
{
    struct Case {
        const char* name;
        QString current;
        QStringList recent;
        QStringList expectedRecent;
        QString checked;
    };
    // In the first case fr goes because it is in effect, ja because the engine lacks it and zz
    // because the table has no such code, which leaves de and it in the order of use.
    const Case cases[] = {
        // The effective language, codes the engine does not offer and unknown codes are left out.
        {"filtered", QStringLiteral("fr"), {"fr", "de", "ja", "zz", "it"}, {"de", "it"}, QStringLiteral("fr")},
        {"no recent", QStringLiteral("de"), {}, {}, QStringLiteral("de")},
        {"only the current one", QStringLiteral("de"), {"de"}, {}, QStringLiteral("de")},
        // A language the engine does not take falls back to English.
        {"unsupported current", QStringLiteral("ja"), {"de"}, {"de"}, QStringLiteral("en")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrayMenuModel model = makeTrayMenuModel(multilingual(c.current, c.recent));
        EXPECT_TRUE(model.languageEnabled);
        // The effective language may differ from the chosen one: with ja chosen, the title, the
        // check mark and this field all say English.
        EXPECT_EQ(model.effectiveLanguage, c.checked);
        EXPECT_EQ(model.languageTitle, SupportedLanguage::find(c.checked)->name);
        EXPECT_EQ(codesOf(model.recentLanguages), c.expectedRecent);
        // The full list still contains the language in effect, unlike the recent list.
        EXPECT_EQ(model.allLanguages.size(), 4);
        QStringList checked;
        for (const auto& e : model.allLanguages)
            if (e.checked) checked << e.code;
        // Comparing the whole list shows that exactly one entry is checked, not just that the
        // right one is.
        EXPECT_EQ(checked, QStringList{c.checked});
    }
    // All languages keep the table's order (alphabetical by English name).
    EXPECT_EQ(codesOf(makeTrayMenuModel(multilingual(QStringLiteral("en"), {})).allLanguages),
              (QStringList{"en", "fr", "de", "it"}));
}

TEST(TrayMenuModel, EngineWithoutLanguageChoiceDisablesTheItem)
{
    TrayMenuInputs englishOnly;
    // The user's choice and recent list still say German, which this engine cannot do.
    englishOnly.currentLanguage = QStringLiteral("de");
    englishOnly.availableCodes = {QStringLiteral("en")};
    englishOnly.supportsLanguageSelection = false;
    englishOnly.supportedLanguages = languages({"en"});
    englishOnly.recentLanguages = {QStringLiteral("de")};
    const TrayMenuModel model = makeTrayMenuModel(englishOnly);
    EXPECT_FALSE(model.languageEnabled);
    EXPECT_EQ(model.languageTitle, QStringLiteral("English"));
    // The lists are empty instead of holding the single language, as there is nothing to choose.
    EXPECT_TRUE(model.allLanguages.isEmpty());
    EXPECT_TRUE(model.recentLanguages.isEmpty());
}

TEST(TrayMenuModel, LanguageOutsideTheTableShowsItsCode)
{
    TrayMenuInputs in;
    in.currentLanguage = QStringLiteral("xx");
    // The engine offers xx, so it stays in effect and does not fall back to English, though the
    // table has no name for it.
    in.availableCodes = {QStringLiteral("xx"), QStringLiteral("en")};
    in.supportsLanguageSelection = true;
    in.supportedLanguages = languages({"en"});
    const TrayMenuModel model = makeTrayMenuModel(in);
    // The premise of the test: should the table ever gain this code, the checks below would mean
    // something else.
    ASSERT_FALSE(SupportedLanguage::find(QStringLiteral("xx")));
    EXPECT_EQ(model.effectiveLanguage, QStringLiteral("xx"));
    EXPECT_EQ(model.languageTitle, QStringLiteral("xx"));
    ASSERT_EQ(model.allLanguages.size(), 1);
    // Only English can be listed, and it is not the one in effect, so no entry is checked.
    EXPECT_FALSE(model.allLanguages[0].checked);
}
