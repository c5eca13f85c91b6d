/*
 * Holds at most one current transcriber and moves it between loading, use and release as requests
 * for different configurations arrive. A request records its target key, waits for running
 * decodes, stops an obsolete load, releases the old transcriber and then loads the new one. Each
 * transition takes a new generation number, and older calls that find another number after a
 * suspension give up as cancelled. Loads and decodes are kept as SharedResult, so several callers
 * can await the same work. Coroutines hold a weak reference to m_alive to learn after a co_await
 * whether the runtime still exists.
 */
#include "transcription/TranscriptionRuntime.h"

#include "core/Log.h"
#include "transcription/WhisperFileTranscriber.h"

#include <QElapsedTimer>
#include <vector>

namespace quilo {

namespace {
Logger& log() { return QuiloLog::transcription(); }
// Two decimals: 1234 ms becomes "1.23".
QString seconds(const QElapsedTimer& timer) { return QString::number(double(timer.elapsed()) / 1000.0, 'f', 2); }
QString keyOrNone(const std::optional<QString>& key) { return key.value_or(QStringLiteral("none")); }
TranscriptionError cancelled() { return Cancelled{}; }
}  // namespace

QString TranscriptionRuntime::rawValue(Residency residency)
{
    switch (residency) {
    case Residency::notLoaded: return QStringLiteral("notLoaded");
    case Residency::loading: return QStringLiteral("loading");
    case Residency::ready: return QStringLiteral("ready");
    }
    // Reached only by a value outside the enumeration, which gets an empty string.
    return {};
}

std::optional<TranscriptionRuntime::Residency> TranscriptionRuntime::residencyFromRawValue(const QString& raw)
{
    // Searches through rawValue, so the names are spelled in one place and both directions agree.
    for (Residency r : {Residency::notLoaded, Residency::loading, Residency::ready})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

TranscriptionRuntime::TranscriptionRuntime(ReadinessCheck readinessFailure, TranscriberFactory makeTranscriber)
    : m_makeTranscriber(std::move(makeTranscriber)), m_readinessFailure(std::move(readinessFailure))
{}

// Only asks the work to stop. Suspended coroutines resume later and find m_alive expired.
TranscriptionRuntime::~TranscriptionRuntime() { stopComputing(); }

TranscriptionRuntime& TranscriptionRuntime::shared()
{
    static TranscriptionRuntime runtime(&TranscriptionEngineRouter::readinessFailure,
                                        &TranscriptionEngineRouter::makeTranscriber);
    return runtime;
}

// The target key is checked first: while a switch from A to B is waiting, A already reads as
// notLoaded although it is still held, and B reads as loading until its transcriber exists and its
// load has ended.
TranscriptionRuntime::Residency TranscriptionRuntime::residency(const Resolution& resolution) const
{
    const QString key = resolution.cacheKey();
    if (m_targetCacheKey != key) return Residency::notLoaded;
    if (m_cacheKey != key) return Residency::loading;
    if (m_transcriber && !m_activeLoad) return Residency::ready;
    return Residency::loading;
}

QCoro::Task<TranscriptionResult<void>> TranscriptionRuntime::prepare(Resolution resolution)
{
    const QString key = resolution.cacheKey();
    QElapsedTimer timer;
    timer.start();
    log().info("Runtime.prepare requested key={} residency={}", pub(key), pub(rawValue(residency(resolution))));
    auto result = co_await ensurePrepared(resolution);
    // From here on only this frame's own values are used: the runtime may be gone.
    if (result)
        log().info("Runtime.prepare ready key={} after {}s", pub(key), pub(seconds(timer)));
    else
        log().error("Runtime.prepare failed key={} after {}s: {}", pub(key), pub(seconds(timer)),
                    pub(result.error().debugDescription()));
    co_return result;
}

// Joins a load under way for the held transcriber, or confirms that it is already there. The key
// is a reference into the awaiting caller's frame, which stays alive until this returns.
QCoro::Task<TranscriptionResult<void>> TranscriptionRuntime::reuseHeld(const QString& key, bool logSteps)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const qint64 startGeneration = m_generation;
    if (m_activeLoad) {
        if (logSteps) log().info("Runtime.ensurePrepared awaiting existing load key={}", pub(key));
        // Copied out first, because m_activeLoad can be reset or replaced while this coroutine is
        // suspended.
        const SharedResult<LoadOutcome> load = m_activeLoad->done;
        const LoadOutcome outcome = co_await load;
        if (alive.expired()) co_return std::unexpected(cancelled());
        if (!outcome) co_return outcome;
        if (logSteps) log().info("Runtime.ensurePrepared existing load returned key={}", pub(key));
    } else if (logSteps) {
        log().debug("Runtime.ensurePrepared cache hit key={}", pub(key));
    }
    // A transition begun during the wait makes a successful load useless to this caller, so
    // generation, key and transcriber are all checked again.
    if (m_generation == startGeneration && m_cacheKey == key && m_transcriber) co_return TranscriptionResult<void>();
    co_return std::unexpected(cancelled());
}

// Makes the transcriber for this resolution the held one and loads it. Success means that it was
// still the wanted one when the load returned; a caller overtaken by another transition gets a
// cancellation instead of an engine error.
QCoro::Task<TranscriptionResult<void>> TranscriptionRuntime::ensurePrepared(Resolution resolution)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const QString key = resolution.cacheKey();
    // Runs before any state changes, so a request that cannot be met leaves the held transcriber
    // and a load in progress untouched.
    if (const std::optional<EngineError> failure = m_readinessFailure(resolution))
        co_return std::unexpected(TranscriptionError(*failure));

