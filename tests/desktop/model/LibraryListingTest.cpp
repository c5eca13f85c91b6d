/*
 * Checks how library items are sorted into date groups, matched against a search text and combined
 * into sections. The date rule and the search are each pinned by hand-written cases first. The
 * date rule then serves as the reference for grouping many dates at once, while the search is
 * compared with a slower matcher written in the test. The section tests come last and run filter
 * and grouping together on small lists. Current times are fixed values handed in, so results do
 * not depend on the day the tests run.
 */
#include "desktop/model/LibraryListing.h"
#include "desktop/model/RelativeTime.h"
#include "desktop/text/Strings.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
// Looked up by name in the system's time zone data; where that data is absent the zone is invalid,
// which is why the boundary test asserts isValid() before relying on it.
const QTimeZone kBerlin("Europe/Berlin");

QDateTime berlin(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kBerlin);
}

// A minimal stand-alone item. The section code reads it only through the two accessors below: the
// text is what a query filters on, the date is what decides the group.
struct Item {
    QString content;
    QDateTime createdAt;
};
const std::function<QString(const Item&)> kText = [](const Item& i) { return i.content; };
const std::function<QDateTime(const Item&)> kDate = [](const Item& i) { return i.createdAt; };
}  // namespace

TEST(DateGroup, CasesOrderRawValuesAndTitles)
{
    const char* titles[] = {"today", "yesterday", "last_week", "last_30_days", "older"};
    // The raw values 0 to 4 must follow the order of kAllDateGroups, and each title key must sit
    // at the same index. Reordering one of the three without the others fails here.
    for (int raw = 0; raw < 5; ++raw) {
        ASSERT_EQ(dateGroupFromRaw(raw), kAllDateGroups[std::size_t(raw)]);
        EXPECT_STREQ(dateGroupTitleKey(kAllDateGroups[std::size_t(raw)]), titles[raw]);
    }
    // One below and one above the valid range: an unknown raw value gives no group instead of
    // being clamped to a neighbour.
    EXPECT_EQ(dateGroupFromRaw(-1), std::nullopt);
    EXPECT_EQ(dateGroupFromRaw(5), std::nullopt);
}

TEST(DateGroup, RuleAtTheBoundaries)
{
    ASSERT_TRUE(kBerlin.isValid());
    // The two rolling limits keep this time of day: seven days back is 13 January 15:30 and thirty
    // days back is 21 December 15:30. Today and yesterday go by calendar day instead, whatever the
    // hour.
    const QDateTime now = berlin(2026, 1, 20, 15, 30);  // winter time throughout
    struct Case {
        const char* name;
        QDateTime date;
        DateGroup group;
    };
    // A date exactly on a rolling limit belongs to the older group, and one second later to the
    // newer one. So 13 January 15:30:00 is last month, while 15:30:01 is last week.
    const Case cases[] = {
        {"today at midnight", berlin(2026, 1, 20, 0, 0), DateGroup::today},
        {"later today (clock set back)", berlin(2026, 1, 20, 23, 0), DateGroup::today},
        {"yesterday 23:59", berlin(2026, 1, 19, 23, 59), DateGroup::yesterday},
        {"yesterday 00:00", berlin(2026, 1, 19, 0, 0), DateGroup::yesterday},
        {"two days ago, early", berlin(2026, 1, 18, 0, 1), DateGroup::lastWeek},
        {"exactly seven days back", berlin(2026, 1, 13, 15, 30), DateGroup::lastMonth},
        {"a second after seven days back", berlin(2026, 1, 13, 15, 30, 1), DateGroup::lastWeek},
        {"exactly thirty days back", berlin(2025, 12, 21, 15, 30), DateGroup::older},
        {"a second after thirty days back", berlin(2025, 12, 21, 15, 30, 1), DateGroup::lastMonth},
        // A clock set back: the newest item, first and "Just now" on the
        // status page and in the tray, is today's in the lists too.
        {"a day after today", berlin(2026, 1, 21, 9, 0), DateGroup::today},
        {"the last day there is", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), kBerlin), DateGroup::today},
        {"years ago", berlin(2020, 5, 1, 12, 0), DateGroup::older},
    };
    for (const Case& c : cases) EXPECT_EQ(dateGroupFor(c.date, now, kBerlin), c.group) << c.name;
}

