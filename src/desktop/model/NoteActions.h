#pragma once

#include "desktop/model/Note.h"
#include "desktop/model/StoreTypes.h"

#include <functional>

namespace quilo {

class ModelContext;

// Where a note is made; each place keeps its own log lines.
enum class NoteOrigin {
    historyPage,  // a dictation's "note" button
    trayMenu,     // "save last dictation to notes"
    dictation,    // a dictation made in note mode
};

// The one way a text becomes a note: a text that is already a note (same
// content hash) is never stored twice. Every save is made on its own, so
// changes others left pending neither ride along nor fail it; a failed read or
// save is logged with the origin's line, leaves nothing pending and is returned.
class NoteActions {
public:
    enum class Saved {
        saved,
        alreadyStored,  // a note with exactly this text exists: no note stored
    };
    struct Outcome {
        Saved saved = Saved::saved;
        QUuid noteId;  // the new note, or the one already holding the text
    };

    NoteActions(ModelContext& context, NoteOrigin origin) : m_context(context), m_origin(origin) {}

    // Stores `text` as a note made from `sourceRecordingId`. `alongside` makes
    // further rows that are stored in the same save whether or not a note is
    // new (a note-mode dictation's recording).
    [[nodiscard]] StoreResult<Outcome> saveNote(const QString& text, const std::optional<QUuid>& sourceRecordingId,
                                                const std::function<void(ModelContext&)>& alongside = {});
    // The newest recording as a note; nothing when there is no recording.
    [[nodiscard]] StoreResult<std::optional<Outcome>> saveLatestRecording();

private:
    ModelContext& m_context;
    NoteOrigin m_origin;
};

// Whether one of `notes` holds exactly `text` (by content hash).
bool notesContainText(const QList<Note>& notes, const QString& text);

}  // namespace quilo
