#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

// One correction prompt offered by the correction picker.
struct Correction {
    static constexpr ModelKind kind = ModelKind::correction;

    qint64 rowId = 0;
    QUuid id;
    QString name;
    QString prompt;
    bool isEnabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    static Correction make(const QString& name, const QString& prompt);

    friend bool operator==(const Correction&, const Correction&) = default;
};

}  // namespace quilo
