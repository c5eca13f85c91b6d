/*
 * Builds new rules and checks edited ones, with `trimmedPrompt` deciding both what is stored and
 * what counts as empty.
 */
#include "desktop/model/Rule.h"

#include "core/Graphemes.h"

namespace quilo {

namespace {
bool isPromptSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}  // namespace

QString Rule::trimmedPrompt(const QString& prompt)
{
    qsizetype begin = 0;
    qsizetype end = prompt.size();
    while (begin < end && isPromptSpace(prompt.at(begin))) ++begin;
    while (end > begin && isPromptSpace(prompt.at(end - 1))) --end;
    // A prompt of only spaces and tabs leaves `begin` equal to `end`, giving an empty string.
    return prompt.mid(begin, end - begin);
}

bool Rule::canSave(const QString& target, const QString& prompt)
{
    if (target.isEmpty()) return false;
    if (trimmedPrompt(prompt).isEmpty()) return false;
    // Counts the untrimmed prompt: 499 characters plus two trailing spaces make 501 and are
    // refused.
    return graphemeCount(prompt) <= kMaxPromptLength;
}

Rule Rule::make(const QString& name, const QString& target, const QString& prompt)
{
    Rule r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.target = target;
    r.prompt = trimmedPrompt(prompt);
    r.isEnabled = true;
    // One reading: a record never edited shows no "updated" date.
    r.createdAt = currentStoreTime();
    r.updatedAt = r.createdAt;
    return r;
}

}  // namespace quilo
