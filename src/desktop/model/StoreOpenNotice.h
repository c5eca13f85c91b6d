#pragma once

#include "desktop/model/StoreTypes.h"

#include <QString>

namespace quilo {

// What the user is told when the library will not open at start, before the
// program ends: the problem in plain words, the file, what they can do, and
// the store's own message for whoever helps them. Plain text.
struct StoreOpenNotice {
    QString title;
    QString problem;  // one sentence
    QString detail;   // the file, what to do, that it was left as it was, the store's message
};

// `fileExisted`: there was a library file before the program tried to open
// it (only then is the user told it was left as it was).
StoreOpenNotice storeOpenNotice(const StoreError& error, const QString& storePath, bool fileExisted);

}  // namespace quilo
