#include "desktop/model/Snippet.h"

namespace quilo {

Snippet Snippet::make(const QString& trigger, const QString& expansion)
{
    Snippet s;
    s.id = QUuid::createUuid();
    s.trigger = trigger;
    s.expansion = expansion;
    s.isEnabled = true;
    // One reading: a record never edited shows no "updated" date.
    s.createdAt = currentStoreTime();
    s.updatedAt = s.createdAt;
    return s;
}

}  // namespace quilo
