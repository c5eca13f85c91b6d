#pragma once

#include <QLocale>
#include <QString>

namespace quilo::ui {

// Sizes on disk the way file managers show them: decimal units (1 KB = 1000
// bytes), whole kilobytes, megabytes to one decimal, larger units to two,
// without trailing zeros ("460 MB", "1.5 GB", "3 GB"), in the locale's digits.
QString formatByteCount(qint64 bytes, const QLocale& locale = QLocale());

// A fraction (0…1) as a whole percentage in the locale ("42%").
QString formatPercent(double fraction, const QLocale& locale = QLocale());

}  // namespace quilo::ui
