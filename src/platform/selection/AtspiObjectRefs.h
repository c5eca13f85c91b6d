#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace quilo::platform {

// An object on the accessibility bus: the bus name that serves it and its path.
struct AtspiObjectRef {
    QString service;
    QString path;
};

// An array of object references ("a(so)"), as GetChildren answers; empty for
// anything else.
QList<AtspiObjectRef> readObjectRefs(const QVariant& answer);

}  // namespace quilo::platform
