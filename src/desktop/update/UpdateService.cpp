/*
 * Fetches a JSON feed, compares its version number with the running build's and tells the UI
 * through change signals whether an update is on offer and whether to show its modal. The outcome
 * of each successful check is kept as one JSON record in the preferences. The constructor and
 * checkIfNeeded answer from that record where they can; otherwise performFreshCheck runs runCheck,
 * which rewrites it. The dismissed version lives in the same record, so whoever saves must carry
 * it over. Checks are coroutines that outlast their caller's turn of the event loop, hence the
 * QPointer guards after each wait.
 */
#include "desktop/update/UpdateService.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/model/PreferenceKeys.h"
#include "platform/http/HttpClient.h"
#include "platform/prefs/Preferences.h"
#include "platform/workspace/UrlOpener.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#ifndef QUILO_BUILD_NUMBER
#error "QUILO_BUILD_NUMBER must be defined by the build"
#endif
#ifndef QUILO_UPDATE_FEED_URL
#define QUILO_UPDATE_FEED_URL ""
#endif

namespace quilo {

namespace {

// The reference date of the stored record's times.
const QDateTime& referenceDate()
{
    // Fixed in UTC: encode and decode both measure from here, so changing it would shift the check
    // time of records already stored.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Refuses rather than rounds: 42 and 42.0 give 42, while 42.5 and the string "42" give nothing.
// The range test also keeps the cast to qint64 defined.
std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Integers beyond 2^53 are not exact in JSON numbers; the feed's are small.
    if (d != std::floor(d) || std::abs(d) > 9007199254740992.0) return std::nullopt;
    return static_cast<qint64>(d);
}

}  // namespace

// Stops at the first bad key and names it in error, which is left alone on success and may be
// null. The feed and the stored record both come through here, so a stricter rule also turns away
// records saved earlier.
std::optional<VersionInfo> VersionInfo::fromJson(const QJsonObject& object, QString* error)
{
    auto fail = [&](const char* key, const char* what) -> std::optional<VersionInfo> {
        if (error) *error = QStringLiteral("key \"%1\" %2").arg(QLatin1String(key), QLatin1String(what));
        return std::nullopt;
    };
    VersionInfo info;
    const QJsonValue number = object.value(QLatin1String("versionNumber"));
    // A null number counts as missing; for the other keys a null is reported as the wrong type.
    // Both refuse the document.
    if (number.isUndefined() || number.isNull()) return fail("versionNumber", "is missing");
    const auto exact = exactInteger(number);
    if (!exact) return fail("versionNumber", "is not an integer");
    info.versionNumber = *exact;

    const QJsonValue name = object.value(QLatin1String("versionName"));
    if (!name.isString()) return fail("versionName", name.isUndefined() ? "is missing" : "is not a string");
    info.versionName = name.toString();

    const QJsonValue changelog = object.value(QLatin1String("changelog"));
    if (!changelog.isArray()) return fail("changelog", changelog.isUndefined() ? "is missing" : "is not an array");
    for (const QJsonValue& line : changelog.toArray()) {
        if (!line.isString()) return fail("changelog", "holds something that is not a string");
        info.changelog.append(line.toString());
    }

    const QJsonValue url = object.value(QLatin1String("downloadURL"));
    if (!url.isString()) return fail("downloadURL", url.isUndefined() ? "is missing" : "is not a string");
    info.downloadURL = url.toString();
    return info;
}

// A syntax error is reported in the parser's words, a wrong shape in our own; only a top-level
// object reaches fromJson.
std::optional<VersionInfo> VersionInfo::fromFeed(const QByteArray& body, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error) *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("the document is not a JSON object");
        return std::nullopt;
    }
    return fromJson(doc.object(), error);
}

QJsonObject VersionInfo::toJson() const
{
    // JSON numbers are doubles: a version number that came through exactInteger survives the round
    // trip unchanged. The keys must stay those that fromJson reads.
    return QJsonObject{{QStringLiteral("versionNumber"), double(versionNumber)},
                       {QStringLiteral("versionName"), versionName},
                       {QStringLiteral("changelog"), QJsonArray::fromStringList(changelog)},
                       {QStringLiteral("downloadURL"), downloadURL}};
}

// Absent optionals are left out instead of written as null. The time is stored in seconds with the
// milliseconds as fraction: 1500 ms after the reference date becomes 1.5.
QByteArray CachedUpdate::encode() const
{
    QJsonObject object;
    if (data) object.insert(QStringLiteral("data"), data->toJson());
    object.insert(QStringLiteral("lastCheckTime"), referenceDate().msecsTo(lastCheckTime) / 1000.0);
    if (dismissedVersion) object.insert(QStringLiteral("dismissedVersion"), double(*dismissedVersion));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// All or nothing: one malformed part discards the whole record, and callers then act as if none
// were stored. Only lastCheckTime is required; data and dismissedVersion may be missing or null.
std::optional<CachedUpdate> CachedUpdate::decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();

    CachedUpdate record;
    const QJsonValue time = object.value(QLatin1String("lastCheckTime"));
    if (!time.isDouble()) return std::nullopt;
    // Rounded, not truncated: 1.005 * 1000 comes out just below 1005 in floating point, and a
    // plain cast would lose a millisecond.
    record.lastCheckTime = referenceDate().addMSecs(qint64(std::llround(time.toDouble() * 1000.0)));

    const QJsonValue data = object.value(QLatin1String("data"));
    if (!data.isUndefined() && !data.isNull()) {
        if (!data.isObject()) return std::nullopt;
        auto info = VersionInfo::fromJson(data.toObject());
        if (!info) return std::nullopt;
        record.data = std::move(*info);
    }
    const QJsonValue dismissed = object.value(QLatin1String("dismissedVersion"));
    if (!dismissed.isUndefined() && !dismissed.isNull()) {
        const auto number = exactInteger(dismissed);
        if (!number) return std::nullopt;
        record.dismissedVersion = *number;
    }
    return record;
}

