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

}  // namespace quilo
