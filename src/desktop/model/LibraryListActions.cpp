/*
 * Changes snippets and corrections through one shared template: each action hands its row to the
 * context, then saves and picks the log line for that action. The two subclasses supply the log
 * lines and copy the editor's fields into the row before the shared save stamps and stores it.
 */
#include "desktop/model/LibraryListActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SaveApart.h"

namespace quilo {

template <typename T>
StoreResult<void> ListActions<T>::insertNew(T& record)
{
    m_context.insert(record);
    return saveOrLog(m_context, m_lines.category, m_lines.inserted);
}

template <typename T>
StoreResult<void> ListActions<T>::remove(const T& record)
{
    m_context.remove(record);
    return saveOrLog(m_context, m_lines.category, m_lines.deleted);
}

// `record` is a copy, so the caller's own row keeps its old switch state whatever the save
// returns.
template <typename T>
StoreResult<void> ListActions<T>::setEnabled(T record, bool enabled)
{
    record.isEnabled = enabled;
    m_context.update(record);
    return saveOrLog(m_context, m_lines.category, m_lines.toggled);
}

template <typename T>
StoreResult<void> ListActions<T>::saveEdited(T edited)
{
    edited.updatedAt = currentStoreTime();
    m_context.update(edited);
    return saveOrLog(m_context, m_lines.category, m_lines.edited);
}

// The template's bodies are in this .cpp, so another kind of row needs its own instantiation here
// or its users fail to link.
template class ListActions<Snippet>;
template class ListActions<Correction>;

// The strings fill ListActionLines by position: inserted, deleted, toggled, edited. Two swapped
// ones would still compile and log the wrong action.
SnippetActions::SnippetActions(ModelContext& context)
    : ListActions(context,
                  {LogCategory::snippets, "Failed to save new snippet: {}", "Failed to save after snippet delete: {}",
                   "Failed to save snippet toggle: {}", "Failed to save snippet edit: {}"})
{}

StoreResult<void> SnippetActions::saveEdit(Snippet snippet, const QString& trigger, const QString& expansion)
{
    snippet.trigger = trigger;
    snippet.expansion = expansion;
    return saveEdited(std::move(snippet));
}

CorrectionActions::CorrectionActions(ModelContext& context)
    : ListActions(
          context,
          {LogCategory::corrections, "Failed to save new correction: {}", "Failed to save after correction delete: {}",
           "Failed to save correction toggle: {}", "Failed to save correction edit: {}"})
{}

// Only the name and prompt are replaced; the other fields are saved as passed in, apart from
// updatedAt.
StoreResult<void> CorrectionActions::saveEdit(Correction correction, const QString& name, const QString& prompt)
{
    correction.name = name;
    correction.prompt = prompt;
    return saveEdited(std::move(correction));
}

}  // namespace quilo
