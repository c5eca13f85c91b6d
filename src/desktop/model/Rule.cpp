#include "desktop/model/Rule.h"

#include "core/Graphemes.h"

namespace quilo {

namespace {
bool isPromptSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}

QString Rule::trimmedPrompt(const QString& prompt)
{
    qsizetype begin = 0;
    qsizetype end = prompt.size();
    while (begin < end && isPromptSpace(prompt.at(begin))) ++begin;
    while (end > begin && isPromptSpace(prompt.at(end - 1))) --end;
    return prompt.mid(begin, end - begin);
}

bool Rule::canSave(const QString& target, const QString& prompt)
{
    if (target.isEmpty()) return false;
    if (trimmedPrompt(prompt).isEmpty()) return false;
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
    r.createdAt = currentStoreTime();
    r.updatedAt = currentStoreTime();
    return r;
}

void Rule::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, encodeUuid(id));
    s.bind(first + 1, name);
    s.bind(first + 2, target);
    s.bind(first + 3, prompt);
    s.bind(first + 4, isEnabled);
    s.bind(first + 5, encodeDate(createdAt));
    s.bind(first + 6, encodeDate(updatedAt));
}

Rule Rule::decode(RowDecoder& row)
{
    Rule r;
    r.rowId = row.rowId();
    r.id = row.uuid(0);
    r.name = row.text(1);
    r.target = row.text(2);
    r.prompt = row.text(3);
    r.isEnabled = row.flag(4);
    r.createdAt = row.date(5);
    r.updatedAt = row.date(6);
    return r;
}

}  // namespace quilo
