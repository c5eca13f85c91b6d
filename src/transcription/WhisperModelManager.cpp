#include "transcription/WhisperModelManager.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SystemProfile.h"
#include "platform/http/HttpClient.h"
#include "platform/prefs/Preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace quilo {

namespace fs = std::filesystem;

namespace {

// The hub client's bookkeeping lives in a hidden folder of the repository folder.
const QString kDownloadMetadataFolder = QStringLiteral(".cache/huggingface/download");

std::mutex gChecksumMutex;
std::function<QString(const WhisperVariant&)> gChecksumProvider;

QString expectedSHA1(const WhisperVariant& variant)
{
    std::lock_guard lock(gChecksumMutex);
    return gChecksumProvider ? gChecksumProvider(variant) : variant.sha1;
}

fs::path nativePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// A regular file (never a link) of at least one byte.
bool isPresentArtifact(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size >= 1;
}

bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes a folder and its contents without following links; ignores failure.
void removeTree(const QString& path)
{
    std::error_code ec;
    fs::remove_all(nativePath(path), ec);
}

// Active downloads, by variant name (main thread).
QSet<QString>& activeDownloads()
{
    static QSet<QString> names;
    return names;
}

bool isLoopbackURL(const QUrl& url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

using DownloadError = WhisperModelDownloadError;
DownloadError makeError(DownloadError::Kind kind, QString message, int status = 0, QString missing = {})
{
    return DownloadError{kind, std::move(missing), status, std::move(message)};
}

}  // namespace

QString WhisperModelDownloadError::debugDescription() const
{
    switch (kind) {
    case Kind::incompleteModel: return QStringLiteral("incompleteModel(missingArtifact: %1)").arg(missingArtifact);
    case Kind::unknownVariant: return QStringLiteral("unknownVariant: %1").arg(message);
    case Kind::alreadyDownloading: return QStringLiteral("alreadyDownloading: %1").arg(message);
    case Kind::httpStatus: return QStringLiteral("httpStatus(%1): %2").arg(status).arg(message);
    case Kind::transport: return QStringLiteral("transport: %1").arg(message);
    case Kind::sizeMismatch: return QStringLiteral("sizeMismatch: %1").arg(message);
    case Kind::checksumMismatch: return QStringLiteral("checksumMismatch: %1").arg(message);
    case Kind::io: return QStringLiteral("io: %1").arg(message);
    }
    return message;
}

QString WhisperModelManager::baseDirectory() { return Paths::appDataDir() + QStringLiteral("/WhisperModels"); }

QString WhisperModelManager::repositoryFolder(const QString& base)
{
    return base + QStringLiteral("/models/") + QLatin1String(repositoryOrganisation) + QLatin1Char('/') + QLatin1String(repositoryName);
}

QString WhisperModelManager::modelFolder(const QString& variantName, const QString& base)
{
    return repositoryFolder(base) + QLatin1Char('/') + variantName;
}

QString WhisperModelManager::downloadCacheFolder(const QString& variantName, const QString& base)
{
    return repositoryFolder(base) + QLatin1Char('/') + kDownloadMetadataFolder + QLatin1Char('/') + variantName;
}

QStringList WhisperModelManager::requiredArtifacts(const QString& variantName) { return {variantName + QStringLiteral(".bin")}; }

std::optional<QString> WhisperModelManager::firstMissingArtifact(const QString& variantName, const QString& base)
{
    const QString folder = modelFolder(variantName, base);
    for (const QString& artifact : requiredArtifacts(variantName))
        if (!isPresentArtifact(folder + QLatin1Char('/') + artifact)) return artifact;
    return std::nullopt;
}

bool WhisperModelManager::isComplete(const QString& variantName, const QString& base)
{
    // Only catalogue names make paths: anything else is simply not installed.
    if (!WhisperVariant::fromVariantName(variantName)) return false;
    return entryExists(modelFolder(variantName, base) + QLatin1Char('/') + QLatin1String(markerFileName))
        && !firstMissingArtifact(variantName, base);
}

std::optional<WhisperVariant> WhisperModelManager::installedFallback(const WhisperVariant& excluding, bool highRAM)
{
    const QString base = baseDirectory();
    for (const WhisperVariant& candidate : WhisperVariant::available(highRAM))
        if (candidate != excluding && isComplete(candidate.modelVariantName, base)) return candidate;
    return std::nullopt;
}

void WhisperModelManager::remove(const QString& variantName)
{
    if (!WhisperVariant::fromVariantName(variantName)) return;
    const QString base = baseDirectory();
    removeTree(modelFolder(variantName, base));
    removeTree(downloadCacheFolder(variantName, base));
}

std::int64_t WhisperModelManager::bytesOnDisk(const QString& base)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(nativePath(repositoryFolder(base)), fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    std::int64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status)) continue;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += std::int64_t(size);
    }
    return total;
}

bool WhisperModelManager::hasDownloadedModel()
{
    const QString base = baseDirectory();
    return std::any_of(WhisperVariant::all().begin(), WhisperVariant::all().end(),
                       [&](const WhisperVariant& v) { return isComplete(v.modelVariantName, base); });
}

void WhisperModelManager::deleteAll() { removeTree(baseDirectory()); }

QUrl WhisperModelManager::downloadURL(const WhisperVariant& variant)
{
    QString base = QString::fromLatin1(hubBaseURL);
    if (const auto custom = platform::Preferences::shared().stringValue(hubURLPreferenceKey); custom && !custom->isEmpty()) {
        if (isLoopbackURL(QUrl(*custom))) {
            base = *custom;
            if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        } else {
            QuiloLog::models().error("Model download: ignoring a hub address that is not on this machine");
        }
    }
    return QUrl(base + variant.fileName());
}