// The day tests follow the user's zone, not UTC: 00:30 in Berlin is still the
// previous day in UTC.
TEST(DateGroup, CalendarDaysAreTheUsersZone)
{
    const QDateTime now = berlin(2026, 1, 20, 0, 45);
    const QDateTime justAfterMidnight = berlin(2026, 1, 20, 0, 30);
    // Both values carry UTC here, 23:30 and 23:45 on 19 January. The zone argument decides the
    // day, not the zone stored in the dates.
    EXPECT_EQ(dateGroupFor(justAfterMidnight.toUTC(), now.toUTC(), kBerlin), DateGroup::today);
    // In UTC these are 22:50 and 23:45, both on 19 January, so counting days in UTC would give
    // today. In Berlin midnight lies between them.
    EXPECT_EQ(dateGroupFor(berlin(2026, 1, 19, 23, 50), now, kBerlin), DateGroup::yesterday);
}

// Berlin moves to summer time on 29 March 2026: seven calendar days before
// 2 April 12:00 is 26 March 12:00, which is 167 hours back, not 168.
TEST(DateGroup, WeekBoundaryIsWallClockAcrossADaylightSavingChange)
{
    // The last date checked is 168 hours less 30 minutes back, so 167.5 hours, which is 26 March
    // 11:30 in Berlin. That is half an hour before the limit although fewer than 168 hours have
    // passed.
    const QDateTime now = berlin(2026, 4, 2, 12, 0);
    // Confirms that the zone data holds the change of 29 March; without it the distance would be
    // 168 hours and the checks below would prove nothing.
    ASSERT_EQ(berlin(2026, 3, 26, 12, 0).secsTo(now), 167 * 3600);
    EXPECT_EQ(dateGroupFor(berlin(2026, 3, 26, 12, 0), now, kBerlin), DateGroup::lastMonth);
    EXPECT_EQ(dateGroupFor(berlin(2026, 3, 26, 12, 0, 1), now, kBerlin), DateGroup::lastWeek);
    // Inside a naive 168-hour week, yet before the wall-clock boundary.
    EXPECT_EQ(dateGroupFor(now.addSecs(-168 * 3600 + 1800), now, kBerlin), DateGroup::lastMonth);
}

// Grouping many dates at one moment gives what the calendar rule gives for
// each, every 47 minutes over more than a year around moments next to
// daylight-saving changes and midnight, in zones with and without them.
TEST(DateGroup, GroupingManyDatesAgreesWithTheRule)
{
    const QTimeZone zones[] = {kBerlin, QTimeZone("America/Sao_Paulo"), QTimeZone("Asia/Kolkata"), QTimeZone("UTC")};
    // On 29 March 2026 Berlin clocks jump from 2:00 to 3:00, so 3:30 is half an hour after the
    // change. On 25 October 2:30 occurs twice. The last two moments sit at midnight and one second
    // before it.
    const QDateTime moments[] = {berlin(2026, 4, 2, 12, 0), berlin(2026, 3, 29, 3, 30), berlin(2026, 10, 25, 2, 30),
                                 berlin(2026, 1, 1, 0, 0), berlin(2026, 1, 20, 23, 59, 59)};
    for (const QTimeZone& zone : zones) {
        ASSERT_TRUE(zone.isValid());
        for (const QDateTime& now : moments) {
            // Built once for a moment and zone, then asked about each date, so whatever it works
            // out in advance has to hold for the whole range.
            const DateGrouper grouper(now, zone);
            QList<QDateTime> dates;
            // 47 minutes does not divide a day: 31 steps make 1457 minutes, 17 more than a day, so
            // the time of day shifts and the samples do not keep hitting the same hours.
            for (QDateTime date = now.addDays(-400); date < now.addDays(30); date = date.addSecs(47 * 60))
                dates << date;
            // The limits themselves, and a second either side.
            const QDateTime local = now.toTimeZone(zone);
            // The steps above would seldom land on a limit, so the limits are added by hand. They
            // are taken in the tested zone, because addDays and startOfDay follow that zone's
            // clock and its changes.
            for (const QDateTime& limit :
                 {local.addDays(-7), local.addDays(-30), local.date().startOfDay(zone),
                  local.date().addDays(-1).startOfDay(zone), local.date().addDays(1).startOfDay(zone),
                  local.date().addDays(-3).startOfDay(zone), local.date().addDays(3).startOfDay(zone)})
                for (int second : {-1, 0, 1}) dates << limit.addSecs(second);
            for (const QDateTime& date : dates)
                ASSERT_EQ(grouper.group(date), dateGroupFor(date, now, zone))
                    << zone.id().toStdString() << " now " << now.toString(Qt::ISODate).toStdString() << " date "
                    << date.toString(Qt::ISODate).toStdString();
        }
    }
}

