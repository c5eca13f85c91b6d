#include "desktop/model/LibraryListing.h"

#include <QTextBoundaryFinder>

namespace quilo {

std::optional<DateGroup> dateGroupFromRaw(int raw)
{
    if (raw < 0 || raw >= int(kAllDateGroups.size())) return std::nullopt;
    return kAllDateGroups[std::size_t(raw)];
}

const char* dateGroupTitleKey(DateGroup group)
{
    switch (group) {
    case DateGroup::today: return "today";
    case DateGroup::yesterday: return "yesterday";
    case DateGroup::lastWeek: return "last_week";
    case DateGroup::lastMonth: return "last_30_days";
    case DateGroup::older: return "older";
    }
    return "older";
}

DateGroup dateGroupFor(const QDateTime& date, const QDateTime& now, const QTimeZone& zone)
{
    const QDateTime localNow = now.toTimeZone(zone);
    const QDate day = date.toTimeZone(zone).date();
    if (day == localNow.date()) return DateGroup::today;
    if (day == localNow.date().addDays(-1)) return DateGroup::yesterday;
    // addDays keeps the wall-clock time in the zone, which is the calendar
    // arithmetic wanted across a daylight-saving change.
    const QDateTime weekAgo = localNow.addDays(-7);
    if (weekAgo.isValid() && date > weekAgo) return DateGroup::lastWeek;
    const QDateTime monthAgo = localNow.addDays(-30);
    if (monthAgo.isValid() && date > monthAgo) return DateGroup::lastMonth;
    return DateGroup::older;
}

bool librarySearchMatches(const QString& text, const QString& query)
{
    if (query.isEmpty()) return true;
    const QString haystack = text.normalized(QString::NormalizationForm_C);
    const QString needle = query.normalized(QString::NormalizationForm_C);
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, haystack);
    for (qsizetype at = haystack.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = haystack.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
        // "e" must not find the e of an e with a mark that has no composed form.
        letters.setPosition(at);
        if (!letters.isAtBoundary()) continue;
        letters.setPosition(at + needle.size());
        if (letters.isAtBoundary()) return true;
    }
    return false;
}

}  // namespace quilo
