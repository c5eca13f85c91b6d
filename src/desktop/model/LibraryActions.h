#pragma once

#include "desktop/model/ModelSchema.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"

namespace quilo {

class ModelContext;

// The changes the history and notes pages make to the library, each saved at
// once on the window's context. A failed save is logged under "app", rolled
// back by the context (so the store and every live query keep what is
// stored) and returned, so the page can tell the user.
class LibraryActions {
public:
    enum class NoteSaved {
        saved,
        alreadyStored,  // a note with exactly this text exists: nothing stored
    };

    explicit LibraryActions(ModelContext& context) : m_context(context) {}

    StoreResult<void> deleteRecording(const Recording& recording);
    // Stores the text as a new note made from the recording, unless a note
    // with the same content hash is stored already: a second press (or a
    // double click) never makes a second note.
    StoreResult<NoteSaved> saveAsNote(const QString& text, const QUuid& recordingId);
    StoreResult<void> deleteNote(const Note& note);

private:
    ModelContext& m_context;
};

// Whether one of `notes` holds exactly `text` (by content hash).
bool notesContainText(const QList<Note>& notes, const QString& text);

}  // namespace quilo
