/*
 * Settles a dictation's text in pure steps: the skip switch chosen first feeds the polishing test,
 * and the model's answer replaces the transcript only if something is left of it after trimming.
 */
#include "desktop/pipeline/DictationText.h"

namespace quilo::DictationText {

PromptChoice choosePrompt(bool isNote, const QString& prompt, bool skipPolishingForDefault, bool ruleMatched)
{
    // With the skip switch on and ruleMatched true, a dictation is still polished, while a note
    // keeps the switch and skips.
    return {prompt, !isNote && ruleMatched ? false : skipPolishingForDefault};
}

bool shouldPolish(const PromptChoice& choice, bool languageModelConfigured)
{
    return !choice.skipPolishing && !choice.prompt.isEmpty() && languageModelConfigured;
}

bool isEmptyTranscript(const QString& transcript) { return transcript.trimmed().isEmpty(); }

DictationResult polishedOrRaw(const QString& transcript, const std::optional<QString>& answer)
{
    const QString trimmed = answer ? answer->trimmed() : QString();
    if (trimmed.isEmpty()) return {transcript, transcript, false};
    return {trimmed, transcript, true};
}

QString withTrailingSpace(const QString& text)
{
    if (text.endsWith(u' ')) return text;
    return text + u' ';
}

}  // namespace quilo::DictationText
