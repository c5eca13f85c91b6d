/*
 * Stores what is kept of a dictation through the container's main context. Both functions turn a
 * null container into the same database error before anything is built, then make the history row
 * and hand a lambda that inserts it to a saver, whose result decides what the caller gets.
 */
#include "desktop/pipeline/DictationDelivery.h"

#include "core/Log.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/NoteActions.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SaveApart.h"

namespace quilo::DictationDelivery {

namespace {
Logger& recLog() { return log(LogCategory::recording); }

StoreError noLibrary() { return {StoreError::Kind::database, QStringLiteral("no library is open")}; }
}  // namespace

StoreResult<void> saveToHistory(ModelContainer* container, const QString& text, const QString& language,
                                const std::optional<QString>& contextApp)
{
    if (!container) {
        recLog().error("saveToHistory: no modelContainer available");
        return std::unexpected(noLibrary());
    }
    Recording recording = Recording::make(text, language, std::nullopt, contextApp);
    // The row goes into the context the lambda is handed, not straight into the main one. The
    // capture by reference holds because the result is back before recording leaves scope.
    auto saved = saveApart(container->mainContext(), [&recording](ModelContext& c) { c.insert(recording); });
    if (!saved) {
        recLog().error("saveToHistory: failed to save - {}", saved.error().message);
        return saved;
    }
    recLog().debug("saveToHistory: saved recording");
    return {};
}

StoreResult<void> saveNote(ModelContainer* container, const QString& text, const QString& language)
{
    recLog().debug("handleNoteResult: processing result");
    if (!container) {
        recLog().error("handleNoteResult: no modelContainer available");
        return std::unexpected(noLibrary());
    }
    // No application is given for this row, unlike in saveToHistory.
    Recording recording = Recording::make(text, language);
    // The note saver logs its own failures and keeps one note per text.
    const auto saved = NoteActions(container->mainContext(), NoteOrigin::dictation)
                           .saveNote(text, std::nullopt, [&recording](ModelContext& c) { c.insert(recording); });
    // Only the error is passed on; what a successful save returns is dropped.
    if (!saved) return std::unexpected(saved.error());
    recLog().debug("handleNoteResult: completed");
    return {};
}

}  // namespace quilo::DictationDelivery
