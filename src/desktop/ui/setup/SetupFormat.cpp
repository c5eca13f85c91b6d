/*
 * Turns byte counts and fractions into display text, with digits and signs taken from the locale
 * and the larger units' names fixed in the code.
 */
#include "desktop/ui/setup/SetupFormat.h"

#include "desktop/text/Strings.h"

#include <array>
#include <cmath>

namespace quilo::ui {

QString formatByteCount(qint64 bytes, const QLocale& locale)
{
    if (std::llabs(bytes) < 1000)
        return uiTextArg(std::llabs(bytes) == 1 ? "byte_count_one" : "byte_count_bytes", {locale.toString(bytes)});
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 5> kUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    // Move up when rounding would show 1000 of a unit.
    while (unit + 1 < kUnits.size()) {
        // 999,600 bytes are 999.6 KB, which would round to 1000, so the value moves on to 0.9996
        // MB and prints as "1 MB". The last unit has no successor and keeps larger values.
        const double scale = std::pow(10.0, kUnits[unit].decimals);
        if (std::abs(std::round(value * scale) / scale) < 1000.0) break;
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(value, 'f', kUnits[unit].decimals);
    if (kUnits[unit].decimals > 0) {
        // Zeros go only while a decimal point is left: "460.0" becomes "460", not "46".
        const QString point = locale.decimalPoint();
        while (number.endsWith(locale.zeroDigit()) && number.contains(point)) number.chop(1);
        if (number.endsWith(point)) number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit].name);
}

QString formatPercent(double fraction, const QLocale& locale)
{
    return locale.toString(qRound(fraction * 100.0)) + locale.percent();
}

}  // namespace quilo::ui
