#pragma once

#include <QString>
#include <QStringView>

namespace quilo {

// Counting and cutting by user-perceived characters (extended grapheme
// clusters), so that a letter with combining marks or an emoji sequence is one
// character and a cut never splits one.
qsizetype graphemeCount(const QString& text);
// The first `count` user-perceived characters (all of `text` when shorter).
QString graphemePrefix(const QString& text, qsizetype count);
// Where the first `count` user-perceived characters end (the text's length
// when it has fewer). Reads only as far into the text as it needs, so the
// start of a text of megabytes costs what the start of a short one does.
qsizetype graphemePrefixLength(QStringView text, qsizetype count);
// Whether a user-perceived character starts (or the text ends) at
// `position`. Reads only the text around it.
bool isGraphemeBoundary(QStringView text, qsizetype position);

}  // namespace quilo
