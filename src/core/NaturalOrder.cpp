/*
 * Walks both texts in step, comparing digit runs as whole numbers and other characters one by one,
 * and falls back to an exact comparison when nothing differs.
 */
#include "core/NaturalOrder.h"

namespace quilo {

int naturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        if (digitA && digitB) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit()) ++endA;
            while (endB < b.size() && b[endB].isDigit()) ++endB;
            // Compare by value without converting: skip leading zeros, then
            // the longer run is larger, then digit by digit.
            qsizetype startA = i, startB = j;
            while (startA + 1 < endA && a[startA].digitValue() == 0) ++startA;
            while (startB + 1 < endB && b[startB].digitValue() == 0) ++startB;
            // At least one digit is left, so "000" counts as 0. For "007" against "12" the lengths
            // are 1 and 2, so 7 sorts first; no run is too long, as nothing is converted.
            const qsizetype lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (qsizetype k = 0; k < lengthA; ++k) {
                const int da = a[startA + k].digitValue(), db = b[startB + k].digitValue();
                if (da != db) return da < db ? -1 : 1;
            }
            // Equal runs may differ in length ("01" and "1"), so the two positions move on
            // separately.
            i = endA;
            j = endB;
            continue;
        }
        const int c = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (c != 0) return c < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal but for case: a stable, deterministic tie-break.
    const int exact = QString::compare(a, b, Qt::CaseSensitive);
    // Texts differing only in leading zeros get here too: "01" sorts before "1".
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

}  // namespace quilo