    auto holdsWanted = [&] { return m_targetCacheKey == key && m_cacheKey == key && m_transcriber; };
    if (holdsWanted()) co_return co_await reuseHeld(key, /*logSteps=*/true);

    // Overtakes every earlier transition. If A takes generation 5 and B then takes 6, A resumes,
    // sees 6 instead of 5 and ends as cancelled, while B goes on.
    const qint64 generation = ++m_generation;
    m_targetCacheKey = key;
    log().info("Runtime.ensurePrepared transition generation={} from={} to={}", generation, pub(keyOrNone(m_cacheKey)),
               pub(key));

    co_await waitForActiveTranscription();
    // The expiry test has to stand first: once the runtime is gone, even reading m_generation
    // would touch freed memory.
    if (alive.expired() || m_generation != generation) co_return std::unexpected(cancelled());

    // A quick switch away and back finds the wanted transcriber still there.
    if (holdsWanted()) co_return co_await reuseHeld(key, /*logSteps=*/false);

    if (m_activeLoad) {
        m_activeLoad->cancel.cancel();
        // The result is copied before the reset, as it is still awaited below. Waiting for the
        // cancelled load to return keeps the release that follows from running alongside it.
        const SharedResult<LoadOutcome> previous = m_activeLoad->done;
        m_activeLoad.reset();
        log().notice("Runtime.ensurePrepared cancelling previous model load before {}", pub(key));
        co_await previous;
        if (alive.expired()) co_return std::unexpected(cancelled());
        log().info("Runtime.ensurePrepared previous model load returned");
    }
    if (m_generation != generation) co_return std::unexpected(cancelled());

    // The old transcriber is let go before the new one is made, so the two models are not held
    // together.
    co_await releaseCurrent(generation);
    if (alive.expired() || m_generation != generation) co_return std::unexpected(cancelled());

    auto made = m_makeTranscriber(resolution);
    if (!made) {
        // Nothing is being loaded for this key any more.
        m_targetCacheKey.reset();
        co_return std::unexpected(TranscriptionError(made.error()));
    }
    m_transcriber = *made;
    m_cacheKey = key;
    log().info("Runtime.ensurePrepared created transcriber key={}; loading now", pub(key));

