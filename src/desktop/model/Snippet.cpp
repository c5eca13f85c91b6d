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

}  // namespace quilo
