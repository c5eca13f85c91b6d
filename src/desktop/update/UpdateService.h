#pragma once

#include "core/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace quilo {

namespace platform {
class HttpClient;
class Preferences;
class UrlOpener;
}  // namespace platform

// The update feed document: one JSON object with exactly these four keys.
struct VersionInfo {
    qint64 versionNumber = 0;  // the only field that is compared
    QString versionName;
    QStringList changelog;
    QString downloadURL;

    // None (with the reason) when a key is missing, null or of another type.
    static std::optional<VersionInfo> fromJson(const QJsonObject& object, QString* error = nullptr);
    QJsonObject toJson() const;
    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// What the last successful check found, kept for a day under "cachedUpdate".
struct CachedUpdate {
    std::optional<VersionInfo> data;  // absent when nothing newer was found
    QDateTime lastCheckTime;
    std::optional<qint64> dismissedVersion;

    // The stored form: UTF-8 JSON, dates as seconds since 2001-01-01 00:00 UTC.
    QByteArray encode() const;
    static std::optional<CachedUpdate> decode(const QByteArray& bytes);
    friend bool operator==(const CachedUpdate&, const CachedUpdate&) = default;
};

// Asks the maker's feed for a newer build, remembers the answer for a day and
// says whether the update modal should be on screen. Main thread only.
class UpdateService : public QObject {
    Q_OBJECT
public:
    struct FreshCheckResult {
        enum class Kind { updateAvailable, upToDate, error };
        Kind kind = Kind::error;
        VersionInfo version;  // updateAvailable
    };
    using Clock = std::function<QDateTime()>;

    static constexpr double kCheckIntervalSeconds = 86'400;
    static constexpr const char* kFeedUrlPreference = "quilo.update.feedURL";
    static constexpr std::chrono::milliseconds kFeedTimeout{15'000};
    static constexpr qint64 kMaxFeedBytes = 256 * 1024;

    // `builtInFeedUrl` is the build's feed address, used unless the preference
    // "quilo.update.feedURL" holds one.
    UpdateService(platform::Preferences& preferences, platform::HttpClient& http, platform::UrlOpener& opener,
                  qint64 currentBuildNumber, QString builtInFeedUrl, Clock clock = {}, QObject* parent = nullptr);

    static UpdateService& shared();

    const std::optional<VersionInfo>& availableUpdate() const { return m_availableUpdate; }
    bool shouldShowModal() const { return m_shouldShowModal; }
    void setShouldShowModal(bool show);
    qint64 currentBuildNumber() const { return m_currentBuildNumber; }
    // The running build's number, fixed when the program was built.
    static qint64 builtBuildNumber();

    // On every activation: a fresh cache answers at once, else one check starts
    // in the background (never a second one while a check is running).
    void checkIfNeeded();
    // Always asks the feed; joins a check that is already running. A check
    // this call started and `cancel` stops ends as failed, with the available
    // update and the cache record unchanged.
    QCoro::Task<FreshCheckResult> performFreshCheck(CancellationToken cancel = {});
    // Stops reminding of `versionNumber` (the version the user was shown;
    // `availableUpdate`'s when none is given) and closes the modal.
    void dismissAvailableUpdate(std::optional<qint64> versionNumber = std::nullopt);
    // Opens the update's download page when its address is safe to open.
    void openDownload();

    bool isChecking() const { return m_checking; }
    // Whether there is a feed to ask (the build's, or the preference's): without
    // one the program never asks anything about updates.
    bool hasFeed() const { return !feedUrl().isEmpty(); }
    // How long the feed may stay silent before the check fails.
    void setFeedTimeout(std::chrono::milliseconds timeout) { m_feedTimeout = timeout; }

    // An address the download button may open: absolute https with a host.
    static std::optional<QUrl> validatedDownloadUrl(const QString& text);
    // A feed address we fetch: https, or plain http to this machine only.
    static bool isAllowedFeedUrl(const QUrl& url);

    std::optional<CachedUpdate> loadCache() const;
    void saveCache(const CachedUpdate& record);

Q_SIGNALS:
    void availableUpdateChanged();
    void shouldShowModalChanged();
    void checkFinished();

private:
    QCoro::Task<FreshCheckResult> runCheck(CancellationToken cancel);
    void setAvailableUpdate(std::optional<VersionInfo> update);
    QUrl feedUrl() const;
    bool isFresh(const CachedUpdate& record) const;
    void assignModalFor(const VersionInfo& version);

    platform::Preferences& m_preferences;
    platform::HttpClient& m_http;
    platform::UrlOpener& m_opener;
    qint64 m_currentBuildNumber;
    QString m_builtInFeedUrl;
    Clock m_clock;
    std::optional<VersionInfo> m_availableUpdate;
    bool m_shouldShowModal = false;
    bool m_checking = false;
    std::chrono::milliseconds m_feedTimeout = kFeedTimeout;
    FreshCheckResult m_lastResult;
};

}  // namespace quilo
