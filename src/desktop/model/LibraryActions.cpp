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

StoreResult<LibraryActions::NoteSaved> LibraryActions::saveAsNote(const QString& text, const QUuid& recordingId)
{
    const QString hash = Note::hash(text);
    FetchDescriptor<Note> sameText;
    sameText.predicate = [&hash](const Note& note) { return note.contentHash == hash; };
    sameText.limit = 1;
    auto existing = m_context.fetch(sameText);
    if (!existing) {
        log(LogCategory::app).error("saveAsNote: could not read the notes - {}", existing.error());
        return std::unexpected(existing.error());
    }
    if (!existing->isEmpty()) return NoteSaved::alreadyStored;

    Note note = Note::make(text, recordingId);
    m_context.insert(note);
    auto saved = m_context.save();
    if (!saved) {
        log(LogCategory::app).error("saveAsNote: failed to save - {}", saved.error());
        return std::unexpected(saved.error());
    }
    return NoteSaved::saved;
}

StoreResult<void> LibraryActions::deleteNote(const Note& note)
{
    m_context.remove(note);
    auto saved = m_context.save();
    if (!saved) log(LogCategory::app).error("deleteNote: failed to save - {}", saved.error());
    return saved;
}

bool notesContainText(const QList<Note>& notes, const QString& text)
{
    const QString hash = Note::hash(text);
    return std::any_of(notes.begin(), notes.end(), [&hash](const Note& note) { return note.contentHash == hash; });
}

}  // namespace quilo
