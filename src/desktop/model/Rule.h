#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

// One per-application prompt rule: dictating into the application whose
// identifier equals `target` (ignoring case) polishes with `prompt`.
struct Rule {
    static constexpr ModelKind kind = ModelKind::rule;
    static constexpr qsizetype kMaxPromptLength = 500;  // user-perceived characters

    qint64 rowId = 0;
    QUuid id;
    QString name;
    QString target;
    QString prompt;
    bool isEnabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    // A new enabled rule; the prompt is stored with spaces and tabs trimmed at both ends.
    static Rule make(const QString& name, const QString& target, const QString& prompt);

    // Whether the editor may save these values: a target, a prompt holding more
    // than spaces and tabs, and at most 500 characters before trimming.
    static bool canSave(const QString& target, const QString& prompt);
    // Removes Unicode space separators and tabs (not line breaks) at both ends.
    static QString trimmedPrompt(const QString& prompt);

    friend bool operator==(const Rule&, const Rule&) = default;
};

}  // namespace quilo
