#include "desktop/pipeline/DictationDelivery.h"

#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"

#include <QUuid>

namespace quilo::DictationDelivery {

namespace {
Logger& recLog() { return log(LogCategory::recording); }
}  // namespace

bool saveToHistory(ModelContainer* container, const QString& text, const QString& language,
                   const std::optional<QString>& contextApp)
{
    if (!container) {
        recLog().error("saveToHistory: no modelContainer available");
        return false;
    }
    Recording recording = Recording::make(text, language, std::nullopt, contextApp);
    if (auto saved = saveRows(container->mainContext(), [&recording](ModelContext& c) { c.insert(recording); });
        !saved) {
        recLog().error("saveToHistory: failed to save - {}", saved.error().message);
        return false;
    }
    recLog().debug("saveToHistory: saved recording");
    return true;
}

bool saveNote(ModelContainer* container, const QString& text, const QString& language)
{
    recLog().debug("handleNoteResult: processing result");
    if (!container) {
        recLog().error("handleNoteResult: no modelContainer available");
        return false;
    }
    ModelContext& context = container->mainContext();
    const QString hash = Note::hash(text);
    FetchDescriptor<Note> sameContent;
    sameContent.predicate = [hash](const Note& note) { return note.contentHash == hash; };
    const auto existing = context.fetch(sameContent);
    if (!existing) {
        recLog().error("handleNoteResult: failed to save - {}", existing.error().message);
        return false;
    }
    std::optional<Note> note;
    if (!existing->isEmpty()) {
        recLog().debug("handleNoteResult: deduped to existing note {}",
                       existing->first().id.toString(QUuid::WithoutBraces));
    } else {
        note = Note::make(text);
        recLog().debug("handleNoteResult: saved note");
    }
    Recording recording = Recording::make(text, language);
    const auto insertRows = [&](ModelContext& c) {
        if (note) c.insert(*note);
        c.insert(recording);
    };
    if (auto saved = saveRows(context, insertRows); !saved) {
        recLog().error("handleNoteResult: failed to save - {}", saved.error().message);
        return false;
    }
    recLog().debug("handleNoteResult: completed");
    return true;
}

StoreResult<void> saveRows(ModelContext& context, const std::function<void(ModelContext&)>& insertRows)
{
    const bool othersPending = context.hasChanges();
    insertRows(context);
    auto saved = context.save();
    if (!saved && othersPending) {
        // Changes someone else left unsaved failed the whole save and are gone
        // now; this dictation's rows must not share their fate.
        context.rollback();
        insertRows(context);
        saved = context.save();
    }
    // Nothing of a failed save may linger to be flushed by a later, unrelated one.
    if (!saved) context.rollback();
    return saved;
}

}  // namespace quilo::DictationDelivery
