/*
 * Turns the span between two moments into a short phrase, using elapsed seconds below one week and
 * UTC calendar months beyond, with every division rounding down.
 */
#include "desktop/model/RelativeTime.h"

#include "desktop/text/Strings.h"

namespace quilo {

namespace {
QString count(const char* one, const char* many, qint64 n)
{
    return n == 1 ? uiText(one) : uiTextArg(many, {QString::number(n)});
}
}  // namespace

QString relativeTimeText(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    constexpr qint64 minute = 60, hour = 60 * minute, day = 24 * hour, week = 7 * day;
    // A date in the future gives negative seconds and so lands here too.
    if (!date.isValid() || seconds < minute) return uiText("relative_just_now");
    if (seconds < hour) return uiTextArg("relative_minutes_ago", {QString::number(seconds / minute)});
    if (seconds < day) return uiTextArg("relative_hours_ago", {QString::number(seconds / hour)});
    if (seconds < week) return count("relative_one_day_ago", "relative_days_ago", seconds / day);
    // Calendar months from here on, so that "1 mo ago" starts on the same day of the next month.
    const QDate from = date.toUTC().date();
    const QDate to = now.toUTC().date();
    qint64 months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    // A month counts only once its day is reached: 31 January to 28 February gives 1, then 0, and
    // reads as 28 / 7 = 4 weeks.
    if (to.day() < from.day()) --months;
    if (months < 1) return count("relative_one_week_ago", "relative_weeks_ago", seconds / week);
    if (months < 12) return count("relative_one_month_ago", "relative_months_ago", months);
    // 23 months still read as one year.
    return count("relative_one_year_ago", "relative_years_ago", months / 12);
}

}  // namespace quilo