TEST(LibrarySearch, MatchesAsTheListFilterShould)
{
    // Two plain letters, then one cluster of four code points (U+0938, U+094D, U+0924, U+0947),
    // then a space. The space keeps repeated copies apart, and lets a U+0924 appended at the end
    // stand as a letter of its own.
    const QString kNamaste = QStringLiteral("\u0928\u092E\u0938\u094D\u0924\u0947 ");
    const QString kSawasdee = QStringLiteral("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 ");
    // "tail" starts at index 128, after 120 letters and " hidden ", so a search limited to a short
    // beginning of the text would miss it.
    const QString longText = QString(QLatin1Char('a')).repeated(120) + QStringLiteral(" hidden tail");
    struct Case {
        const char* name;
        QString text;
        QString query;
        bool matches;
    };
    // Two rules run through the cases. Composed and decomposed spellings of a letter are equal, so
    // "CAFÉ" finds "cafe" followed by U+0301. A match must also begin and end between whole
    // characters, so "xe" is not found where a mark sits on the e. The very long texts put the
    // deciding place far from the start.
    const Case cases[] = {
        {"empty query passes everything", QStringLiteral("anything"), QString(), true},
        {"empty query passes empty content", QString(), QString(), true},
        {"empty content fails any query", QString(), QStringLiteral("a"), false},
        {"case is ignored inside a word", QStringLiteral("reCAPitulate"), QStringLiteral("cap"), true},
        {"non-ASCII case is ignored", QStringLiteral("ÉCOLE"), QStringLiteral("école"), true},
        {"accent is significant", QStringLiteral("café"), QStringLiteral("cafe"), false},
        {"decomposed accent is still significant", QStringLiteral("cafe\u0301"), QStringLiteral("cafe"), false},
        {"composed query finds decomposed text", QStringLiteral("cafe\u0301 noir"), QStringLiteral("CAFÉ"), true},
        {"mark without a composed form is kept with its letter", QStringLiteral("xe\u0331y"), QStringLiteral("xe"),
         false},
        {"trailing space of the query counts", QStringLiteral("at the end"), QStringLiteral("end "), false},
        {"trailing space finds a word in the middle", QStringLiteral("the end is near"), QStringLiteral("end "), true},
        {"one space finds content with a space", QStringLiteral("two words"), QStringLiteral(" "), true},
        {"one space fails content without one", QStringLiteral("oneword"), QStringLiteral(" "), false},
        {"whole content is searched, not the preview", longText, QStringLiteral("tail"), true},
        {"runs must be contiguous", QStringLiteral("a b c"), QStringLiteral("abc"), false},
        {"a mark far into a long text keeps its letter",
         QStringLiteral("word ").repeated(100000) + QStringLiteral("xe\u0331y"), QStringLiteral("xe"), false},
        {"far into a long text, a whole letter is found",
         QStringLiteral("word ").repeated(100000) + QStringLiteral("xe\u0331y"), QStringLiteral("xe\u0331"), true},
        {"a Hindi consonant alone is found", kNamaste, QStringLiteral("\u0928"), true},
        {"a Hindi consonant is not found inside a letter with its vowel sign", kNamaste, QStringLiteral("\u0924"),
         false},
        {"a letter is not found inside a conjunct", kNamaste, QStringLiteral("\u0924\u0947"), false},
        {"the conjunct with its vowel sign is found", kNamaste, QStringLiteral("\u0938\u094D\u0924\u0947"), true},
        {"a consonant before a virama keeps to its cluster", QStringLiteral("\u0915\u094D\u0937"),
         QStringLiteral("\u0915"), false},
        {"every occurrence of a long Hindi text cuts a letter", kNamaste.repeated(3000), QStringLiteral("\u0924"),
         false},
        {"the one whole occurrence at the end of a long Hindi text", kNamaste.repeated(3000) + QStringLiteral("\u0924"),
         QStringLiteral("\u0924"), true},
        {"Bengali: a consonant before a virama keeps to its cluster", QStringLiteral("\u0995\u09CD\u09B7"),
         QStringLiteral("\u0995"), false},
        {"a Thai consonant alone is found", kSawasdee, QStringLiteral("\u0e2a"), true},
        {"a Thai consonant is not found without its vowel mark", kSawasdee, QStringLiteral("\u0e27"), false},
        {"Thai with its mark is found", kSawasdee, QStringLiteral("\u0e27\u0e31"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(librarySearchMatches(c.text, c.query), c.matches) << c.name;
}

// Texts of scripts whose letters join with marks, and queries cut from them
// at any place: the search finds exactly what a reading of the whole text's
// characters finds.
TEST(LibrarySearch, MatchesWhatTheWholeTextsCharactersAllow)
{
    // The reference result: bring both strings to composed form, then accept an occurrence only if
    // both its ends are character boundaries. It sets up the finder over the full text, which is
    // slow but leaves no doubt about context.
    const auto wholeTextMatches = [](const QString& text, const QString& query) {
        const QString t = text.normalized(QString::NormalizationForm_C);
        const QString q = query.normalized(QString::NormalizationForm_C);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, t);
        const auto boundary = [&finder](qsizetype at) {
            finder.setPosition(at);
            return finder.isAtBoundary();
        };
        // Moves on by one and not by the query's length, so overlapping occurrences are tried too:
        // "aa" in "aaa" is looked at from 0 and from 1.
        for (qsizetype at = t.indexOf(q, 0, Qt::CaseInsensitive); at >= 0;
             at = t.indexOf(q, at + 1, Qt::CaseInsensitive))
            if (boundary(at) && boundary(at + q.size())) return true;
        return false;
    };
    // Mixes bare consonants, viramas, vowel signs, Thai marks and a zero-width joiner, so that
    // random neighbours form clusters of many shapes. The e with U+0301 shortens to one code unit
    // when composed, which shifts the positions after it.
    const QStringList pieces = {QStringLiteral("\u0915"),       QStringLiteral("\u0928"), QStringLiteral("\u094D"),
                                QStringLiteral("\u093F"),       QStringLiteral("\u0947"), QStringLiteral("\u0902"),
                                QStringLiteral("\u0e2a"),       QStringLiteral("\u0e31"), QStringLiteral("\u0e33"),
                                QStringLiteral("\u0995\u09CD"), QStringLiteral(" "),      QStringLiteral("a"),
                                QStringLiteral("e\u0301"),      QStringLiteral("\u200D")};
    // A fixed seed gives the same texts in each run, so the round number printed on failure is
    // enough to find the case again.
    QRandomGenerator random(51);
    int found = 0;
    for (int round = 0; round < 400; ++round) {
        QString text;
        while (text.size() < 600) text += pieces[int(random.bounded(pieces.size()))];
        // Pieces are at most two code units, so the text is 600 or 601 long. The start is at most
        // size - 5 and the query 1 to 4 units, so the cut stays inside the text. It may split a
        // cluster, which is intended.
        const qsizetype from = random.bounded(int(text.size()) - 4);
        const QString query = text.mid(from, 1 + random.bounded(4));
        const bool expected = wholeTextMatches(text, query);
        found += expected;
        ASSERT_EQ(librarySearchMatches(text, query), expected) << "round " << round;
    }
    EXPECT_GT(found, 50) << "the cases hold matches as well as misses";
    // With 400 rounds, at most 349 matches leaves at least 51 misses, so neither an always-true
    // nor an always-false search could agree with the reference.
    EXPECT_LT(found, 350);
}

TEST(LibrarySections, FilterThenGroupKeepingNewestFirst)
{
    const QDateTime now = berlin(2026, 1, 20, 15, 0);
    // The clock returns the captured moment on each call, so the groups below stay the same
    // however long the test takes.
    LibraryClock clock{[now] { return now; }, kBerlin};
    // Four of the five texts contain "today" in some casing; only "yesterday" does not. The dates
    // fall in four groups, with 1 January being 19 days back and so last month.
    const QList<Item> newestFirst = {
        {QStringLiteral("Today late"), berlin(2026, 1, 20, 14, 0)},
        {QStringLiteral("today early"), berlin(2026, 1, 20, 8, 0)},
        {QStringLiteral("yesterday"), berlin(2026, 1, 19, 8, 0)},
        {QStringLiteral("last month TODAY"), berlin(2026, 1, 1, 8, 0)},
        {QStringLiteral("ancient today"), berlin(2025, 6, 1, 8, 0)},
    };

    const auto all = librarySections(newestFirst, QString(), kText, kDate, clock);
    ASSERT_EQ(all.size(), 4);  // no last-week section: nothing fell into it
    EXPECT_EQ(all[0].group, DateGroup::today);
    ASSERT_EQ(all[0].items.size(), 2);
    EXPECT_EQ(all[0].items[0].content, QStringLiteral("Today late"));
    EXPECT_EQ(all[1].group, DateGroup::yesterday);
    EXPECT_EQ(all[2].group, DateGroup::lastMonth);
    EXPECT_EQ(all[3].group, DateGroup::older);

    // Filtering comes before grouping: once its only item is dropped, the yesterday section
    // disappears instead of staying behind empty.
    const auto found = librarySections(newestFirst, QStringLiteral("today"), kText, kDate, clock);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].items.size(), 2);
    EXPECT_EQ(found[1].group, DateGroup::lastMonth);
    EXPECT_EQ(found[2].group, DateGroup::older);

    // No match and no items both give an empty list of sections, not sections without items.
    EXPECT_TRUE(librarySections(newestFirst, QStringLiteral("nothing like it"), kText, kDate, clock).isEmpty());
    EXPECT_TRUE(librarySections(QList<Item>{}, QString(), kText, kDate, clock).isEmpty());
}

