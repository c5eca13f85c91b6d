#include "transcription/WhisperModelManager.h"

#include "core/Async.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SystemProfile.h"
#include "platform/PlatformFactory.h"
#include "platform/http/HttpClient.h"
#include "platform/prefs/Preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size >= 1;
}

bool entryExists(const QString& path)
{
    struct stat st{};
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
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    if (url.host() == QLatin1String("localhost")) return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

using DownloadError = WhisperModelDownloadError;
DownloadError makeError(DownloadError::Kind kind, QString message, int status = 0, QString missing = {})
{
    return DownloadError{kind, std::move(missing), status, std::move(message)};
}

// What a failed write or file creation says of the disk: full, a file size
// limit (the disk may have room), mounted for reading only, or other trouble.
DownloadError::Kind kindOfWriteError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return DownloadError::Kind::noSpace;
    case EFBIG: return DownloadError::Kind::fileSizeLimit;
    case EROFS: return DownloadError::Kind::readOnlyDisk;
    default: return DownloadError::Kind::io;
    }
}

// Trouble with a folder of the download, naming it: told as the disk's
// matter, never as the connection's. A link whose folder is gone, and a disk
// mounted for reading only, are said as such; `error` is the system's, if known.
DownloadError folderError(const QString& path, QString message, int error = 0)
{
    DownloadError::Kind kind = kindOfWriteError(error);
    if (Paths::isDanglingLink(path))
        kind = DownloadError::Kind::linkLeadsNowhere;
    else if (kind == DownloadError::Kind::io && Paths::isOnReadOnlyDisk(path))
        kind = DownloadError::Kind::readOnlyDisk;
    DownloadError failure = makeError(kind, std::move(message));
    failure.path = path;
    return failure;
}

// The folders from `folder` up to `top` (both included) that do not exist yet,
// deepest first: those a download creates, and removes again if it fails.
QStringList missingFolders(const QString& folder, const QString& top)
{
    QStringList missing;
    for (QString path = folder; !entryExists(path); path = QFileInfo(path).absolutePath()) {
        missing.append(path);
        if (path == top || QFileInfo(path).absolutePath() == path) break;
    }
    return missing;
}

// Makes `folder` and any folder above it that is missing. On failure the
// error names the entry in the way: a file where a folder belongs, or the
// folder that could not be written into.
std::optional<DownloadError> makeFolders(const QString& folder)
{
    const QStringList missing = missingFolders(folder, QStringLiteral("/"));
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        if (::mkdir(QFile::encodeName(*it).constData(), 0777) == 0 || errno == EEXIST) continue;
        const int error = errno;
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        const DownloadError::Kind kind = kindOfWriteError(error);
        if (kind == DownloadError::Kind::noSpace || kind == DownloadError::Kind::fileSizeLimit)
            return makeError(kind, QStringLiteral("could not create the download folder %1: %2").arg(*it, reason));
        // The folder it goes into: a file, a link that leads nowhere, a disk
        // mounted for reading only, or one not ours to write.
        const QString inTheWay = QFileInfo(*it).absolutePath();
        return folderError(
            inTheWay, QStringLiteral("could not create the download folder %1 in %2: %3").arg(*it, inTheWay, reason),
            error);
    }
    return std::nullopt;
}

// Threads of their own for downloads: a download holds one for minutes, which
// must not starve the shared pool that transcription works on.
QThreadPool& downloadPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives as long as the process
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

template <typename F>
auto onDownloadThread(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    QFuture<R> future = QtConcurrent::run(&downloadPool(), std::move(work));
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        R result = co_await future;
        co_return result;
    }
}

std::mutex gHookMutex;
std::function<void(const char*)> gFileSystemHook;

void runFileSystemHook(const char* what)
{
    std::function<void(const char*)> hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gFileSystemHook;
    }
    if (hook) hook(what);
}

