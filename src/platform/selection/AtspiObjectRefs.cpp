#include "platform/selection/AtspiObjectRefs.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

namespace quilo::platform {

QList<AtspiObjectRef> readObjectRefs(const QVariant& answer)
{
    QList<AtspiObjectRef> result;
    if (answer.metaType() != QMetaType::fromType<QDBusArgument>()) return result;
    const auto arg = answer.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString service;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> service >> path;
        arg.endStructure();
        result.append({service, path.path()});
    }
    arg.endArray();
    return result;
}

}  // namespace quilo::platform