// A dictation dated after now (a clock set back, or a date typed wrong) reads
// the same everywhere: the status page and the tray show it first, "Just now";
// the history lists it first too, under today, not among last week's.
TEST(LibrarySections, AnItemDatedInTheFutureLeadsUnderToday)
{
    const QDateTime now = berlin(2026, 1, 20, 15, 0);
    LibraryClock clock{[now] { return now; }, kBerlin};
    // Two days ahead, and the last day of year 9999, so that a limit computed just past today does
    // not pass by luck.
    for (const QDateTime& future : {berlin(2026, 1, 22, 9, 0), QDateTime(QDate(9999, 12, 31), QTime(12, 0), kBerlin)}) {
        SCOPED_TRACE(future.toString(Qt::ISODate).toStdString());
        const QList<Item> newestFirst = {
            {QStringLiteral("from the future"), future},
            {QStringLiteral("today"), berlin(2026, 1, 20, 14, 0)},
            {QStringLiteral("three days ago"), berlin(2026, 1, 17, 8, 0)},
        };
        EXPECT_EQ(quilo::relativeTimeText(future, now), quilo::uiText("relative_just_now"));
        const auto sections = librarySections(newestFirst, QString(), kText, kDate, clock);
        // The future item joins the section of the 14:00 item and does not open one of its own.
        // The third item, three days and seven hours back, makes up last week.
        ASSERT_EQ(sections.size(), 2);
        EXPECT_EQ(sections[0].group, DateGroup::today);
        ASSERT_EQ(sections[0].items.size(), 2);
        EXPECT_EQ(sections[0].items[0].content, QStringLiteral("from the future"));
        EXPECT_EQ(sections[1].group, DateGroup::lastWeek);
        EXPECT_EQ(sections[1].items.size(), 1);
    }
}
