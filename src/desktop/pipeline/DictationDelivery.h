#pragma once

#include "desktop/model/StoreTypes.h"

#include <QString>
#include <optional>

namespace quilo {
class ModelContainer;
}

// What is kept of a delivered dictation: its history row, or the note and its
// row. The pasting itself is `ClipboardService::insertText`. Each says whether
// its rows were saved, or why not (also logged); no store keeps nothing.
namespace quilo::DictationDelivery {

// The dictation's history row, whatever became of the paste.
[[nodiscard]] StoreResult<void> saveToHistory(ModelContainer* container, const QString& text, const QString& language,
                                              const std::optional<QString>& contextApp);

// The note (none new when a note of the same text exists) and its history row, in one save.
[[nodiscard]] StoreResult<void> saveNote(ModelContainer* container, const QString& text, const QString& language);

}  // namespace quilo::DictationDelivery