// Writes and hashes one download on a thread of its own, so that the network
// never waits for the disk. When the disk is slower than the link the pieces
// wait here in memory; making the network's thread wait instead would only
// move them into the network layer's own buffer, which is unbounded as well.
class ChunkWriter {
public:
    explicit ChunkWriter(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~ChunkWriter()
    {
        abandon();
        finish();
        ::close(m_fd);
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // The network's thread; never waits for the disk. False once writing has failed or was abandoned.
    bool push(const QByteArray& chunk)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return false;
        m_queue.push_back(chunk);  // shared, not copied
        m_ready.notify_one();
        return true;
    }
    void expectLength(qint64 length) { m_expectedLength = length; }
    // Drops what is queued and refuses more.
    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    // Blocking: writes what is queued (unless abandoned) and ends the thread.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

    // After finish().
    bool failed() const { return !m_error.isEmpty(); }
    // The system's error of the failed write (0 when none).
    int systemError() const { return m_systemError; }
    QString errorMessage() const
    {
        std::lock_guard lock(m_mutex);
        return m_error.isEmpty() ? QStringLiteral("the download could not be written") : m_error;
    }
    qint64 bytesWritten() const { return m_written; }
    qint64 expectedLength() const { return m_expectedLength; }
    QString sha1Hex() const { return QString::fromLatin1(m_sha1.result().toHex()); }

private:
    void run()
    {
        while (true) {
            QByteArray chunk;
            bool write = false;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_closing || !m_queue.empty(); });
                if (m_queue.empty()) return;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
                write = !m_stopped;
            }
            QString error;
            if (write) {
                runFileSystemHook("write");
                error = writeAll(chunk);
                if (error.isEmpty()) {
                    m_sha1.addData(chunk);
                    m_written += chunk.size();
                }
            }
            if (!error.isEmpty()) {
                std::lock_guard lock(m_mutex);
                m_error = error;
                m_stopped = true;
            }
        }
    }

    QString writeAll(const QByteArray& chunk)
    {
        const char* data = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, std::size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that stores nothing means there is no room left.
                const int error = n < 0 ? errno : ENOSPC;
                m_systemError = error;
                return QStringLiteral("could not write the download: ") + QString::fromLocal8Bit(std::strerror(error));
            }
            data += n;
            left -= n;
        }
        return {};
    }

    const int m_fd;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_queue;
    bool m_stopped = false;
    bool m_closing = false;
    QString m_error;
    std::atomic<int> m_systemError{0};
    // Touched by the writer thread only, until finish() has joined it.
    QCryptographicHash m_sha1{QCryptographicHash::Sha1};
    qint64 m_written = 0;
    std::atomic<qint64> m_expectedLength{-1};
    std::thread m_thread;
};

// Reports progress on the main thread every interval, measured on disk by a
// worker: a large folder never holds up the event loop, and a measurement
// still under way when the next is due is not doubled.
class ProgressTicker {
public:
    ProgressTicker(QString base, std::int64_t baseline, std::int64_t expectedBytes,
                   WhisperModelManager::Progress progress)
        : m_base(std::move(base)), m_baseline(baseline), m_expected(expectedBytes), m_progress(std::move(progress))
    {
        m_timer.setInterval(WhisperModelManager::kProgressInterval);
        m_timer.setTimerType(Qt::PreciseTimer);  // no slack on top of the interval
        QObject::connect(&m_timer, &QTimer::timeout, [this] { measure(); });
        QObject::connect(&m_watcher, &QFutureWatcher<std::int64_t>::finished, [this] { report(m_watcher.result()); });
    }
    void start() { m_timer.start(); }
    void stop()
    {
        m_stopped = true;
        m_timer.stop();
    }

private:
    void measure()
    {
        if (m_stopped || m_watcher.isRunning()) return;
        const QString base = m_base;
        auto work = [base] {
            runFileSystemHook("measure");
            return WhisperModelManager::bytesOnDisk(base);
        };
        m_watcher.setFuture(QtConcurrent::run(&downloadPool(), std::move(work)));
    }
    void report(std::int64_t onDisk)
    {
        if (m_stopped || !m_progress) return;
        const double fraction =
            m_expected < 1 ? 0.0 : double(std::max<std::int64_t>(onDisk - m_baseline, 0)) / double(m_expected);
        m_progress(std::min(fraction, WhisperModelManager::kMaxProgressBeforeMarker));
    }

    const QString m_base;
    const std::int64_t m_baseline, m_expected;
    const WhisperModelManager::Progress m_progress;
    bool m_stopped = false;
    QTimer m_timer;
    QFutureWatcher<std::int64_t> m_watcher;
};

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
    case Kind::noSpace: return QStringLiteral("noSpace: %1").arg(message);
    case Kind::fileSizeLimit: return QStringLiteral("fileSizeLimit: %1").arg(message);
    case Kind::readOnlyDisk: return QStringLiteral("readOnlyDisk: %1").arg(message);
    case Kind::linkLeadsNowhere: return QStringLiteral("linkLeadsNowhere: %1").arg(message);
    case Kind::hubNotLocal: return QStringLiteral("hubNotLocal: %1").arg(message);
    }
    return message;
}

QString WhisperModelManager::baseDirectory() { return Paths::appDataDir() + QStringLiteral("/WhisperModels"); }

QString WhisperModelManager::repositoryFolder(const QString& base)
{
    return base + QStringLiteral("/models/") + QLatin1String(repositoryOrganisation) + QLatin1Char('/')
        + QLatin1String(repositoryName);
}

QString WhisperModelManager::modelFolder(const QString& variantName, const QString& base)
{
    return repositoryFolder(base) + QLatin1Char('/') + variantName;
}

