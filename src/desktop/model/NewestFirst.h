#pragma once

#include "desktop/model/ModelContext.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"

namespace quilo {

// The library's one order of recordings and notes: newest first, rows stored at
// the same moment in store order. Every list of them takes it from here (the
// history, the status page, the tray, "save last dictation to notes"), so they
// agree on what is newest and all leave out a row that cannot be read (logged
// once) instead of failing or showing nothing.
FetchDescriptor<Recording> newestRecordingsFirst(std::optional<qsizetype> limit = std::nullopt);
FetchDescriptor<Note> newestNotesFirst();

// The `limit` newest recordings that can be read; fails only when the store refuses the read.
StoreResult<QList<Recording>> newestRecordings(ModelContext& context, qsizetype limit);

}  // namespace quilo
