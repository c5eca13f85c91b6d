#pragma once

#include <QString>
#include <optional>

namespace quilo {
class ModelContainer;
}

// What is kept of a delivered dictation: its history row, or the note and its
// row. The pasting itself is `ClipboardService::insertText`. Each returns
// whether its rows were saved and logs why not; no store keeps nothing.
namespace quilo::DictationDelivery {

// The dictation's history row, whatever became of the paste.
bool saveToHistory(ModelContainer* container, const QString& text, const QString& language,
                   const std::optional<QString>& contextApp);

// The note (none new when a note of the same text exists) and its history row, in one save.
bool saveNote(ModelContainer* container, const QString& text, const QString& language);

}  // namespace quilo::DictationDelivery
