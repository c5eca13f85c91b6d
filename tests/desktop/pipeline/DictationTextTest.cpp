#include "desktop/pipeline/DictationText.h"

#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::DictationText;

namespace {

Rule ruleWithPrompt(const QString& prompt)
{
    Rule rule = Rule::make(QStringLiteral("rule"), QStringLiteral("gedit"), prompt);
    rule.isEnabled = true;
    return rule;
}

}  // namespace

TEST(DictationText, PromptComesFromTheApplicationsRuleOrTheDefault)
{
    const QString def = QStringLiteral("Rewrite this clearly");
    const std::optional<Rule> rule = ruleWithPrompt(QStringLiteral("Make it formal"));
    struct Case {
        const char* name;
        bool note;
        bool skipDefault;
        std::optional<Rule> rule;
        PromptChoice expected;
    };
    const Case cases[] = {
        {"dictation, no rule", false, false, std::nullopt, {def, false}},
        {"dictation, no rule, default skipped", false, true, std::nullopt, {def, true}},
        {"dictation, rule polishes even when the default skips",
         false,
         true,
         rule,
         {QStringLiteral("Make it formal"), false}},
        {"dictation, rule", false, false, rule, {QStringLiteral("Make it formal"), false}},
        {"note ignores the rule", true, false, rule, {def, false}},
        {"note follows the default's skip", true, true, rule, {def, true}},
        {"dictation, rule with an empty prompt", false, false, ruleWithPrompt(QString()), {QString(), false}},
    };
    for (const Case& c : cases) EXPECT_EQ(choosePrompt(c.note, def, c.skipDefault, c.rule), c.expected) << c.name;
}

TEST(DictationText, PolishingNeedsAPromptNoSkipAndAConfiguredModel)
{
    struct Case {
        PromptChoice choice;
        bool configured;
        bool expected;
    };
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
    const QString transcript = QStringLiteral("  hello team \n");
    struct Case {
        const char* name;
        std::optional<QString> answer;
        DictationResult expected;
    };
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
    const Case cases[] = {
        {QStringLiteral("Hello."), QStringLiteral("Hello. ")},
        {QStringLiteral("Hello. "), QStringLiteral("Hello. ")},
        {QStringLiteral("Hello.\n"), QStringLiteral("Hello.\n ")},
        {QString(), QStringLiteral(" ")},
        {QStringLiteral("héllo ✓"), QStringLiteral("héllo ✓ ")},
    };
    for (const Case& c : cases) EXPECT_EQ(withTrailingSpace(c.text), c.pasted) << c.text.toStdString();
}
