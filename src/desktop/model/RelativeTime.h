#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>

namespace quilo {

// How long ago `date` was, seen from `now`, in short English words ("Just
// now", "5 min ago", "3 hr ago", "2 days ago", "4 wk ago", "6 mo ago",
// "2 yr ago"). A date after `now` is "Just now". Always rounds down.
QString relativeTimeText(const QDateTime& date, const QDateTime& now);

// How often a shown relative time is brought up to date.
inline constexpr auto kRelativeTimeRefreshInterval = std::chrono::seconds(30);

}  // namespace quilo