QString WhisperModelManager::downloadCacheFolder(const QString& variantName, const QString& base)
{
    return repositoryFolder(base) + QLatin1Char('/') + kDownloadMetadataFolder + QLatin1Char('/') + variantName;
}

QStringList WhisperModelManager::requiredArtifacts(const QString& variantName)
{
    return {variantName + QStringLiteral(".bin")};
}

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
    fs::recursive_directory_iterator it(nativePath(repositoryFolder(base)),
                                        fs::directory_options::skip_permission_denied, ec);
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

std::expected<QUrl, WhisperModelDownloadError> WhisperModelManager::resolveDownloadURL(const WhisperVariant& variant)
{
    QString base = QString::fromLatin1(hubBaseURL);
    if (const auto custom = platform::Preferences::shared().stringValue(hubURLPreferenceKey);
        custom && !custom->isEmpty()) {
        // An override exists only for tests: a mistyped one must never reach the internet.
        if (!isLoopbackURL(QUrl(*custom))) {
            return std::unexpected(makeError(
                DownloadError::Kind::hubNotLocal,
                QStringLiteral("the model hub address set in %1 is not on this machine").arg(hubURLPreferenceKey)));
        }
        base = *custom;
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    }
    return QUrl(base + variant.fileName());
}

QUrl WhisperModelManager::downloadURL(const WhisperVariant& variant)
{
    return resolveDownloadURL(variant).value_or(QUrl());
}

void WhisperModelManager::setExpectedSHA1ForTesting(std::function<QString(const WhisperVariant&)> provider)
{
    std::lock_guard lock(gChecksumMutex);
    gChecksumProvider = std::move(provider);
}

void WhisperModelManager::setFileSystemHookForTesting(std::function<void(const char* what)> hook)
{
    std::lock_guard lock(gHookMutex);
    gFileSystemHook = std::move(hook);
}

