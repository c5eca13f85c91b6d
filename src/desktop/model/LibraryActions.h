#pragma once

#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/StoreTypes.h"

namespace quilo {

class ModelContext;

// The deletions the history and notes pages make in the library (notes are
// made by NoteActions), each saved at once on the window's context. A failed save is logged under "app", rolled
// back by the context (so the store and every live query keep what is
// stored) and returned, so the page can tell the user.
class LibraryActions {
public:
    explicit LibraryActions(ModelContext& context) : m_context(context) {}

    [[nodiscard]] StoreResult<void> deleteRecording(const Recording& recording);
    [[nodiscard]] StoreResult<void> deleteNote(const Note& note);

private:
    ModelContext& m_context;
};

}  // namespace quilo
