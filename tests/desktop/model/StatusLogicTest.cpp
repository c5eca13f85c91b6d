/*
 * These tests pin down three pieces of desktop logic: which languages a search or the recent list
 * offers, how a past time is worded, and how permission checks report their results. The first two
 * are pure functions, tested through tables of inputs and expected output with a fixed clock where
 * time matters. The permission tests replace the platform probes with atomic flags that the test
 * flips, then wait for the checker to answer asynchronously.
 */
#include "desktop/model/LanguageFilter.h"
#include "desktop/model/PermissionChecker.h"
#include "desktop/model/RelativeTime.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
QStringList codes(const QList<SupportedLanguage>& languages)
{
    QStringList out;
    for (const auto& l : languages) out << l.code;
    return out;
}
// The order is deliberately not alphabetical, so an expected result such as fr, af shows that
// filtering keeps the order of the list.
const QList<SupportedLanguage> kSome = {
    {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("Français")},
    {QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("Deutsch")},
    {QStringLiteral("el"), QStringLiteral("Greek"), QStringLiteral("Ελληνικά")},
    {QStringLiteral("af"), QStringLiteral("Afrikaans"), QStringLiteral("Afrikaans")},
    {QStringLiteral("ht"), QStringLiteral("Haitian Creole"), QStringLiteral("Kreyòl ayisyen")},
};
}  // namespace