void WhisperModelManager::setExpectedSHA1ForTesting(std::function<QString(const WhisperVariant&)> provider)
{
    std::lock_guard lock(gChecksumMutex);
    gChecksumProvider = std::move(provider);
}

QCoro::Task<std::expected<void, WhisperModelManager::DownloadFailure>> WhisperModelManager::download(
    QString variantName, std::int64_t expectedBytes, Progress progress, CancellationToken cancel)
{
    using Result = std::expected<void, DownloadFailure>;
    QuiloLog::models().info("Model download started variant={} expectedBytes={}", pub(variantName), pub(qint64(expectedBytes)));

    const std::optional<WhisperVariant> variant = WhisperVariant::fromVariantName(variantName);
    if (!variant) {
        const DownloadError error = makeError(DownloadError::Kind::unknownVariant, QStringLiteral("not a model of the catalogue"));
        QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName), pub(error.debugDescription()));
        co_return Result(std::unexpect, error);
    }
    if (activeDownloads().contains(variantName)) {
        // Leave the running download's files alone.
        const DownloadError error = makeError(DownloadError::Kind::alreadyDownloading, QStringLiteral("this model is already being downloaded"));
        QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName), pub(error.debugDescription()));
        co_return Result(std::unexpect, error);
    }
    activeDownloads().insert(variantName);

    const QString base = baseDirectory();
    const QString folder = modelFolder(variantName, base);
    const QString cacheFolder = downloadCacheFolder(variantName, base);
    removeTree(folder);
    removeTree(cacheFolder);
    const std::int64_t baseline = bytesOnDisk(base);

    QTimer ticker;
    ticker.setInterval(kProgressInterval);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const std::int64_t onDisk = bytesOnDisk(base);
        const double fraction = expectedBytes < 1 ? 0.0 : double(std::max<std::int64_t>(onDisk - baseline, 0)) / double(expectedBytes);
        if (progress) progress(std::min(fraction, kMaxProgressBeforeMarker));
    });
    ticker.start();

    // Everything below either returns success or lands in `fail`.
    std::optional<DownloadError> failure;
    QFile part(cacheFolder + QLatin1Char('/') + variant->fileName() + QStringLiteral(".part"));
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    qint64 written = 0;

    auto prepared = Paths::ensurePrivateDir(Paths::appDataDir());
    if (prepared) prepared = Paths::ensurePrivateDir(base);
    if (!prepared) {
        failure = makeError(DownloadError::Kind::io, prepared.error());
    } else if (!QDir().mkpath(cacheFolder) || !part.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        failure = makeError(DownloadError::Kind::io, QStringLiteral("could not create the download file: ") + part.errorString());
    }

    if (!failure) {
        platform::HttpRequest request;
        request.url = downloadURL(*variant);
        request.timeout = kDownloadInactivityTimeout;
        const platform::HttpSink sink = [&](const QByteArray& chunk) {
            if (part.write(chunk) != chunk.size()) return false;
            sha1.addData(chunk);
            written += chunk.size();
            return true;
        };
        const platform::HttpProgress noProgress;
        const auto response = co_await platform::HttpClient::shared().send(request, cancel, sink, noProgress);
        if (!response) {
            if (response.error().kind != platform::HttpError::Kind::cancelled) {
                const auto kind = response.error().kind == platform::HttpError::Kind::sinkFailed ? DownloadError::Kind::io
                                                                                                  : DownloadError::Kind::transport;
                failure = makeError(kind, response.error().message);
            }
        } else if (response->status < 200 || response->status > 299) {
            failure = makeError(DownloadError::Kind::httpStatus,
                                QStringLiteral("The model hub answered with status %1.").arg(response->status), response->status);
        } else {
            bool lengthKnown = false;
            const qint64 announced = response->header("Content-Length").toLongLong(&lengthKnown);
            part.close();
            const QString digest = QString::fromLatin1(sha1.result().toHex());
            if (lengthKnown && announced != written) {
                failure = makeError(DownloadError::Kind::sizeMismatch,
                                    QStringLiteral("received %1 of %2 bytes").arg(written).arg(announced));
            } else if (digest != expectedSHA1(*variant).toLower()) {
                failure = makeError(DownloadError::Kind::checksumMismatch, QStringLiteral("SHA-1 %1").arg(digest));
            } else if (!cancel.isCancelled()) {
                if (!QDir().mkpath(folder) || !QFile::rename(part.fileName(), folder + QLatin1Char('/') + variant->fileName())) {
                    failure = makeError(DownloadError::Kind::io, QStringLiteral("could not move the model into its folder"));
                } else if (const auto missing = firstMissingArtifact(variantName, base)) {
                    failure = makeError(DownloadError::Kind::incompleteModel, QString(), 0, *missing);
                } else {
                    QSaveFile marker(folder + QLatin1Char('/') + QLatin1String(markerFileName));
                    if (!marker.open(QIODevice::WriteOnly) || !marker.commit())
                        failure = makeError(DownloadError::Kind::io, QStringLiteral("could not write the completeness marker"));
                }
            }
        }
    }
    ticker.stop();
    if (part.isOpen()) part.close();

    if (!failure && !cancel.isCancelled()) {
        removeTree(cacheFolder);
        activeDownloads().remove(variantName);
        if (progress) progress(1.0);
        QuiloLog::models().info("Model download completed variant={}", pub(variantName));
        co_return Result();
    }

    removeTree(folder);
    removeTree(cacheFolder);
    activeDownloads().remove(variantName);
    if (cancel.isCancelled()) {
        QuiloLog::models().notice("Model download cancelled variant={}", pub(variantName));
        co_return Result(std::unexpect, Cancelled{});
    }
    QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName), pub(failure->debugDescription()));
    co_return Result(std::unexpect, *failure);
}

}  // namespace quilo
