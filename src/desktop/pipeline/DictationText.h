#pragma once

#include "desktop/pipeline/DictationResult.h"

#include <QString>
#include <optional>

// What is pasted after a dictation, decided in one place: which prompt
// rewrites it, whether it is rewritten at all, what is kept when rewriting
// fails, and the text's final form. Pure functions; the coordinator calls them
// in this order and delivers their outcome.
namespace quilo::DictationText {

// The prompt for the language model and whether the user asked to skip it.
struct PromptChoice {
    QString prompt;
    bool skipPolishing = false;
    friend bool operator==(const PromptChoice&, const PromptChoice&) = default;
};

// `prompt` is the default prompt for a note, and for a dictation the one the
// settings chose for its application (its rule's, else the default). A rule
// that matched always polishes; otherwise the default's skip switch holds. A
// note knows no application, so no rule.
PromptChoice choosePrompt(bool isNote, const QString& prompt, bool skipPolishingForDefault, bool ruleMatched);

// Polishing needs a prompt, no skip and a configured language model.
bool shouldPolish(const PromptChoice& choice, bool languageModelConfigured);

// Nothing was heard: the transcript is empty once trimmed.
bool isEmptyTranscript(const QString& transcript);

// The result from the transcript and the language model's answer (none when
// it was not asked or failed): the trimmed answer, or the transcript as it
// came when the answer is missing or empty.
DictationResult polishedOrRaw(const QString& transcript, const std::optional<QString>& answer);

// Pasted text ends in one space, so that the next dictation does not run into it.
QString withTrailingSpace(const QString& text);

}  // namespace quilo::DictationText