TEST(LanguageFilter, MatchesNameNativeNameOrCodeIgnoringCaseInListOrder)
{
    struct Case {
        QString query;
        QStringList expected;
    };
    // An empty query returns the whole list. "deu" matches only through the native name Deutsch,
    // and a single space matches only Haitian Creole, the one entry with a space in its names.
    const Case cases[] = {
        {QString(), {"fr", "de", "el", "af", "ht"}},
        {QStringLiteral("FR"), {"fr", "af"}},  // code "fr", Afrikaans contains "fr"
        {QStringLiteral("ΕΛΛ"), {"el"}},       // native name, upper-case Greek
        {QStringLiteral("deu"), {"de"}},
        {QStringLiteral(" "), {"ht"}},  // not trimmed: a space is a query
        {QStringLiteral("zz"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(codes(filterLanguages(kSome, c.query)), c.expected);
    }
    // The whole built-in table: French is found by its code in any case.
    EXPECT_TRUE(codes(filterLanguages(SupportedLanguage::all(), QStringLiteral("Fr"))).contains(QStringLiteral("fr")));
}

TEST(LanguageFilter, RecentEntriesDropTheCurrentAndUnofferedCodes)
{
    struct Case {
        QStringList recent;
        QString current;
        QStringList expected;
    };
    // The second row shows that the result follows the order of the recent codes, not that of
    // kSome: de, el, fr, although fr comes first in the table. "xx" and "ja" are dropped because
    // kSome does not offer them.
    const Case cases[] = {
        {{"fr", "de"}, "de", {"fr"}},
        {{"de", "xx", "el", "fr"}, "en", {"de", "el", "fr"}},
        {{"de"}, "de", {}},
        {{"ja"}, "de", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recent.join(u',').toStdString());
        EXPECT_EQ(codes(recentLanguageEntries(c.recent, c.current, kSome)), c.expected);
    }
}

TEST(RelativeTime, ShortEnglishWordsRoundedDown)
{
    const QDateTime now(QDate(2026, 4, 2), QTime(12, 0), QTimeZone::utc());
    struct Case {
        QDateTime date;
        const char* expected;
    };
    // Each unit is tested at its edges. 5 * 60 + 59 = 359 seconds is still 5 min, 29 days is 4 wk,
    // and three years less one day is 2 yr. A date 30 seconds in the future reads "Just now"
    // instead of giving a negative age.
    const Case cases[] = {
        {now.addSecs(-59), "Just now"},   {now.addSecs(30), "Just now"},
        {now.addSecs(-60), "1 min ago"},  {now.addSecs(-5 * 60 - 59), "5 min ago"},
        {now.addSecs(-3600), "1 hr ago"}, {now.addSecs(-23 * 3600 - 3599), "23 hr ago"},
        {now.addDays(-1), "1 day ago"},   {now.addDays(-6), "6 days ago"},
        {now.addDays(-7), "1 wk ago"},    {now.addDays(-29), "4 wk ago"},
        {now.addMonths(-1), "1 mo ago"},  {now.addMonths(-11), "11 mo ago"},
        {now.addYears(-1), "1 yr ago"},   {now.addYears(-3).addDays(1), "2 yr ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(relativeTimeText(c.date, now), QString::fromUtf8(c.expected));
    }
}

namespace {
// The probes capture the flags by reference, so the flags must outlive any probe still running.
// They are atomic because a probe may read them on another thread while the test changes them.
// Passing no counter leaves microphone calls uncounted.
PermissionChecker::Probes fixedProbes(std::atomic<bool>& mic, std::atomic<bool>& ax, std::atomic<int>* calls = nullptr)
{
    return {
        [&mic, calls] {
            if (calls) ++*calls;
            return platform::MicrophoneCheck{mic ? platform::MicrophoneCheck::Problem::none
                                                 : platform::MicrophoneCheck::Problem::noUsableSource};
        },
        [&ax] {
            return ax ? platform::AccessibilityStatus{true, {}, platform::AccessibilityStatus::Problem::none}
                      : platform::AccessibilityStatus{false, QStringLiteral("wayland"),
                                                      platform::AccessibilityStatus::Problem::wayland};
        },
    };
}
}  // namespace

TEST(PermissionChecker, ReportsOffTheMainThreadAndFollowsFixes)
{
    std::atomic<bool> mic = false, ax = false;
    PermissionChecker checker(fixedProbes(mic, ax));
    QSignalSpy changed(&checker, &PermissionChecker::changed);
    // Before the first check the microphone counts as not granted, so hasChecked() is what tells
    // "not known yet" from "refused".
    EXPECT_FALSE(checker.hasChecked());
    EXPECT_FALSE(checker.microphoneGranted());
    checker.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return checker.hasChecked(); }));
    EXPECT_FALSE(checker.microphoneGranted());
    EXPECT_EQ(checker.accessibility().problem, platform::AccessibilityStatus::Problem::wayland);
    EXPECT_EQ(changed.size(), 1);

    // A check that finds the same answers changes nothing; a fix is reported.
    checker.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !checker.isChecking(); }));
    EXPECT_EQ(changed.size(), 1);
    // Both flags change before the re-check is requested, so one check sees both fixes and the
    // signal count rises by one, from 1 to 2.
    mic = true;
    ax = true;
    checker.recheckSoon();
    ASSERT_TRUE(test::waitUntil([&] { return checker.microphoneGranted() && checker.accessibilityGranted(); }));
    EXPECT_EQ(changed.size(), 2);
}

// A checker that goes away mid-check (its page closed) gets no late answer,
// and its pending one-second re-check never runs.
TEST(PermissionChecker, AnswersAfterTheOwnerIsGoneAreDropped)
{
    std::atomic<bool> mic = true, ax = true;
    std::atomic<int> calls = 0;
    auto checker = std::make_unique<PermissionChecker>(fixedProbes(mic, ax, &calls));
    checker->recheckSoon();
    checker.reset();
    // The wait outlasts the re-check delay by 300 ms, so a deferred check that survived its owner
    // would have run by the time the counter is read.
    QTest::qWait(int(std::chrono::milliseconds(PermissionChecker::kRecheckDelay).count()) + 300);
    // One call is allowed because a first probe may already have started before the checker was
    // destroyed; a second could only come from the deferred re-check.
    EXPECT_LE(calls.load(), 1) << "the deferred re-check ran after its owner was gone";
}
