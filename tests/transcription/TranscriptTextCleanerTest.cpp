/*
 * Checks how transcript segments become clean text: <|...|> tokens are cut out, segments without
 * speech are dropped, and the rest is joined and trimmed.
 */
#include "transcription/TranscriptTextCleaner.h"

#include <gtest/gtest.h>

using namespace quilo;

TEST(TranscriptTextCleaner, DropsTokensAndNonSpeechSegments)
{
    struct Case {
        QStringList segments;
        const char* expected;
    };
    // Opening and closing brackets need not match, so "[mismatched)" is dropped, while digits
    // count as speech and "2024" stays. A bracketed part goes only with its whole segment:
    // "[laughs] and then words" is kept unchanged.
    const Case cases[] = {
        {{"<|en|><|transcribe|> Hello there.<|endoftext|>", " And again."}, "Hello there. And again."},
        {{"one<|notimestamps|>two"}, "onetwo"},
        {{"[silence]", "(music)", "{applause}", "Words."}, "Words."},
        {{"[mismatched)", "((nested))", "...", "♪", "   "}, ""},
        {{"[laughs] and then words"}, "[laughs] and then words"},
        {{"outer [a (inner) b] text"}, "outer [a (inner) b] text"},
        {{"2024"}, "2024"},
        {{}, ""},
        {{"\n Привет мир \n", "<|0.00|>"}, "Привет мир"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptTextCleaner::clean(c.segments).toStdString(), std::string(c.expected))
            << c.segments.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(TranscriptTextCleaner::isNonSpeech(QStringLiteral("((word))")))
        << "one pass leaves an empty outer pair";
    EXPECT_FALSE(TranscriptTextCleaner::isNonSpeech(QStringLiteral("[a (b) c]")))
        << "one pass removes only the inner pair";
    EXPECT_EQ(TranscriptTextCleaner::stripTokens(QStringLiteral(" <|en|> hi <|x|> ")), QStringLiteral("hi"));
}
