#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <array>
#include <functional>
#include <map>
#include <optional>

namespace quilo {

// Where "now" and the user's calendar come from; pages take one so that tests
// can fix the moment and the time zone.
struct LibraryClock {
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone timeZone = QTimeZone::systemTimeZone();
};

// The sections of the history and notes lists, in the order they are shown.
enum class DateGroup { today = 0, yesterday = 1, lastWeek = 2, lastMonth = 3, older = 4 };

inline constexpr std::array<DateGroup, 5> kAllDateGroups{
    DateGroup::today, DateGroup::yesterday, DateGroup::lastWeek, DateGroup::lastMonth, DateGroup::older,
};

std::optional<DateGroup> dateGroupFromRaw(int raw);
// The section title's text key ("last_30_days" for lastMonth: it covers thirty days, not a month).
const char* dateGroupTitleKey(DateGroup group);

// The group of `date` seen from `now` in `zone`: the same calendar day, the day
// before, later than the same wall-clock time seven calendar days back (not
// 168 hours, which differs across a daylight-saving change), later than thirty
// calendar days back, else older. A date on a later day than today (a clock
// set back) counts as today: it is the newest item, first in every list.
DateGroup dateGroupFor(const QDateTime& date, const QDateTime& now, const QTimeZone& zone);

// dateGroupFor at one moment for many dates: the limits are worked out once,
// so a date costs a comparison or two (those of the last few days take the
// calendar rule itself). Gives exactly what dateGroupFor gives.
class DateGrouper {
public:
    DateGrouper(const QDateTime& now, const QTimeZone& zone);
    DateGroup group(const QDateTime& date) const;

private:
    QDateTime m_now;
    QTimeZone m_zone;
    QDateTime m_nearFrom, m_nearTo;  // dates in between may be today or yesterday
    QDateTime m_weekAgo, m_monthAgo;
};

// Whether `text` contains `query` as one run of characters, ignoring case but
// not accents: both sides are compared in composed form (NFC), and a match
// must not cut a letter from its combining marks. An empty query matches
// everything; nothing is trimmed.
bool librarySearchMatches(const QString& text, const QString& query);
// The same for a text and a query already in composed form, as lists keep
// their texts for searching: what each item of a search costs.
bool librarySearchMatchesComposed(QStringView composedText, QStringView composedQuery);

// What a library list holds of one recording or note.
struct LibraryItem {
    qint64 rowId = 0;
    QUuid id;
    QDateTime createdAt;
    QString content;   // shown as a preview, searched in full
    QString composed;  // the content in composed form (NFC), what a search reads
};

template <typename T>
QList<T> filterBySearch(const QList<T>& items, const QString& query, const std::function<QString(const T&)>& text)
{
    if (query.isEmpty()) return items;
    QList<T> out;
    for (const T& item : items)
        if (librarySearchMatches(text(item), query)) out.append(item);
    return out;
}

// Each item appended to its group's list, so every list keeps the input order;
// groups that received nothing have no entry.
template <typename T>
std::map<DateGroup, QList<T>> groupByDate(const QList<T>& items, const std::function<QDateTime(const T&)>& date,
                                          const QDateTime& now, const QTimeZone& zone)
{
    std::map<DateGroup, QList<T>> out;
    const DateGrouper grouper(now, zone);
    for (const T& item : items) out[grouper.group(date(item))].append(item);
    return out;
}

template <typename T>
struct LibrarySection {
    DateGroup group;
    QList<T> items;
};

// The sections of a library list: the items (newest first) that the query
// lets pass, grouped by creation date, in group order, empty groups left out.
// "Now" is read once, so one build never straddles a day change.
template <typename T>
QList<LibrarySection<T>> librarySections(const QList<T>& newestFirst, const QString& query,
                                         const std::function<QString(const T&)>& text,
                                         const std::function<QDateTime(const T&)>& date, const LibraryClock& clock)
{
    const auto groups = groupByDate(filterBySearch(newestFirst, query, text), date, clock.now(), clock.timeZone);
    QList<LibrarySection<T>> out;
    for (DateGroup group : kAllDateGroups) {
        const auto it = groups.find(group);
        if (it != groups.end()) out.append({group, it->second});
    }
    return out;
}

}  // namespace quilo
