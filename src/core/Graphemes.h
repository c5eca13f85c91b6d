#pragma once

#include <QString>

namespace quilo {

// Counting and cutting by user-perceived characters (extended grapheme
// clusters), so that a letter with combining marks or an emoji sequence is one
// character and a cut never splits one.
qsizetype graphemeCount(const QString& text);
// The first `count` user-perceived characters (all of `text` when shorter).
QString graphemePrefix(const QString& text, qsizetype count);

}  // namespace quilo
