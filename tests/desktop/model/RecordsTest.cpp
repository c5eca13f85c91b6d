/*
 * Checks the rules that records and language helpers apply by themselves, without a store: preview
 * length, note hashes, trimming and validation of rules, creation dates, and the choice of a
 * language code. Most tests walk a table of inputs and expected results through static functions.
 * The one piece of shared state is the provider of preferred languages, which the last test
 * replaces for each case and resets when it is done.
 */
#include "desktop/model/Correction.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/SupportedLanguage.h"

#include <gtest/gtest.h>
#include <set>

using namespace quilo;

namespace {
// The count is in units, not in UTF-16 code units: a unit may itself be several code points that a
// reader sees as one character.
QString repeated(const QString& unit, int count) { return unit.repeated(count); }
}  // namespace

TEST(RecordPreview, CutsAtOneHundredUserPerceivedCharacters)
{
    // Takes 8 UTF-16 units: three surrogate pairs and two joiners. A limit counted in units would
    // cut 100 / 8 = 12.5 families in, through the middle of one.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one emoji sequence
    const QString eAcute = QStringLiteral("e\u0301");                                     // letter + combining mark
    struct Case {
        QString content;
        QString preview;
    };
    // The limit is inclusive: 100 characters stay whole, while 101 lose the last one and gain
    // three dots. The dots come on top of the 100, so a cut preview is 103 characters long.
    const Case cases[] = {
        {QString(), QString()},
        {repeated(QStringLiteral("a"), 100), repeated(QStringLiteral("a"), 100)},
        {repeated(QStringLiteral("a"), 101), repeated(QStringLiteral("a"), 100) + QStringLiteral("...")},
        {repeated(family, 100), repeated(family, 100)},
        {repeated(family, 101), repeated(family, 100) + QStringLiteral("...")},
        {repeated(eAcute, 150), repeated(eAcute, 100) + QStringLiteral("...")},
    };
    for (const Case& c : cases) {
        // Recordings and notes must shorten alike, so both are held to the same expectation.
        Recording recording = Recording::make(c.content, QStringLiteral("en"));
        EXPECT_EQ(recording.preview(), c.preview);
        EXPECT_EQ(Note::make(c.content).preview(), c.preview);
    }
}

