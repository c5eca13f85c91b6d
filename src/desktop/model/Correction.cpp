#include "desktop/model/Correction.h"

namespace quilo {

Correction Correction::make(const QString& name, const QString& prompt)
{
    Correction c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.prompt = prompt;
    c.isEnabled = true;
    // One reading: a record never edited shows no "updated" date.
    c.createdAt = currentStoreTime();
    c.updatedAt = c.createdAt;
    return c;
}

}  // namespace quilo
