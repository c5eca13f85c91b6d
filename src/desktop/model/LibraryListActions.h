#pragma once

#include "desktop/model/Correction.h"
#include "desktop/model/Snippet.h"
#include "desktop/model/StoreTypes.h"

namespace quilo {

enum class LogCategory;
class ModelContext;

// The lines a kind's changes are logged with when the store refuses them.
struct ListActionLines {
    LogCategory category;
    const char* inserted;
    const char* deleted;
    const char* toggled;
    const char* edited;
};

// The changes a list page and its editor make to rows of one kind, each saved
// at once. A refused save is logged with its action's line, rolled back by the
// context (so the store and every live query keep what is stored) and
// returned, so the page shows what is stored.
template <typename T>
class ListActions {
public:
    ListActions(ModelContext& context, const ListActionLines& lines) : m_context(context), m_lines(lines) {}

    // Stores a row made by the editor (T::make).
    [[nodiscard]] StoreResult<void> insertNew(T& record);
    [[nodiscard]] StoreResult<void> remove(const T& record);
    // Switches a row on or off; its updatedAt stays: a toggle is not an edit.
    [[nodiscard]] StoreResult<void> setEnabled(T record, bool enabled);

protected:
    // The editor's save of an existing row: updatedAt becomes now.
    [[nodiscard]] StoreResult<void> saveEdited(T edited);

private:
    ModelContext& m_context;
    ListActionLines m_lines;
};

// The snippets page and its editor, logged under "snippets".
class SnippetActions : public ListActions<Snippet> {
public:
    explicit SnippetActions(ModelContext& context);
    [[nodiscard]] StoreResult<void> saveEdit(Snippet snippet, const QString& trigger, const QString& expansion);
};

// The corrections page and its editor, logged under "corrections".
class CorrectionActions : public ListActions<Correction> {
public:
    explicit CorrectionActions(ModelContext& context);
    [[nodiscard]] StoreResult<void> saveEdit(Correction correction, const QString& name, const QString& prompt);
};

}  // namespace quilo
