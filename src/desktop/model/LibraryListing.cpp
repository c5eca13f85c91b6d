#include "desktop/model/LibraryListing.h"

#include "core/Composition.h"
#include "core/Graphemes.h"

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
    // A date on a later day (the clock was set back, or set wrong) is the
    // newest there is: it is shown first and "Just now" everywhere else, so
    // it belongs with today, not with last week.
    if (day >= localNow.date()) return DateGroup::today;
    if (day == localNow.date().addDays(-1)) return DateGroup::yesterday;
    // addDays keeps the wall-clock time in the zone, which is the calendar
    // arithmetic wanted across a daylight-saving change.
    const QDateTime weekAgo = localNow.addDays(-7);
    if (weekAgo.isValid() && date > weekAgo) return DateGroup::lastWeek;
    const QDateTime monthAgo = localNow.addDays(-30);
    if (monthAgo.isValid() && date > monthAgo) return DateGroup::lastMonth;
    return DateGroup::older;
}

DateGrouper::DateGrouper(const QDateTime& now, const QTimeZone& zone) : m_now(now), m_zone(zone)
{
    const QDateTime localNow = now.toTimeZone(zone);
    m_weekAgo = localNow.addDays(-7);
    m_monthAgo = localNow.addDays(-30);
    // Only a date within a day or two of the last two calendar days can fall
    // on one of them, whatever the zone's clock changes do.
    const QDate today = localNow.date();
    m_nearFrom = today.addDays(-1).startOfDay(zone).addDays(-2);
    m_nearTo = today.addDays(1).startOfDay(zone).addDays(2);
}

DateGroup DateGrouper::group(const QDateTime& date) const
{
    if (m_nearTo.isValid() && date > m_nearTo) return DateGroup::today;
    if (!m_nearFrom.isValid() || !m_nearTo.isValid() || (date >= m_nearFrom && date <= m_nearTo))
        return dateGroupFor(date, m_now, m_zone);
    if (m_weekAgo.isValid() && date > m_weekAgo) return DateGroup::lastWeek;
    if (m_monthAgo.isValid() && date > m_monthAgo) return DateGroup::lastMonth;
    return DateGroup::older;
}

bool librarySearchMatches(const QString& text, const QString& query)
{
    if (query.isEmpty()) return true;
    return librarySearchMatchesComposed(composedText(text), query.normalized(QString::NormalizationForm_C));
}

bool librarySearchMatchesComposed(QStringView text, QStringView query)
{
    if (query.isEmpty()) return true;
    // One reader for every occurrence, so that a text where most occurrences
    // cut a letter (a script whose letters join with marks) costs its length.
    GraphemeBoundaries boundaries(text);
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + 1, Qt::CaseInsensitive)) {
        // "e" must not find the e of an e with a mark that has no composed form.
        if (boundaries.isBoundary(at) && boundaries.isBoundary(at + query.size())) return true;
    }
    return false;
}

}  // namespace quilo
