#include "desktop/model/Correction.h"

namespace quilo {

Correction Correction::make(const QString& name, const QString& prompt)
{
    Correction c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.prompt = prompt;
    c.isEnabled = true;
    c.createdAt = currentStoreTime();
    c.updatedAt = currentStoreTime();
    return c;
}

void Correction::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, encodeUuid(id));
    s.bind(first + 1, name);
    s.bind(first + 2, prompt);
    s.bind(first + 3, isEnabled);
    s.bind(first + 4, encodeDate(createdAt));
    s.bind(first + 5, encodeDate(updatedAt));
}

Correction Correction::decode(RowDecoder& row)
{
    Correction c;
    c.rowId = row.rowId();
    c.id = row.uuid(0);
    c.name = row.text(1);
    c.prompt = row.text(2);
    c.isEnabled = row.flag(3);
    c.createdAt = row.date(4);
    c.updatedAt = row.date(5);
    return c;
}

}  // namespace quilo
