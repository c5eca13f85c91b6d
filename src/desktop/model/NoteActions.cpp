/*
 * Turns a text, or the newest recording, into a note. saveNote() hashes the text, looks in
 * m_context for a note with that hash, and hands a new note, the caller's extra rows or both to
 * saveApart() as one save. saveLatestRecording() picks its recording and then takes the same path,
 * so the duplicate check applies there too. The origin only chooses the log lines, not what is
 * stored.
 */
#include "desktop/model/NoteActions.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/NewestFirst.h"
#include "desktop/model/SaveApart.h"

#include <algorithm>

namespace quilo {

namespace {
// The {} in a failure line takes the store error. An empty debug line is recognised by its first
// character being the terminator, so these pointers must not be null.
struct NoteLines {
    LogCategory category;
    const char* readFailed;
    const char* saveFailed;
    const char* deduplicated;  // debug, with the stored note's id; none when empty
    const char* inserted;      // debug; none when empty
};

NoteLines linesFor(NoteOrigin origin)
{
    switch (origin) {
    case NoteOrigin::historyPage:
        return {LogCategory::app, "saveAsNote: could not read the notes - {}", "saveAsNote: failed to save - {}", "",
                ""};
    case NoteOrigin::trayMenu:
        return {LogCategory::app, "saveLastToNotes: failed - {}", "saveLastToNotes: failed - {}", "", ""};
    case NoteOrigin::dictation:
        return {LogCategory::recording, "handleNoteResult: failed to save - {}",
                "handleNoteResult: failed to save - {}", "handleNoteResult: deduped to existing note {}",
                "handleNoteResult: saved note"};
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return {LogCategory::app, "", "", "", ""};
}
}  // namespace

StoreResult<NoteActions::Outcome> NoteActions::saveNote(const QString& text,
                                                        const std::optional<QUuid>& sourceRecordingId,
                                                        const std::function<void(ModelContext&)>& alongside)
{
    const NoteLines lines = linesFor(m_origin);
    Logger& logger = log(lines.category);
    const QString hash = Note::hash(text);
    FetchDescriptor<Note> sameText;
    // The predicate holds the local hash by reference, so this descriptor must not outlive the
    // call.
    sameText.predicate = [&hash](const Note& note) { return note.contentHash == hash; };
    sameText.limit = 1;
    // A note that cannot be read cannot be compared either; it must not keep
    // every other text from becoming a note.
    sameText.skipUndecodable = true;
    const auto existing = m_context.fetch(sameText);
    if (!existing) {
        logger.error(lines.readFailed, existing.error());
        return std::unexpected(existing.error());
    }

    // Stays empty when the text is already a note, which is how the save below knows to insert
    // none.
    std::optional<Note> note;
    Outcome outcome;
    if (!existing->isEmpty()) {
        outcome = {Saved::alreadyStored, existing->first().id};
        if (*lines.deduplicated) logger.debug(lines.deduplicated, encodeUuid(outcome.noteId));
        // Without extra rows there is nothing left to write. With them the save still runs, so a
        // repeated text does not cost the caller its recording.
        if (!alongside) return outcome;
    } else {
        note = Note::make(text, sourceRecordingId);
        outcome = {Saved::saved, note->id};
        if (*lines.inserted) logger.debug(lines.inserted);
    }
    auto saved = saveApart(m_context, [&](ModelContext& context) {
        if (note) context.insert(*note);
        if (alongside) alongside(context);
    });
    if (!saved) {
        logger.error(lines.saveFailed, saved.error());
        return std::unexpected(saved.error());
    }
    return outcome;
}

// An error means the read or the save failed, and an empty optional that there was no recording to
// use. An outcome may still be alreadyStored, for example when the action is repeated on the same
// recording.
StoreResult<std::optional<NoteActions::Outcome>> NoteActions::saveLatestRecording()
{
    const auto latest = newestRecordings(m_context, 1);
    if (!latest) {
        log(linesFor(m_origin).category).error(linesFor(m_origin).readFailed, latest.error());
        return std::unexpected(latest.error());
    }
    if (latest->isEmpty()) return std::nullopt;
    const Recording& recording = latest->first();
    auto saved = saveNote(recording.content, recording.id);
    // saveNote() has already logged this failure, so it is only passed on.
    if (!saved) return std::unexpected(saved.error());
    return *saved;
}

bool notesContainText(const QList<Note>& notes, const QString& text)
{
    const QString hash = Note::hash(text);
    return std::any_of(notes.begin(), notes.end(), [&hash](const Note& note) { return note.contentHash == hash; });
}

}  // namespace quilo
