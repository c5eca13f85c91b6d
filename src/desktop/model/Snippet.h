#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

// One text snippet: typing `trigger` and a boundary character replaces it with `expansion`.
struct Snippet {
    static constexpr ModelKind kind = ModelKind::snippet;

    qint64 rowId = 0;
    QUuid id;
    QString trigger;  // stored in the column trigger_text
    QString expansion;
    bool isEnabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    // A new enabled snippet, texts stored as typed.
    static Snippet make(const QString& trigger, const QString& expansion);

    friend bool operator==(const Snippet&, const Snippet&) = default;
};

}  // namespace quilo
