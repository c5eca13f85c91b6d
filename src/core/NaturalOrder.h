#pragma once

#include <QString>

namespace quilo {

// The order people expect for names in a list: letters compared without
// regard to case, runs of digits by their value ("item 1" < "Item 2" <
// "item 10"), whatever the process locale. Negative, zero or positive.
int naturalCompare(const QString& a, const QString& b);
inline bool naturalLess(const QString& a, const QString& b) { return naturalCompare(a, b) < 0; }

}  // namespace quilo
