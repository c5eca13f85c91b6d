/*
 * Runs the update service against a scripted local HTTP server, in-memory preferences and a
 * hand-set clock, so no test depends on real time or a real feed. A check fetches the version
 * document and compares its number with the running build. It then writes the outcome to one
 * preference record, which later checks consult for age and dismissal. Tests queue a reply before
 * starting a check and wait for that check to end before reading results, the record or the
 * request count.
 */
#include "core/Log.h"
#include "desktop/model/PreferenceKeys.h"
#include "desktop/update/UpdateService.h"
#include "platform/http/QtHttpClient.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/workspace/UrlOpener.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::LocalHttpServer;
using quilo::test::ScriptedReply;
using Kind = UpdateService::FreshCheckResult::Kind;

namespace {

// Feeds are judged against this number: 42, 50 and 51 count as newer, while 41 itself means up to
// date.
constexpr qint64 kRunningBuild = 41;

// Serializes through VersionInfo, so the body carries the field names the type itself writes.
// feed(42) yields number 42 and name "v42" with a one-line changelog and an https download
// address.
QByteArray feed(qint64 number, const QStringList& changelog = {QStringLiteral("Faster")},
                const QString& download = QStringLiteral("https://quilo.example/download"))
{
    return QJsonDocument(VersionInfo{number, QStringLiteral("v%1").arg(number), changelog, download}.toJson())
        .toJson(QJsonDocument::Compact);
}

// The service is declared last and so destroyed first, while the server, preferences, client,
// opener and clock it was built with still exist.
struct UpdateFixture : ::testing::Test {
    LocalHttpServer server;
    platform::FakePreferences prefs;
    platform::QtHttpClient http;
    platform::FakeUrlOpener opener;
    // The service reads this through a lambda, so assigning a new value moves its clock without
    // rebuilding it.
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
    std::unique_ptr<UpdateService> service;

    void SetUp() override { make(); }
    // Replacing the service acts as a relaunch: preferences survive, but anything set on the old
    // object, such as its feed timeout, is gone. An empty address selects the local server.
    void make(const QString& feedUrl = {})
    {
        service = std::make_unique<UpdateService>(
            prefs, http, opener, kRunningBuild,
            feedUrl.isEmpty() ? server.url(QStringLiteral("/version.json")) : feedUrl, [this] { return now; });
    }
    // Writes straight to the preferences, bypassing the service, to set up a past that no check in
    // the test produced.
    void storeRecord(const CachedUpdate& record)
    {
        prefs.setValue(QString::fromLatin1(PreferenceKeys::cachedUpdate), record.encode());
    }
    std::optional<CachedUpdate> record() const { return service->loadCache(); }
    UpdateService::FreshCheckResult check() { return test::runTask(service->performFreshCheck()); }
    // checkIfNeeded() hands back no task to wait on, so this polls the checking flag. It returns
    // at once if no fetch was started.
    void settle()
    {
        test::waitUntil([&] { return !service->isChecking(); });
    }
};

}  // namespace

TEST_F(UpdateFixture, FreshCheckFindsNewerOrUpToDateAndRemembersIt)
{
    LogCapture logs;
    server.enqueue(ScriptedReply::json(200, feed(42)));
    auto result = check();
    ASSERT_EQ(result.kind, Kind::updateAvailable);
    EXPECT_EQ(result.version.versionNumber, 42);
    ASSERT_TRUE(service->availableUpdate());
    ASSERT_TRUE(record() && record()->data);
    EXPECT_EQ(record()->data->versionNumber, 42);
    EXPECT_EQ(record()->lastCheckTime, now);
    EXPECT_TRUE(logs.contains(QStringLiteral("Update check: remote v42, current v41")));

    // The same number as the running build is up to date and clears what was known.
    QSignalSpy cleared(service.get(), &UpdateService::availableUpdateChanged);
    server.enqueue(ScriptedReply::json(200, feed(kRunningBuild)));
    result = check();
    EXPECT_EQ(result.kind, Kind::upToDate);
    EXPECT_FALSE(service->availableUpdate());
    EXPECT_EQ(cleared.count(), 1);
    ASSERT_TRUE(record());
    EXPECT_FALSE(record()->data);
    // The stored form leaves an absent optional out and counts seconds from 2001.
    const QJsonObject stored =
        QJsonDocument::fromJson(*prefs.dataValue(QString::fromLatin1(PreferenceKeys::cachedUpdate))).object();
    EXPECT_FALSE(stored.contains(QStringLiteral("data")));
    EXPECT_FALSE(stored.contains(QStringLiteral("dismissedVersion")));
    // With the fixture's clock this is 9478 days and 9 hours, or 818,931,600 seconds.
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("lastCheckTime")).toDouble(),
                     QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(now));
}

