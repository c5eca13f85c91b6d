#pragma once

#include "desktop/model/StoreTypes.h"

#include <QString>

namespace quilo {

// Why a write of the library failed, told to the user in plain words: one
// sentence from the cause (a full disk, a file size limit, a disk mounted
// for reading only, …), or a general one when the cause is not known.
QString storeFailureReason(const StoreError& error);

// The same sentence, then what a lost library file means for the user (every
// later save fails too, what became of what was saved before, and where
// copies are), then the store's own message:
// for a window that says what was not saved (plain text, paragraphs apart).
QString storeFailureDetail(const StoreError& error);

// What a page of the library says in place of its rows while the library
// cannot be read: why (in the words above, or that it could not be read),
// and that nothing added there now would be kept.
QString libraryUnreadableDetail(const StoreError& error);

}  // namespace quilo