    Load load;
    const CancellationToken token = load.cancel.token();
    // The lambda below shares ownership, so the transcriber outlives its load even if the runtime
    // drops it or is destroyed.
    std::shared_ptr<FileTranscriber> transcriber = m_transcriber;
    load.done = SharedResult<LoadOutcome>::start([transcriber, token] { return transcriber->prepare(token); });
    const SharedResult<LoadOutcome> done = load.done;
    // Stored before the wait, so that later requests for the same key find the load and join it. A
    // load that finished at once makes the co_await below continue without suspending.
    m_activeLoad = std::move(load);
    const LoadOutcome outcome = co_await done;
    if (alive.expired()) co_return std::unexpected(cancelled());

    if (outcome) {
        // With another generation the load slot may belong to a newer request, so it is cleared
        // only by the call that still owns the transition.
        if (m_generation == generation && m_cacheKey == key) {
            m_activeLoad.reset();
            co_return TranscriptionResult<void>();
        }
        if (m_generation == generation) clearHeld();
        co_return std::unexpected(cancelled());
    }
    // The failed transcriber is dropped without unloading: it holds nothing.
    if (m_generation == generation) clearHeld();
    co_return outcome;
}

// Resets all four together; a target key left behind would make residency report loading with
// nothing under way.
void TranscriptionRuntime::clearHeld()
{
    m_activeLoad.reset();
    m_transcriber.reset();
    m_cacheKey.reset();
    m_targetCacheKey.reset();
}

// Not a coroutine itself: it wraps the path with no samples and an empty fileWritten future, and
// hands back the other overload's task.
QCoro::Task<TranscriptionResult<QString>> TranscriptionRuntime::transcribe(QString filePath, Resolution resolution)
{
    RecordedAudio audio;
    audio.filePath = std::move(filePath);
    return transcribe(std::move(audio), std::move(resolution));
}

// Waits for running decodes, prepares the transcriber and starts the decode as shared work, which
// a later transition can also await. A failed preparation is passed on unchanged, cancellation
// included.
QCoro::Task<TranscriptionResult<QString>> TranscriptionRuntime::transcribe(RecordedAudio audio, Resolution resolution,
                                                                           CancellationToken cancel)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const QString key = resolution.cacheKey();
    log().info("Runtime.transcribe requested key={} residency={}", pub(key), pub(rawValue(residency(resolution))));
    co_await waitForActiveTranscription();
    if (alive.expired()) co_return std::unexpected(cancelled());
    const auto prepared = co_await ensurePrepared(resolution);
    if (!prepared) co_return std::unexpected(prepared.error());
    if (alive.expired()) co_return std::unexpected(cancelled());
    log().info("Runtime.transcribe model ready key={}; starting decode", pub(key));
    if (!m_transcriber) {
        co_return std::unexpected(TranscriptionError(EngineError::engineUnavailable(
            TranscriptionEngineInfo::rawValue(resolution.engine), QStringLiteral("no transcriber"))));
    }

    const qint64 id = ++m_nextTranscriptionID;
    std::shared_ptr<FileTranscriber> transcriber = m_transcriber;  // the decode keeps its transcriber alive
    const std::optional<QString> language = resolution.languageCode;
    const bool translate = resolution.translateToEnglish;
    // Stopped by the caller's token, or by stopComputing().
    CancellationSource decodeCancel;
    const int linked = cancel.onCancel([decodeCancel]() mutable { decodeCancel.cancel(); });
    const CancellationToken token = decodeCancel.token();
    // The lambda captures its inputs by value and SharedResult::start keeps it until the task
    // ends, so the decode does not depend on this frame or on the runtime.
    const SharedResult<DecodeOutcome> done =
        SharedResult<DecodeOutcome>::start([transcriber, audio, language, translate, token] {
            return transcriber->transcribeRecording(audio, language, translate, token);
        });
    // Registered under its own id, so that waitForActiveTranscription can find the decode and
    // stopComputing can cancel it.
    m_activeTranscriptions.emplace(id, done);
    m_decodeCancels.emplace(id, decodeCancel);
    DecodeOutcome outcome = co_await done;
    // Detached before the expiry test, as it touches only this frame's values and the caller's
    // token should not keep a callback for a finished decode.
    cancel.removeCallback(linked);
    if (alive.expired()) co_return std::unexpected(cancelled());
    m_activeTranscriptions.erase(id);
    m_decodeCancels.erase(id);

    if (outcome)
        log().info("Runtime.transcribe decode completed key={}", pub(key));
    else if (outcome.error().isCancelled())
        log().info("Runtime.transcribe decode cancelled key={}", pub(key));
    else
        log().error("Runtime.transcribe decode failed key={}: {}", pub(key), pub(outcome.error().debugDescription()));
    co_return outcome;
}

