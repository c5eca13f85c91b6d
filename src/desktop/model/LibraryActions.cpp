/*
 * Each deletion is a remove on the window's context followed by the save that carries it to the
 * store; one result serves both the log line and the caller.
 */
#include "desktop/model/LibraryActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"

namespace quilo {

StoreResult<void> LibraryActions::deleteRecording(const Recording& recording)
{
    m_context.remove(recording);
    auto saved = m_context.save();
    if (!saved) log(LogCategory::app).error("deleteRecording: failed to save - {}", saved.error());
    return saved;
}

StoreResult<void> LibraryActions::deleteNote(const Note& note)
{
    m_context.remove(note);
    auto saved = m_context.save();
    if (!saved) log(LogCategory::app).error("deleteNote: failed to save - {}", saved.error());
    return saved;
}

}  // namespace quilo
