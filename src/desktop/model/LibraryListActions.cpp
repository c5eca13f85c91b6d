#include "desktop/model/LibraryListActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/SaveApart.h"

namespace quilo {

StoreResult<void> SnippetActions::insertNew(Snippet& snippet)
{
    m_context.insert(snippet);
    return saveOrLog(m_context, LogCategory::snippets, "Failed to save new snippet: {}");
}

StoreResult<void> SnippetActions::remove(const Snippet& snippet)
{
    m_context.remove(snippet);
    return saveOrLog(m_context, LogCategory::snippets, "Failed to save after snippet delete: {}");
}

StoreResult<void> SnippetActions::setEnabled(Snippet snippet, bool enabled)
{
    snippet.isEnabled = enabled;
    m_context.update(snippet);
    return saveOrLog(m_context, LogCategory::snippets, "Failed to save snippet toggle: {}");
}

StoreResult<void> SnippetActions::saveEdit(Snippet snippet, const QString& trigger, const QString& expansion)
{
    snippet.trigger = trigger;
    snippet.expansion = expansion;
    snippet.updatedAt = currentStoreTime();
    m_context.update(snippet);
    return saveOrLog(m_context, LogCategory::snippets, "Failed to save snippet edit: {}");
}

StoreResult<void> CorrectionActions::insertNew(Correction& correction)
{
    m_context.insert(correction);
    return saveOrLog(m_context, LogCategory::corrections, "Failed to save new correction: {}");
}

StoreResult<void> CorrectionActions::remove(const Correction& correction)
{
    m_context.remove(correction);
    return saveOrLog(m_context, LogCategory::corrections, "Failed to save after correction delete: {}");
}

StoreResult<void> CorrectionActions::setEnabled(Correction correction, bool enabled)
{
    correction.isEnabled = enabled;
    m_context.update(correction);
    return saveOrLog(m_context, LogCategory::corrections, "Failed to save correction toggle: {}");
}

StoreResult<void> CorrectionActions::saveEdit(Correction correction, const QString& name, const QString& prompt)
{
    correction.name = name;
    correction.prompt = prompt;
    correction.updatedAt = currentStoreTime();
    m_context.update(correction);
    return saveOrLog(m_context, LogCategory::corrections, "Failed to save correction edit: {}");
}

}  // namespace quilo