TEST_F(UpdateFixture, ARecordIsFreshForLessThanADayAndNeverFromTheFuture)
{
    struct Case {
        const char* name;
        qint64 ageSeconds;  // negative: in the future
        bool fetches;
    };
    const Case cases[] = {
        {"one second short of a day", 86'399, false},
        {"exactly a day", 86'400, true},
        {"a week", 7 * 86'400, true},
        {"an hour in the future", -3'600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Negating the age puts the record in the past; an age of -3600 therefore lands one hour
        // after now.
        storeRecord({VersionInfo{50, QStringLiteral("v50"), {}, QStringLiteral("https://q.example/d")},
                     now.addSecs(-c.ageSeconds), std::nullopt});
        // Queued even for the row that must not fetch, so an unwanted request would be answered
        // and counted. Every row uses the same body, so a leftover reply cannot change a later
        // one.
        server.enqueue(ScriptedReply::json(200, feed(50)));
        make();
        service->checkIfNeeded();
        settle();
        EXPECT_EQ(server.requests().size(), c.fetches ? 1 : 0);
        // Expected with or without a fetch: version 50 is newer than 41 and was not dismissed, and
        // the cached record is enough to show it.
        EXPECT_TRUE(service->shouldShowModal());
        service->setShouldShowModal(false);
    }
}

TEST_F(UpdateFixture, ADismissedVersionStaysQuietUntilANewerOneArrives)
{
    // Known at launch from the cache, whatever its age or dismissal: no modal yet.
    storeRecord(
        {VersionInfo{50, QStringLiteral("v50"), {}, QStringLiteral("https://q.example/d")}, now.addDays(-7), 50});
    make();
    ASSERT_TRUE(service->availableUpdate());
    EXPECT_FALSE(service->shouldShowModal());

    // Now only ten seconds old, the record stops checkIfNeeded() from fetching, so the dismissal
    // alone decides that the modal closes.
    storeRecord(
        {VersionInfo{50, QStringLiteral("v50"), {}, QStringLiteral("https://q.example/d")}, now.addSecs(-10), 50});
    service->setShouldShowModal(true);  // opened from the sidebar
    service->checkIfNeeded();
    EXPECT_FALSE(service->shouldShowModal());
    EXPECT_TRUE(server.requests().isEmpty());

    // Two days make the record stale, and the feed's 51 differs from the dismissed 50, so the
    // modal may open again.
    now = now.addDays(2);
    server.enqueue(ScriptedReply::json(200, feed(51)));
    service->checkIfNeeded();
    settle();
    EXPECT_TRUE(service->shouldShowModal());
    // The check rewrites the record but must carry the earlier dismissal over.
    EXPECT_EQ(record()->dismissedVersion, 50);
}

TEST_F(UpdateFixture, LaterSkipsTheVersionTheModalShowedNotALaterOne)
{
    server.enqueue(ScriptedReply::json(200, feed(50)));
    const auto shown = check();
    ASSERT_EQ(shown.kind, Kind::updateAvailable);
    // Meanwhile another check brought a newer version.
    server.enqueue(ScriptedReply::json(200, feed(51)));
    check();
    ASSERT_EQ(service->availableUpdate()->versionNumber, 51);
    service->setShouldShowModal(true);
    // Passes 50, the number the user saw, although 51 is now available. Recording 51 would silence
    // a version that was never shown.
    service->dismissAvailableUpdate(shown.version.versionNumber);
    EXPECT_FALSE(service->shouldShowModal());
    EXPECT_EQ(record()->dismissedVersion, 50);

    // Without a stored record nothing is recorded.
    prefs.remove(QString::fromLatin1(PreferenceKeys::cachedUpdate));
    service->setShouldShowModal(true);
    service->dismissAvailableUpdate();
    EXPECT_FALSE(service->shouldShowModal());
    EXPECT_FALSE(record());
}

TEST_F(UpdateFixture, OnlyOneCheckIsInFlight)
{
    server.enqueue(ScriptedReply::json(200, feed(50)));
    // A spare reply, so that a wrongly started second request would complete and show up in the
    // count.
    server.enqueue(ScriptedReply::json(200, feed(50)));
    service->checkIfNeeded();
    service->checkIfNeeded();
    const auto joined = check();  // the modal's check joins the running one
    settle();
    EXPECT_EQ(joined.kind, Kind::updateAvailable);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(UpdateFixture, BadFeedsAreRefusedWithALogLineAndChangeNothing)
{
    // Holds no version, so availableUpdate() must stay empty in every row. Its time is three days
    // back, so a failed check that refreshed the time would show in the comparison.
    storeRecord({std::nullopt, now.addDays(-3), std::nullopt});
    const auto before = record();
    struct Case {
        const char* name;
        QString feedUrl;  // empty: the local server
        std::optional<ScriptedReply> reply;
        const char* logged;
    };
    ScriptedReply stalled = ScriptedReply::json(200, feed(50));
    stalled.stallAfter = 0;
    const Case cases[] = {
        {"plain http to another host", QStringLiteral("http://updates.quilo.example/version.json"), std::nullopt,
         "must use https"},
        {"a file address", QStringLiteral("file:///etc/passwd"), std::nullopt, "must use https"},
        {"an error status with a valid body", {}, ScriptedReply::json(500, feed(50)), "HTTP status 500"},
        {"a body of ten megabytes",
         {},
         ScriptedReply::json(200, QByteArray(10 * 1024 * 1024, ' ')),
         "Update check failed"},
        {"a document without changelog",
         {},
         ScriptedReply::json(200, R"({"versionNumber":50,"versionName":"v","downloadURL":"https://a/b"})"),
         "\"changelog\" is missing"},
        {"not JSON", {}, ScriptedReply::json(200, "<html>oops</html>"), "not a valid document"},
        {"a server that never answers", {}, stalled, "Update check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.feedUrl);
        // Must follow make(), which builds a new service, and keeps the stalled row short.
        service->setFeedTimeout(std::chrono::milliseconds(500));
        // Rows that must be refused before any request queue nothing, as their reply would be left
        // for the next row.
        if (c.reply) server.enqueue(*c.reply);
        // Created anew per row, so a message logged by an earlier row cannot satisfy this one.
        LogCapture logs;
        EXPECT_EQ(check().kind, Kind::error);
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.logged)))
            << logs.messages(LogCategory::app).join('\n').toStdString();
        EXPECT_EQ(record(), before);
        EXPECT_FALSE(service->availableUpdate());
        server.closeStalled();
    }
    // An empty changelog is a valid document.
    make();
    // Differs from the refused row above, where the changelog key is absent altogether.
    server.enqueue(ScriptedReply::json(200, feed(50, {})));
    EXPECT_EQ(check().kind, Kind::updateAvailable);
}

TEST_F(UpdateFixture, DownloadOpensOnlyHttpsAddresses)
{
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://quilo.example/download?v=50", true},
        {"http://quilo.example/download", false},
        {"file:///home/user/.bashrc", false},
        {"javascript:alert(1)", false},
        {"/download", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UpdateService::validatedDownloadUrl(QString::fromUtf8(c.url)).has_value(), c.opens);
        opener.opened.clear();
        server.enqueue(ScriptedReply::json(200, feed(50, {}, QString::fromUtf8(c.url))));
        // A bad download address does not fail the check; the version is still reported, and the
        // address is refused only when it is to be opened.
        ASSERT_EQ(check().kind, Kind::updateAvailable);
        service->openDownload();
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0);
    }
}

TEST(CachedUpdate, DecodesOnlyWellFormedRecords)
{
    EXPECT_FALSE(CachedUpdate::decode("not json"));
    EXPECT_FALSE(CachedUpdate::decode(R"({"data":null})"));  // lastCheckTime is required
    // Explicit nulls decode like absent fields, and zero seconds is the start of 2001 in UTC.
    const auto minimal = CachedUpdate::decode(R"({"lastCheckTime":0,"data":null,"dismissedVersion":null})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->lastCheckTime, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(minimal->data);
    // The 250 milliseconds must survive the round trip, so the stored seconds need a fraction. The
    // markup in the changelog must come back unchanged too.
    const CachedUpdate full{
        VersionInfo{7, QStringLiteral("1.7"), {QStringLiteral("<b>x</b>")}, QStringLiteral("https://a/b")},
        QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 250), Qt::UTC), 6};
    EXPECT_EQ(CachedUpdate::decode(full.encode()), full);
}