TEST(NoteHash, IsTheMd5OfTheUtf8BytesInLowerCaseHex)
{
    EXPECT_EQ(Note::hash(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(Note::hash(QStringLiteral("The quick brown fox jumps over the lazy dog")),
              QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    // Only exact texts are equal notes: case, blanks and normalisation all count.
    const QString variants[] = {
        QStringLiteral("caf\u00e9"),
        QStringLiteral("cafe\u0301"),
        QStringLiteral("Caf\u00e9"),
        QStringLiteral(" caf\u00e9"),
    };
    // Equal hashes would merge in the set, so a size of four proves that all of them differ. The
    // first two variants look the same on screen, but the accented letter is C3 A9 in UTF-8 when
    // precomposed and 65 CC 81 when combined.
    QSet<QString> hashes;
    for (const QString& v : variants) hashes.insert(Note::hash(v));
    EXPECT_EQ(hashes.size(), 4);
    const Note note = Note::make(variants[0]);
    EXPECT_EQ(note.contentHash, Note::hash(variants[0]));
    EXPECT_EQ(note.contentHash.size(), 32);
}

// A rule can be saved when its target is not empty, its prompt holds something besides spaces and
// tabs, and the prompt has at most 500 user-perceived characters.
TEST(RuleCanSave, FollowsTheEditorsThreeTests)
{
    struct Case {
        const char* name;
        QString target;
        QString prompt;
        bool canSave;
    };
    // Length is measured before trimming: 499 letters and two spaces make 501 and are refused,
    // though trimming would leave 499. The emoji with a skin tone takes 4 UTF-16 units, so 500 of
    // them are 2000 units and still pass.
    const Case cases[] = {
        {"ordinary", QStringLiteral("org.kde.kate"), QStringLiteral("Be brief"), true},
        {"empty target", QString(), QStringLiteral("Be brief"), false},
        {"one-character target", QStringLiteral("x"), QStringLiteral("Be brief"), true},
        {"blank target is not empty", QStringLiteral("   "), QStringLiteral("Be brief"), true},
        {"spaces and tabs only", QStringLiteral("x"), QStringLiteral(" \t \u00a0\u3000 "), false},
        {"line breaks are not white space", QStringLiteral("x"), QStringLiteral("\n\n"), true},
        {"500 characters", QStringLiteral("x"), repeated(QStringLiteral("a"), 500), true},
        {"501 characters", QStringLiteral("x"), repeated(QStringLiteral("a"), 501), false},
        {"501 even when trimming would shorten it", QStringLiteral("x"),
         repeated(QStringLiteral("a"), 499) + QStringLiteral("  "), false},
        {"500 emoji sequences", QStringLiteral("x"), repeated(QStringLiteral("\U0001F44D\U0001F3FD"), 500), true},
    };
    for (const Case& c : cases) EXPECT_EQ(Rule::canSave(c.target, c.prompt), c.canSave) << c.name;
}

TEST(RuleMake, TrimsSpacesButKeepsLineBreaksAndCase)
{
    const Rule rule = Rule::make(QStringLiteral("Mail"), QStringLiteral("Org.Mozilla.Thunderbird"),
                                 QStringLiteral(" \t Be  brief\nand kind \n\t "));
    // Trimming stops at the first character that is not a space or tab. The tail "\n \t "
    // therefore loses its last three characters and keeps the line break; the double space inside
    // is untouched.
    EXPECT_EQ(rule.prompt, QStringLiteral("Be  brief\nand kind \n"));
    EXPECT_EQ(rule.target, QStringLiteral("Org.Mozilla.Thunderbird"));
    EXPECT_TRUE(rule.isEnabled);
    EXPECT_FALSE(rule.id.isNull());
    // A record that was only made has its id already, but its row id is still 0.
    EXPECT_EQ(rule.rowId, 0);
}

// A record just made has never been edited: its two dates are one reading of
// the clock, also when the clock moves on while it is made. Made until the
// clock has moved on many times, so that a second reading would be caught.
TEST(RecordMake, ANewRecordsUpdatedDateIsItsCreationDate)
{
    // Reduces each record type to its two dates, so one loop can test them all.
    struct Maker {
        const char* name;
        std::function<std::pair<QDateTime, QDateTime>()> make;
    };
    const std::vector<Maker> makers = {
        {"snippet",
         [] {
             const Snippet s = Snippet::make(QStringLiteral("sig"), QStringLiteral("Regards"));
             return std::pair(s.createdAt, s.updatedAt);
         }},
        {"rule",
         [] {
             const Rule r = Rule::make(QStringLiteral("Mail"), QStringLiteral("mail"), QStringLiteral("Formal"));
             return std::pair(r.createdAt, r.updatedAt);
         }},
        {"correction",
         [] {
             const Correction c = Correction::make(QStringLiteral("Fix"), QStringLiteral("Fix it"));
             return std::pair(c.createdAt, c.updatedAt);
         }},
    };
    for (const Maker& maker : makers) {
        // Collects the distinct milliseconds seen. Two separate clock readings differ only if a
        // millisecond boundary falls between them, so a single try would rarely show it; crossing
        // 200 ticks gives many chances. The cap of two million tries ends the loop if the clock
        // stands still.
        std::set<qint64> ticks;
        for (int i = 0; i < 2'000'000 && ticks.size() < 200; ++i) {
            const auto [created, updated] = maker.make();
            ASSERT_EQ(created, updated) << maker.name << " made at "
                                        << created.toString(Qt::ISODateWithMs).toStdString();
            ticks.insert(created.toMSecsSinceEpoch());
        }
        // Fails if the cap ended the loop first, because too few ticks would prove little.
        EXPECT_GE(ticks.size(), 200u) << maker.name;
    }
}

TEST(SupportedLanguage, ListHasOneHundredUniqueCodesInItsOrder)
{
    const auto& all = SupportedLanguage::all();
    ASSERT_EQ(all.size(), 100);
    EXPECT_EQ(SupportedLanguage::supportedCodes().size(), 100);
    EXPECT_EQ(all.first(), (SupportedLanguage{"af", "Afrikaans", "Afrikaans"}));
    // The list goes by English name and not by code, which is why "yue" comes early, under
    // Cantonese.
    EXPECT_EQ(all.at(15), (SupportedLanguage{"yue", "Cantonese", "\u7CB5\u8A9E"}));
    EXPECT_EQ(all.at(34), (SupportedLanguage{"haw", "Hawaiian", "\u02BB\u014Clelo Hawai\u02BBi"}));
    EXPECT_EQ(all.last(), (SupportedLanguage{"yo", "Yoruba", "Yor\u00F9b\u00E1"}));
    // Starts at 1 because each entry is compared with the one before it. The comparison is strict,
    // so a name listed twice fails as well.
    for (qsizetype i = 1; i < all.size(); ++i)
        EXPECT_LT(all.at(i - 1).name, all.at(i).name) << "alphabetical by English name at " << i;
}

TEST(SupportedLanguage, FindIsExactAndCaseSensitive)
{
    EXPECT_EQ(SupportedLanguage::find(QStringLiteral("no"))->name, QStringLiteral("Norwegian"));
    EXPECT_EQ(SupportedLanguage::find(QStringLiteral("nn"))->name, QStringLiteral("Nynorsk"));
    // A tag with a region is not shortened by find; systemDefaultLanguage cuts it before looking
    // up the code.
    for (const char* absent : {"auto", "", "En", "EN", "en-US"})
        EXPECT_FALSE(SupportedLanguage::find(QString::fromLatin1(absent)).has_value()) << absent;
}

TEST(SystemDefaultLanguage, TakesTheFirstTagsLanguageOrEnglish)
{
    struct Case {
        QStringList preferred;
        const char* expected;
    };
    // Only the first tag counts, cut at its first hyphen: "fil-PH" gives "fil", which is not in
    // the list, so the answer is "en" even though "de" follows. "pt_BR" has no hyphen and is
    // looked up whole, which finds nothing.
    const Case cases[] = {
        {{"de-CH", "en-US"}, "de"}, {{"yue-Hant-HK"}, "yue"}, {{"haw"}, "haw"}, {{"zh-Hant-TW"}, "zh"},
        {{"nb-NO"}, "en"},          {{"fil-PH", "de"}, "en"}, {{}, "en"},       {{"EN-gb"}, "en"},
        {{"pt_BR"}, "en"},  // underscores are not split
        {{"fr", "de"}, "fr"},
    };
    for (const Case& c : cases) {
        // The provider refers to the current case by reference, so it must be replaced before the
        // next case is evaluated.
        setPreferredLanguagesProvider([&] { return c.preferred; });
        EXPECT_EQ(systemDefaultLanguage(), QString::fromLatin1(c.expected)) << c.preferred.join(',').toStdString();
    }
    // Drops the last provider, whose reference ended with the loop, and keeps later tests from
    // seeing it.
    setPreferredLanguagesProvider({});
}
