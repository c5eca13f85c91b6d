#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

// One history entry (a dictation or a note). Rows are only created and deleted.
struct Recording {
    static constexpr ModelKind kind = ModelKind::recording;

    qint64 rowId = 0;  // persistence identity; 0 until inserted
    QUuid id;
    QString content;
    QDateTime createdAt;
    QString language;
    std::optional<QUuid> appliedRuleId;
    std::optional<QString> contextApp;

    // A new entry with a fresh id, stamped now; the caller inserts and saves it.
    static Recording make(const QString& content, const QString& language,
                          std::optional<QUuid> appliedRuleId = std::nullopt,
                          std::optional<QString> contextApp = std::nullopt);

    // `content`, or its first 100 user-perceived characters followed by "...".
    QString preview() const;

    friend bool operator==(const Recording&, const Recording&) = default;
};

// The short display text of a history entry or a note.
QString recordPreview(const QString& content);

}  // namespace quilo
