/*
 * Checks, through tables of cases, the small decisions made around a dictated transcript: which
 * prompt applies and whether polishing is skipped, whether a model gets asked, what text survives
 * the answer, and what is pasted. The choice that choosePrompt returns has the type shouldPolish
 * takes, and polishedOrRaw then settles on the answer or the transcript.
 */
#include "desktop/pipeline/DictationText.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::DictationText;

TEST(DictationText, AMatchingRuleAlwaysPolishesANoteFollowsTheDefault)
{
    const QString prompt = QStringLiteral("Make it formal");
    struct Case {
        const char* name;
        bool note;
        bool skipDefault;
        bool ruleMatched;
        bool expectedSkip;
    };
    // The expected skip is skipDefault && (note || !ruleMatched). With skipDefault and ruleMatched
    // both true, a dictation gives false and is polished, while a note gives true. The prompt
    // comes back unchanged either way.
    const Case cases[] = {
        {"dictation, no rule", false, false, false, false},
        {"dictation, no rule, default skipped", false, true, false, true},
        {"dictation, rule polishes even when the default skips", false, true, true, false},
        {"dictation, rule", false, false, true, false},
        {"note follows the default's skip", true, true, false, true},
        {"note polishes when the default does", true, false, false, false},
        {"a note never counts a rule", true, true, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choosePrompt(c.note, prompt, c.skipDefault, c.ruleMatched), (PromptChoice{prompt, c.expectedSkip}))
            << c.name;
}

TEST(DictationText, PolishingNeedsAPromptNoSkipAndAConfiguredModel)
{
    struct Case {
        PromptChoice choice;
        bool configured;
        bool expected;
    };
    // The middle three rows each break one condition of the passing first row; the last row breaks
    // all three.
    const Case cases[] = {
        {{QStringLiteral("Make it formal"), false}, true, true},
        {{QStringLiteral("Make it formal"), false}, false, false},
        {{QStringLiteral("Make it formal"), true}, true, false},
        {{QString(), false}, true, false},
        {{QString(), true}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldPolish(c.choice, c.configured), c.expected)
            << c.choice.prompt.toStdString() << " skip=" << c.choice.skipPolishing << " configured=" << c.configured;
}

TEST(DictationText, AnswerIsTrimmedAndAMissingOrEmptyOneKeepsTheTranscript)
{
    // The outer whitespace is deliberate: it shows that the fallback returns the transcript
    // untrimmed, even though an answer is trimmed.
    const QString transcript = QStringLiteral("  hello team \n");
    struct Case {
        const char* name;
        std::optional<QString> answer;
        DictationResult expected;
    };
    // A blank answer trims to nothing, so it counts as no answer and the final flag stays false.
    const Case cases[] = {
        {"not asked or failed", std::nullopt, {transcript, transcript, false}},
        {"empty answer", QString(), {transcript, transcript, false}},
        {"blank answer", QStringLiteral(" \n\t "), {transcript, transcript, false}},
        {"answer trimmed",
         QStringLiteral("  Dear team, hello.\n"),
         {QStringLiteral("Dear team, hello."), transcript, true}},
        {"inner spaces kept", QStringLiteral("a  b"), {QStringLiteral("a  b"), transcript, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(polishedOrRaw(transcript, c.answer), c.expected) << c.name;
}

TEST(DictationText, EmptyTranscriptAndTrailingSpace)
{
    EXPECT_TRUE(isEmptyTranscript(QString()));
    EXPECT_TRUE(isEmptyTranscript(QStringLiteral(" \n\t")));
    EXPECT_FALSE(isEmptyTranscript(QStringLiteral(" a ")));

    struct Case {
        QString text;
        QString pasted;
    };
    // Only a space at the end prevents another one: a final newline still gets a space after it,
    // and empty text becomes a single space.
    const Case cases[] = {
        {QStringLiteral("Hello."), QStringLiteral("Hello. ")},
        {QStringLiteral("Hello. "), QStringLiteral("Hello. ")},
        {QStringLiteral("Hello.\n"), QStringLiteral("Hello.\n ")},
        {QString(), QStringLiteral(" ")},
        {QStringLiteral("héllo ✓"), QStringLiteral("héllo ✓ ")},
    };
    for (const Case& c : cases) EXPECT_EQ(withTrailingSpace(c.text), c.pasted) << c.text.toStdString();
}
