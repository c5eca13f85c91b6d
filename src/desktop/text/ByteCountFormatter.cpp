/*
 * Scales a byte count down by thousands until it suits a unit, then writes it in the default
 * locale's number format.
 */
#include "desktop/text/ByteCountFormatter.h"

#include <QLocale>
#include <array>

namespace quilo {

QString formatFileBytes(std::int64_t bytes)
{
    const QLocale locale;
    if (bytes < 1000 && bytes > -1000) {
        return bytes == 1 ? QStringLiteral("1 byte") : locale.toString(qlonglong(bytes)) + QStringLiteral(" bytes");
    }
    static constexpr std::array<const char*, 5> units{"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    std::size_t unit = 0;
    value /= 1000.0;
    while ((value >= 999.95 || value <= -999.95) && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    // From 9.95 up, one decimal would round to 10.0, so 9960 bytes show as "10 kB" but 4900 as
    // "4.9 kB".
    const bool small = value < 9.95 && value > -9.95;
    QString number = locale.toString(value, 'f', small ? 1 : 0);
    // Drops a zero decimal: 2000 bytes give "2.0", shown as "2 kB".
    if (small && number.endsWith(locale.decimalPoint() + QLatin1Char('0'))) number.chop(1 + locale.decimalPoint().size());
    return number + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

}  // namespace quilo
