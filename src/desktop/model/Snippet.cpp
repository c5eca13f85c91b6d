#include "desktop/model/Snippet.h"

namespace quilo {

Snippet Snippet::make(const QString& trigger, const QString& expansion)
{
    Snippet s;
    s.id = QUuid::createUuid();
    s.trigger = trigger;
    s.expansion = expansion;
    s.isEnabled = true;
    s.createdAt = currentStoreTime();
    s.updatedAt = currentStoreTime();
    return s;
}

void Snippet::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, encodeUuid(id));
    s.bind(first + 1, trigger);
    s.bind(first + 2, expansion);
    s.bind(first + 3, isEnabled);
    s.bind(first + 4, encodeDate(createdAt));
    s.bind(first + 5, encodeDate(updatedAt));
}

Snippet Snippet::decode(RowDecoder& row)
{
    Snippet s;
    s.rowId = row.rowId();
    s.id = row.uuid(0);
    s.trigger = row.text(1);
    s.expansion = row.text(2);
    s.isEnabled = row.flag(3);
    s.createdAt = row.date(4);
    s.updatedAt = row.date(5);
    return s;
}

}  // namespace quilo
