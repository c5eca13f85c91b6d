#pragma once

#include "core/Cancellation.h"
#include "transcription/WhisperVariant.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace quilo {

// Why a model download failed (a cancellation is reported as `Cancelled`).
struct WhisperModelDownloadError {
    enum class Kind {
        incompleteModel,     // the model's file is missing after the download
        unknownVariant,      // not a model of the catalogue
        alreadyDownloading,  // the same model is being downloaded
        httpStatus,          // the hub answered with an error status
        transport,           // no complete answer (network, timeout, refused redirect)
        sizeMismatch,        // fewer or more bytes than the server announced
        checksumMismatch,    // the file is not the published one
        io,                  // a folder or the file could not be made or written (`path` says which)
        noSpace,             // the disk (or a quota) is full
        fileSizeLimit,       // a limit on the size of files the program writes (ulimit -f) is reached
        readOnlyDisk,        // the folder `path` is on a disk mounted for reading only
        linkLeadsNowhere,    // the folder `path` is a link whose target is gone
        hubNotLocal,         // the hub address override points away from this machine
    };
    Kind kind = Kind::transport;
    QString missingArtifact;  // incompleteModel
    int status = 0;           // httpStatus
    QString message;
    // io, readOnlyDisk, linkLeadsNowhere: the folder that could not be made or
    // written, or what stands in its way
    QString path;

    QString debugDescription() const;
    friend bool operator==(const WhisperModelDownloadError&, const WhisperModelDownloadError&) = default;
};

using WhisperModelDownloadFailure = std::variant<Cancelled, WhisperModelDownloadError>;

// The folder of the Whisper models: layout, completeness, downloads, deletion.
// Every path is built from a catalogue entry's variant name. The file system is
// the only state; completeness is checked afresh on every call.
class WhisperModelManager {
public:
    using DownloadError = WhisperModelDownloadError;
    using DownloadFailure = WhisperModelDownloadFailure;
    using Progress = std::function<void(double fraction)>;

    static constexpr const char* markerFileName = ".quilo-complete";
    static constexpr const char* repositoryOrganisation = "ggerganov";
    static constexpr const char* repositoryName = "whisper.cpp";
    static constexpr const char* hubBaseURL = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
    // A different hub for tests. It must point at this machine: a download
    // with any other override fails rather than going to the internet.
    static inline const QString hubURLPreferenceKey = QStringLiteral("quilo.models.hubURL");
    static constexpr auto kProgressInterval = std::chrono::milliseconds(200);
    static constexpr auto kDownloadInactivityTimeout = std::chrono::seconds(60);
    static constexpr double kMaxProgressBeforeMarker = 0.99;

    static QString baseDirectory();
    static QString repositoryFolder(const QString& base);
    static QString modelFolder(const QString& variantName, const QString& base);
    static QString modelFolder(const QString& variantName) { return modelFolder(variantName, baseDirectory()); }
    static QString downloadCacheFolder(const QString& variantName, const QString& base);
    // Relative to the model folder, in checking order.
    static QStringList requiredArtifacts(const QString& variantName);

    static std::optional<QString> firstMissingArtifact(const QString& variantName, const QString& base);
    static bool isComplete(const QString& variantName, const QString& base);
    static bool isDownloaded(const QString& variantName) { return isComplete(variantName, baseDirectory()); }
    static std::optional<WhisperVariant> installedFallback(const WhisperVariant& excluding, bool highRAM);

    // Downloads, verifies and marks one model; progress stays at most 0.99
    // until the marker is written, then 1.0. Called on the main thread, which
    // also gets every progress report; writing, hashing and measuring the
    // download happen on worker threads, so the event loop never waits for
    // the disk.
    static QCoro::Task<std::expected<void, DownloadFailure>> download(QString variantName, std::int64_t expectedBytes,
                                                                      Progress progress, CancellationToken cancel = {});
    // Removes the model folder and the download-cache folder; never fails.
    static void remove(const QString& variantName);

    static std::int64_t bytesOnDisk(const QString& base);
    static std::int64_t totalBytesOnDisk() { return bytesOnDisk(baseDirectory()); }
    static bool hasDownloadedModel();
    static void deleteAll();

    // Where the model's file is fetched from: the public hub, or the override
    // when it is on this machine; `hubNotLocal` for any other override.
    static std::expected<QUrl, DownloadError> resolveDownloadURL(const WhisperVariant& variant);
    // The same, with an empty URL where an override is refused.
    static QUrl downloadURL(const WhisperVariant& variant);

    // Tests stand in for a slow disk: called on the thread that writes a
    // downloaded chunk ("write") or measures the folder ("measure").
    static void setFileSystemHookForTesting(std::function<void(const char* what)> hook);

    // Tests serve small files: replace the pinned SHA-1 (empty function restores it).
    static void setExpectedSHA1ForTesting(std::function<QString(const WhisperVariant&)> provider);
};

}  // namespace quilo
