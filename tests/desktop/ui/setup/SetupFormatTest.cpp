/*
 * Checks the byte counts and percentages that the setup texts show, comparing each formatted
 * string with a fixed expectation for a given locale.
 */
#include "desktop/ui/setup/SetupFormat.h"

#include <gtest/gtest.h>

using quilo::ui::formatByteCount;
using quilo::ui::formatPercent;

TEST(SetupFormat, ByteCountsInDecimalUnits)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        qint64 bytes;
        const char* shown;
    };
    // The unit follows from the rounded value: 999'499 bytes give 999 KB, but 999'500 would round
    // to 1000 KB and so reads 1 MB.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1 KB"},
        {1'499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {460'000'000, "460 MB"},
        {920'000'000, "920 MB"},
        {999'960'000, "1 GB"},
        {1'500'000'000, "1.5 GB"},
        {3'000'000'000, "3 GB"},
        {1'234'567'890, "1.23 GB"},
        {2'000'000'000'000, "2 TB"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatByteCount(c.bytes, english).toStdString(), c.shown) << c.bytes;
    EXPECT_EQ(formatByteCount(1'500'000'000, QLocale(QLocale::German, QLocale::Germany)).toStdString(), "1,5 GB");
}

TEST(SetupFormat, PercentagesInTheLocale)
{
    EXPECT_EQ(formatPercent(0.42, QLocale(QLocale::English)).toStdString(), "42%");
    // Rounded to a whole percent, so 99.9 already reads 100.
    EXPECT_EQ(formatPercent(0.999, QLocale(QLocale::English)).toStdString(), "100%");
    // Built from QLocale because digits and percent sign both depend on the locale.
    EXPECT_EQ(
        formatPercent(0.5, QLocale(QLocale::Arabic, QLocale::Egypt)),
        QLocale(QLocale::Arabic, QLocale::Egypt).toString(50) + QLocale(QLocale::Arabic, QLocale::Egypt).percent());
}