QCoro::Task<std::expected<void, WhisperModelManager::DownloadFailure>> WhisperModelManager::download(
    QString variantName, std::int64_t expectedBytes, Progress progress, CancellationToken cancel)
{
    using Result = std::expected<void, DownloadFailure>;
    QuiloLog::models().info("Model download started variant={} expectedBytes={}", pub(variantName),
                            pub(qint64(expectedBytes)));

    const std::optional<WhisperVariant> variant = WhisperVariant::fromVariantName(variantName);
    if (!variant) {
        const DownloadError error =
            makeError(DownloadError::Kind::unknownVariant, QStringLiteral("not a model of the catalogue"));
        QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName),
                                 pub(error.debugDescription()));
        co_return Result(std::unexpect, error);
    }
    if (activeDownloads().contains(variantName)) {
        // Leave the running download's files alone.
        const DownloadError error = makeError(DownloadError::Kind::alreadyDownloading,
                                              QStringLiteral("this model is already being downloaded"));
        QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName),
                                 pub(error.debugDescription()));
        co_return Result(std::unexpect, error);
    }
    activeDownloads().insert(variantName);

    const QString base = baseDirectory();
    const QString folder = modelFolder(variantName, base);
    const QString cacheFolder = downloadCacheFolder(variantName, base);
    // Discarding an earlier copy (up to gigabytes) and sizing the folder touch
    // the disk: off the GUI thread, like everything that does below.
    auto clearAndMeasure = [base, folder, cacheFolder] {
        removeTree(folder);
        removeTree(cacheFolder);
        runFileSystemHook("measure");
        return bytesOnDisk(base);
    };
    const std::int64_t baseline = co_await onDownloadThread(std::move(clearAndMeasure));

    auto ticker = std::make_unique<ProgressTicker>(base, baseline, expectedBytes, progress);

    std::optional<DownloadError> failure;
    const QString partPath = cacheFolder + QLatin1Char('/') + variant->fileName() + QStringLiteral(".part");
    std::unique_ptr<ChunkWriter> writer;

    // Folders this download makes, removed again (when empty) if it fails.
    const QStringList madeFolders = missingFolders(cacheFolder, base);
    QString preparing = Paths::appDataDir();
    auto prepared = Paths::ensurePrivateDir(preparing);
    if (prepared) prepared = Paths::ensurePrivateDir(preparing = base);
    const auto url = resolveDownloadURL(*variant);
    if (!url) {
        failure = url.error();
    } else if (!prepared) {
        failure = folderError(preparing, prepared.error());
    } else if (auto made = makeFolders(cacheFolder)) {
        failure = std::move(made);
    } else {
        const int fd =
            ::open(QFile::encodeName(partPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int error = errno;
            failure = folderError(
                cacheFolder,
                QStringLiteral("could not create the download file: ") + QString::fromLocal8Bit(std::strerror(error)),
                error);
        } else
            writer = std::make_unique<ChunkWriter>(fd);
    }

    bool received = false;
    if (!failure) {
        platform::HttpRequest request;
        request.url = *url;
        request.timeout = kDownloadInactivityTimeout;
        ChunkWriter* queue = writer.get();
        // The exchange runs on a thread of its own with its own network
        // manager: at the speed of a local link, the data pouring in would
        // otherwise keep the GUI event loop busy on its own.
        auto exchange = [request, cancel, queue] {
            const std::unique_ptr<platform::HttpClient> client = platform::PlatformFactory::makeHttpClient();
            const platform::HttpSink sink = [queue](const QByteArray& chunk) { return queue->push(chunk); };
            const platform::HttpProgress noProgress;
            return QCoro::waitFor(client->send(request, cancel, sink, noProgress));
        };
        ticker->start();
        const auto response = co_await onDownloadThread(std::move(exchange));
        if (!response) {
            if (response.error().kind == platform::HttpError::Kind::sinkFailed) {
                failure = makeError(kindOfWriteError(queue->systemError()), queue->errorMessage());
                failure->path = cacheFolder;
            } else if (response.error().kind != platform::HttpError::Kind::cancelled) {
                failure = makeError(DownloadError::Kind::transport, response.error().message);
            }
        } else if (response->status < 200 || response->status > 299) {
            failure = makeError(DownloadError::Kind::httpStatus,
                                QStringLiteral("The model hub answered with status %1.").arg(response->status),
                                response->status);
        } else {
            received = true;
            bool lengthKnown = false;
            const qint64 announced = response->header("Content-Length").toLongLong(&lengthKnown);
            if (lengthKnown) queue->expectLength(announced);
        }
        // What is still queued reaches the disk (or, after a failure, is dropped) off the GUI thread.
        if (!received || cancel.isCancelled()) queue->abandon();
        auto drain = [queue] { queue->finish(); };
        co_await onDownloadThread(std::move(drain));
    }

    if (received && !failure && !cancel.isCancelled()) {
        const qint64 written = writer->bytesWritten();
        const QString digest = writer->sha1Hex();
        if (writer->failed()) {
            failure = makeError(kindOfWriteError(writer->systemError()), writer->errorMessage());
            failure->path = cacheFolder;
        } else if (writer->expectedLength() >= 0 && writer->expectedLength() != written) {
            failure = makeError(DownloadError::Kind::sizeMismatch,
                                QStringLiteral("received %1 of %2 bytes").arg(written).arg(writer->expectedLength()));
        } else if (digest != expectedSHA1(*variant).toLower()) {
            failure = makeError(DownloadError::Kind::checksumMismatch, QStringLiteral("SHA-1 %1").arg(digest));
        } else {
            // Writing the marker syncs it to disk, which can wait for the
            // model's own data: off the GUI thread too.
            const QString fileName = variant->fileName();
            auto install = [folder, partPath, fileName, variantName, base, cancel]() -> std::optional<DownloadError> {
                if (auto made = makeFolders(folder)) return made;
                if (!QFile::rename(partPath, folder + QLatin1Char('/') + fileName))
                    return folderError(folder, QStringLiteral("could not move the model into its folder"));
                if (const auto missing = firstMissingArtifact(variantName, base))
                    return makeError(DownloadError::Kind::incompleteModel, QString(), 0, *missing);
                if (cancel.isCancelled()) return std::nullopt;
                QSaveFile marker(folder + QLatin1Char('/') + QLatin1String(markerFileName));
                if (!marker.open(QIODevice::WriteOnly) || !marker.commit())
                    return folderError(folder, QStringLiteral("could not write the completeness marker"));
                return std::nullopt;
            };
            failure = co_await onDownloadThread(std::move(install));
        }
    }
    if (!received && !failure && !cancel.isCancelled())
        failure = makeError(DownloadError::Kind::transport, QStringLiteral("the download ended without an answer"));
    ticker->stop();
    writer.reset();

    if (!failure && !cancel.isCancelled()) {
        removeTree(cacheFolder);  // only the hub client's bookkeeping is left there
        activeDownloads().remove(variantName);
        if (progress) progress(1.0);
        QuiloLog::models().info("Model download completed variant={}", pub(variantName));
        co_return Result();
    }

    auto discard = [folder, cacheFolder, madeFolders] {
        removeTree(folder);
        removeTree(cacheFolder);
        // Only folders left empty go; rmdir refuses any other.
        for (const QString& made : madeFolders) ::rmdir(QFile::encodeName(made).constData());
    };
    co_await onDownloadThread(std::move(discard));
    activeDownloads().remove(variantName);
    if (cancel.isCancelled()) {
        QuiloLog::models().notice("Model download cancelled variant={}", pub(variantName));
        co_return Result(std::unexpect, Cancelled{});
    }
    QuiloLog::models().error("Model download failed variant={} error={}", pub(variantName),
                             pub(failure->debugDescription()));
    co_return Result(std::unexpect, *failure);
}

}  // namespace quilo
