#pragma once

#include "desktop/model/Correction.h"
#include "desktop/model/ModelSchema.h"
#include "desktop/model/Snippet.h"

namespace quilo {

class ModelContext;

// The changes the snippets page and its editor make, each saved at once. A
// refused save is logged under "snippets" with its action's line, rolled back
// by the context (so the store and every live query keep what is stored) and
// returned, so the page shows what is stored.
class SnippetActions {
public:
    explicit SnippetActions(ModelContext& context) : m_context(context) {}

    // Stores a snippet made by the editor (Snippet::make).
    StoreResult<void> insertNew(Snippet& snippet);
    StoreResult<void> remove(const Snippet& snippet);
    // Switches a snippet on or off; its updatedAt stays: a toggle is not an edit.
    StoreResult<void> setEnabled(Snippet snippet, bool enabled);
    // The editor's save of an existing snippet; updatedAt becomes now.
    StoreResult<void> saveEdit(Snippet snippet, const QString& trigger, const QString& expansion);

private:
    ModelContext& m_context;
};

// The same for the corrections page and its editor, logged under "corrections".
class CorrectionActions {
public:
    explicit CorrectionActions(ModelContext& context) : m_context(context) {}

    StoreResult<void> insertNew(Correction& correction);
    StoreResult<void> remove(const Correction& correction);
    StoreResult<void> setEnabled(Correction correction, bool enabled);
    StoreResult<void> saveEdit(Correction correction, const QString& name, const QString& prompt);

private:
    ModelContext& m_context;
};

}  // namespace quilo