// Returns without waiting. The entries stay until the awaiting coroutines remove them;
// SharedResult resumes those from the event loop, so they do not erase from the map during this
// loop.
void TranscriptionRuntime::stopComputing()
{
    if (m_activeLoad) m_activeLoad->cancel.cancel();
    for (auto& [id, source] : m_decodeCancels) source.cancel();
}

// Follows the order of a transition without a new target: wait for decodes, stop the load,
// release. A prepare for another transcriber that arrives meanwhile takes a new generation, and
// this call then ends quietly.
QCoro::Task<void> TranscriptionRuntime::unload()
{
    const std::weak_ptr<const bool> alive = m_alive;
    const qint64 generation = ++m_generation;
    // From here residency reports notLoaded, although the transcriber is held until the release
    // below.
    m_targetCacheKey.reset();
    log().info("Runtime.unload requested generation={} current={}", generation, pub(keyOrNone(m_cacheKey)));
    co_await waitForActiveTranscription();
    if (alive.expired() || m_generation != generation) co_return;
    if (m_activeLoad) {
        m_activeLoad->cancel.cancel();
        const SharedResult<LoadOutcome> load = m_activeLoad->done;
        m_activeLoad.reset();
        co_await load;
        if (alive.expired() || m_generation != generation) co_return;
    }
    co_await releaseCurrent(generation);
    if (alive.expired()) co_return;
    log().info("Runtime.unload completed generation={}", generation);
}

QCoro::Task<void> TranscriptionRuntime::releaseCurrent(qint64 expectedGeneration)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const std::optional<QString> key = m_cacheKey;
    if (key) log().info("Runtime.releaseCurrent unloading key={}", pub(*key));
    if (m_transcriber) {
        // A local owner keeps the object alive while its unload coroutine is suspended, even if
        // m_transcriber is reset meanwhile.
        const std::shared_ptr<FileTranscriber> transcriber = m_transcriber;
        co_await transcriber->unload();
        if (alive.expired()) co_return;
    }
    // The members are cleared only if no newer transition has started and the key is unchanged;
    // otherwise they may describe a transcriber that another call is now using.
    if (m_generation == expectedGeneration && m_cacheKey == key) {
        m_transcriber.reset();
        m_cacheKey.reset();
        if (key) log().info("Runtime.releaseCurrent released key={}", pub(*key));
    }
}

QCoro::Task<void> TranscriptionRuntime::waitForActiveTranscription()
{
    const std::weak_ptr<const bool> alive = m_alive;
    // Every transcription tracked now; later ones pass through their own preparation.
    std::vector<std::pair<qint64, SharedResult<DecodeOutcome>>> running(m_activeTranscriptions.begin(),
                                                                        m_activeTranscriptions.end());
    for (const auto& [id, done] : running) {
        // This decode may have ended and been erased while an earlier one was awaited.
        if (!m_activeTranscriptions.contains(id)) continue;
        log().notice("Runtime lifecycle waiting for active transcription id={}", id);
        co_await done;
        if (alive.expired()) co_return;
        // This waiter may resume before the transcribe call that owns the entry; erasing an id
        // twice does no harm.
        m_activeTranscriptions.erase(id);
        log().info("Runtime lifecycle active transcription finished id={}", id);
    }
}

}  // namespace quilo
