/*
 * Checks that naturalLess ignores letter case and compares runs of digits by their value.
 */
#include "core/NaturalOrder.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

TEST(NaturalOrder, CaseBlindLettersAndNumbersByValue)
{
    // "003" counts as 3 and lands between 2 and 10. The number of nines is too large for 64 bits,
    // yet must still sort ahead of the letters.
    QStringList names{QStringLiteral("item 10"), QStringLiteral("Item 2"),
                      QStringLiteral("item 1"),  QStringLiteral("b"),
                      QStringLiteral("A"),       QStringLiteral("item 003"),
                      QStringLiteral("item"),    QStringLiteral("99999999999999999999 big")};
    std::stable_sort(names.begin(), names.end(), quilo::naturalLess);
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("99999999999999999999 big"), QStringLiteral("A"), QStringLiteral("b"),
                           QStringLiteral("item"), QStringLiteral("item 1"), QStringLiteral("Item 2"),
                           QStringLiteral("item 003"), QStringLiteral("item 10")}));
}