UpdateService::UpdateService(platform::Preferences& preferences, platform::HttpClient& http,
                             platform::UrlOpener& opener, qint64 currentBuildNumber, QString builtInFeedUrl,
                             Clock clock, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_http(http), m_opener(opener),
      m_currentBuildNumber(currentBuildNumber), m_builtInFeedUrl(std::move(builtInFeedUrl)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    // A newer version known from an earlier run shows at once, whatever the
    // record's age; the modal waits for the first activation.
    if (const auto record = loadCache(); record && record->data && m_currentBuildNumber < record->data->versionNumber)
        m_availableUpdate = record->data;
}

UpdateService& UpdateService::shared()
{
    // Made on first use and never deleted, so its destructor does not run during static teardown
    // at exit.
    static UpdateService* instance =
        new UpdateService(platform::Preferences::shared(), platform::HttpClient::shared(),
                          platform::UrlOpener::shared(), builtBuildNumber(), QStringLiteral(QUILO_UPDATE_FEED_URL));
    return *instance;
}

qint64 UpdateService::builtBuildNumber() { return qint64(QUILO_BUILD_NUMBER); }

void UpdateService::setShouldShowModal(bool show)
{
    // Signals only on a real change, and after the member is set, so a slot reads the new value.
    if (m_shouldShowModal == show) return;
    m_shouldShowModal = show;
    Q_EMIT shouldShowModalChanged();
}

void UpdateService::setAvailableUpdate(std::optional<VersionInfo> update)
{
    if (m_availableUpdate == update) return;
    m_availableUpdate = std::move(update);
    Q_EMIT availableUpdateChanged();
}

std::optional<CachedUpdate> UpdateService::loadCache() const
{
    const auto bytes = m_preferences.dataValue(QString::fromLatin1(PreferenceKeys::cachedUpdate));
    if (!bytes) return std::nullopt;
    return CachedUpdate::decode(*bytes);
}

// Replaces the whole record. Start from loadCache or copy the fields that must outlive the write.
void UpdateService::saveCache(const CachedUpdate& record)
{
    m_preferences.setValue(QString::fromLatin1(PreferenceKeys::cachedUpdate), record.encode());
}

bool UpdateService::isFresh(const CachedUpdate& record) const
{
    const qint64 ageMs = record.lastCheckTime.msecsTo(m_clock());
    // A check time in the future is a clock error: treat it as stale, so that a
    // wrong clock can never stop the checks for good.
    return ageMs >= 0 && ageMs < qint64(kCheckIntervalSeconds * 1000);
}

// Compares for equality, not order: with 42 dismissed, 42 stays quiet while 43 shows the modal
// again. Without a stored record the modal shows.
void UpdateService::assignModalFor(const VersionInfo& version)
{
    const auto record = loadCache();
    setShouldShowModal(!record || !record->dismissedVersion || *record->dismissedVersion != version.versionNumber);
}

// A fresh record settles the matter without the network. Otherwise a check starts in the
// background and this returns at once; the modal is decided when the check ends.
void UpdateService::checkIfNeeded()
{
    if (const auto record = loadCache(); record && isFresh(*record)) {
        if (record->data && m_currentBuildNumber < record->data->versionNumber) {
            setAvailableUpdate(record->data);
            setShouldShowModal(!record->dismissedVersion || *record->dismissedVersion != record->data->versionNumber);
        }
        return;
    }
    if (feedUrl().isEmpty()) {
        log(LogCategory::app).debug("Update check skipped: no feed address is configured");
        return;
    }
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // whereas captures would die with the temporary lambda at the first suspension.
    [](QPointer<UpdateService> self) -> QCoro::Task<> {
        const FreshCheckResult result = co_await self->performFreshCheck();
        if (!self || result.kind != FreshCheckResult::Kind::updateAvailable) co_return;
        self->assignModalFor(result.version);
    }(this);
}

// One request at a time: a call made while a check runs waits for it and takes its result,
// cancellation included. Its own token plays no part then. The modal is left to the caller.
QCoro::Task<UpdateService::FreshCheckResult> UpdateService::performFreshCheck(CancellationToken cancel)
{
    if (m_checking) {
        QPointer<UpdateService> self(this);
        co_await nextEmission(this, &UpdateService::checkFinished);
        co_return self ? self->m_lastResult : FreshCheckResult{};
    }
    m_checking = true;
    QPointer<UpdateService> self(this);
    const FreshCheckResult result = co_await runCheck(cancel);
    if (!self) co_return result;
    // The result is stored and the flag cleared before the signal: waiters read m_lastResult when
    // they resume, and a slot that starts another check must not find this one still running.
    m_lastResult = result;
    m_checking = false;
    Q_EMIT checkFinished();
    co_return result;
}

QUrl UpdateService::feedUrl() const
{
    // The preference wins over the built-in address as soon as it exists, even when blank:
    // value_or steps in only for an absent value.
    const QString text =
        m_preferences.stringValue(QString::fromLatin1(kFeedUrlPreference)).value_or(m_builtInFeedUrl).trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

bool UpdateService::isAllowedFeedUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // Parses literal addresses only and looks no name up, so a host name other than localhost
    // gives a null address and is refused over http.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// Stricter than the feed rule: https only, with no exception for this machine. Strict parsing
// rejects malformed text instead of repairing it.
std::optional<QUrl> UpdateService::validatedDownloadUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Every failure returns a default result before anything is stored: the offered update and the
// last check time stay as they were, so a stale record stays stale and the next checkIfNeeded
// tries again.
QCoro::Task<UpdateService::FreshCheckResult> UpdateService::runCheck(CancellationToken cancel)
{
    using Kind = FreshCheckResult::Kind;
    const QUrl url = feedUrl();
    if (url.isEmpty() || !url.isValid()) {
        log(LogCategory::app).error("Update check failed: no valid feed address is configured");
        co_return FreshCheckResult{};
    }
    if (!isAllowedFeedUrl(url)) {
        log(LogCategory::app)
            .error("Update check failed: the feed address must use https (plain http only on this machine): {}",
                   pub(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        co_return FreshCheckResult{};
    }

    platform::HttpRequest request;
    request.url = url;
    request.timeout = m_feedTimeout;
    request.maxResponseBytes = kMaxFeedBytes;
    QPointer<UpdateService> self(this);
    const auto response = co_await m_http.send(request, cancel);
    if (!self) co_return FreshCheckResult{};
    // Tested before the response, so that a cancelled request is logged as stopped and not as a
    // failure.
    if (cancel.isCancelled()) {
        log(LogCategory::app).info("Update check stopped: the update window was closed");
        co_return FreshCheckResult{};
    }
    if (!response) {
        log(LogCategory::app).error("Update check failed: {}", pub(response.error().message));
        co_return FreshCheckResult{};
    }
    // The address that finally answered must pass the same rule as the configured one, or a
    // redirect could lead from https to plain http.
    if (!isAllowedFeedUrl(response->url)) {
        log(LogCategory::app).error("Update check failed: the feed was redirected to an address that is not allowed");
        co_return FreshCheckResult{};
    }
    if (response->status != 200) {
        log(LogCategory::app)
            .error("Update check failed: the feed answered with HTTP status {}", pub(response->status));
        co_return FreshCheckResult{};
    }
    QString reason;
    const std::optional<VersionInfo> info = VersionInfo::fromFeed(response->body, &reason);
    if (!info) {
        log(LogCategory::app).error("Update check failed: the feed is not a valid document ({})", pub(reason));
        co_return FreshCheckResult{};
    }

    // Read after the wait, so a dismissal made while the request was under way is kept.
    const auto previous = loadCache();
    const bool newer = m_currentBuildNumber < info->versionNumber;
    // With build 120, a feed at 121 is offered; one at 120 or 119 withdraws any earlier offer and
    // is stored without data.
    setAvailableUpdate(newer ? std::optional<VersionInfo>(*info) : std::nullopt);
    CachedUpdate record;
    if (newer) record.data = *info;
    record.lastCheckTime = m_clock();
    record.dismissedVersion = previous ? previous->dismissedVersion : std::nullopt;
    saveCache(record);
    log(LogCategory::app)
        .info("Update check: remote v{}, current v{}", pub(info->versionNumber), pub(m_currentBuildNumber));
    co_return newer ? FreshCheckResult{Kind::updateAvailable, *info} : FreshCheckResult{Kind::upToDate, {}};
}

// Hides the modal but keeps the update on offer. An explicit number takes precedence over the
// offered one. The check time is untouched, so dismissing does not put off the next check; without
// a record nothing is remembered.
void UpdateService::dismissAvailableUpdate(std::optional<qint64> versionNumber)
{
    if (!m_availableUpdate && !versionNumber) return;
    setShouldShowModal(false);
    auto record = loadCache();
    if (!record) return;
    record->dismissedVersion = versionNumber.value_or(m_availableUpdate ? m_availableUpdate->versionNumber : 0);
    saveCache(*record);
}

void UpdateService::openDownload()
{
    if (!m_availableUpdate) return;
    // Checked here because fromJson accepts any string as the address.
    const auto url = validatedDownloadUrl(m_availableUpdate->downloadURL);
    if (!url) {
        log(LogCategory::app).error("openDownload: ignored a download address that is not an https URL");
        return;
    }
    m_opener.open(*url);
}

}  // namespace quilo
