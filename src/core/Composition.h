#pragma once

#include <QString>

namespace quilo {

// The text in Unicode's composed form (NFC), as QString::normalized gives it,
// at a cost that grows with the text's length alone. Qt composes a text in
// place, moving the rest of the text at every letter it composes, so a
// dictation of megabytes in a script with marks that compose (Bengali,
// Devanagari) took seconds. The text is composed in pieces that end where no
// composition can reach across: before a space, a Latin letter, a Han, kana
// or Hangul character. A text already composed comes back shared, not copied.
QString composedText(const QString& text);

// The same, in pieces of about `piece` characters (for tests).
QString composedText(const QString& text, qsizetype piece);

}  // namespace quilo
