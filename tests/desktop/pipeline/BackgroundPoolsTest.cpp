/*
 * Runs a recording and a file transcription while keyring calls sit blocked and the global thread
 * pool is limited to two threads, and checks that both still finish. Blocked calls pile up in a
 * gate that counts them, and reach the fake store only once the gate opens. Small coroutines await
 * each operation and write to counters and flags on the test's stack, which the test polls. The
 * order matters: block the keyring, finish the other work, confirm that no keyring call has
 * completed, then open the gate and check the results.
 */
#include "core/Async.h"
#include "desktop/ai/KeychainStore.h"
#include "desktop/pipeline/RecordingService.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/secrets/FakeSecretStore.h"
#include "support/TestSupport.h"
#include "transcription/WhisperFileTranscriber.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

namespace {

// A keyring that does not answer: every call waits until the test lets it go.
class HeldKeyring final : public platform::SecretStore {
public:
    explicit HeldKeyring(platform::SecretStore& inner) : m_inner(inner) {}
    // A failed ASSERT returns from the test before its own release(), and blocked calls would then
    // wait for good.
    ~HeldKeyring() override { release(); }

    std::expected<QString, platform::SecretError> read(const QString& account) override
    {
        hold();
        return m_inner.read(account);
    }
    std::expected<void, platform::SecretError> write(const QString& account, const QString& value) override
    {
        hold();
        return m_inner.write(account, value);
    }
    std::expected<void, platform::SecretError> remove(const QString& account) override
    {
        hold();
        return m_inner.remove(account);
    }
    std::expected<bool, platform::SecretError> unlock() override
    {
        hold();
        return m_inner.unlock();
    }

    // Opens the gate for good: m_open never goes back to false, so later calls pass straight
    // through. Several threads can be waiting, hence notify_all.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    // The count goes up under the lock and the wait then gives the lock up, so waiting() can see a
    // call while it is blocked. The predicate covers spurious wakeups and a release that came
    // before the wait.
    void hold()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }

    platform::SecretStore& m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// Gives the same sentence for any samples. transcribeOnce compares against that text and asks for
// "en", the one language accepted here, so change them together.
class FixedRecognizer final : public WhisperRecognizer {
public:
    std::expected<QStringList, whisper::WhisperError> transcribe(std::span<const float>,
                                                                 const whisper::DecodingOptions&,
                                                                 const CancellationToken&) override
    {
        return QStringList{QStringLiteral("Hello there.")};
    }
    bool hasLanguage(const QString& code) const override { return code == QLatin1String("en"); }
};

// Ignores the model path, so what the model file contains has no effect on the result.
class FixedLoader final : public WhisperRecognizerLoader {
public:
    std::expected<std::shared_ptr<WhisperRecognizer>, whisper::WhisperError> load(const QString&,
                                                                                  const CancellationToken&) override
    {
        return std::make_shared<FixedRecognizer>();
    }
};

// The global pool as on a machine with that many cores, for the test's length.
class ComputingPoolOf {
public:
    // The old limit is read in the initialiser, before the body overwrites it. The pool is shared
    // by the whole process, so without the restore later tests would run with this limit.
    explicit ComputingPoolOf(int threads) : m_before(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    ~ComputingPoolOf() { QThreadPool::globalInstance()->setMaxThreadCount(m_before); }

private:
    int m_before;
};

// Kept apart so that work which ended in failure is not mistaken for work that is stuck.
struct Outcome {
    bool finished = false;
    bool succeeded = false;
};

// The pointers must stay valid until finished is set, which also happens when starting fails.
// Success needs the returned path to exist on disk.
QCoro::Task<void> recordOnce(RecordingService* service, Outcome* outcome)
{
    auto starting = service->startRecording();
    const auto started = co_await starting;
    if (started) {
        auto stopping = service->stopRecording();
        const auto stopped = co_await stopping;
        outcome->succeeded = stopped.has_value() && QFile::exists(*stopped);
    }
    outcome->finished = true;
}

QCoro::Task<void> transcribeOnce(WhisperFileTranscriber* transcriber, QString audio, Outcome* outcome)
{
    auto transcribing = transcriber->transcribe(std::move(audio), QStringLiteral("en"), false);
    const auto text = co_await transcribing;
    outcome->succeeded = text.has_value() && *text == QStringLiteral("Hello there.");
    outcome->finished = true;
}

// Counts completions, not successes: the awaited result is dropped. The task is taken by value so
// that it lives in this coroutine's frame while suspended.
QCoro::Task<void> keyringCall(QCoro::Task<std::optional<QString>> call, int* done)
{
    co_await call;
    ++*done;
}

QCoro::Task<void> keyringCall(QCoro::Task<bool> call, int* done)
{
    co_await call;
    ++*done;
}

}  // namespace

// A keyring that does not answer holds its callers, never a dictation: with
// more keyring calls waiting than a 2-core machine has cores, the recorder's
// and the transcriber's background work still runs.
TEST(BackgroundPools, AHeldKeyringLeavesTheRecorderAndTheTranscriberTheirThreads)
{
    // Declared first, so the old limit comes back after the other locals are destroyed.
    ComputingPoolOf twoCores(2);
    ScopedXdgHome home;
    platform::FakeSecretStore secrets;
    HeldKeyring keyring(secrets);
    KeychainStore keychain(keyring);

    // Four reads and one write, against two pool threads. The first wait below asks for just two
    // blocked calls: if the keyring shared that pool, no more than two could ever block, and the
    // test would still reach its real check.
    constexpr int kHeldCalls = 5;
    int keyringDone = 0;
    std::vector<QCoro::Task<void>> keyringCalls;
    for (int i = 0; i < kHeldCalls - 1; ++i)
        keyringCalls.push_back(
            keyringCall(keychain.readAsync(QStringLiteral("ai.vendor%1.apiKey").arg(i)), &keyringDone));
    // The one write; its value is looked up at the end to show that a held call completes once
    // released.
    keyringCalls.push_back(
        keyringCall(keychain.writeAsync(QStringLiteral("ai.openAI.apiKey"), QStringLiteral("sk-new")), &keyringDone));
    // The keyring calls are under way (on today's pools, they have taken every computing thread).
    ASSERT_TRUE(waitUntil([&] { return keyring.waiting() >= 2; }));

    QTemporaryDir recordings;
    platform::FakeAudioInput input;
    RecordingService recorder(input, [&]() -> std::expected<QString, QString> { return recordings.path(); });

    const QString folder = WhisperModelManager::modelFolder(WhisperVariant::small().modelVariantName);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile model(folder + QLatin1Char('/') + WhisperVariant::small().fileName());
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("a model the fixed loader never reads");
    model.close();
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString audio = QDir(home.root()).filePath(QStringLiteral("speech.wav"));
    // Half a second of a 300 Hz tone, mono at 16000 Hz, so 8000 samples. If sox is not installed,
    // execute returns a negative code and the test stops here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {"-n", "-r", "16000", "-c", "1", audio, "synth", "0.5", "sine", "300"}),
              0);
    FixedLoader loader;
    WhisperFileTranscriber transcriber(WhisperVariant::small(), loader);

    Outcome recorded;
    Outcome transcribed;
    // Both are started before either is waited for, so they run alongside the held calls and each
    // other.
    auto recording = recordOnce(&recorder, &recorded);
    auto transcription = transcribeOnce(&transcriber, audio, &transcribed);
    // Not a timing check: the work takes a moment, and the bound is only how
    // long to wait before judging it stuck behind the keyring.
    const bool ranWhileHeld = waitUntil([&] { return recorded.finished && transcribed.finished; }, 60s);
    EXPECT_TRUE(ranWhileHeld) << "recorded " << recorded.finished << ", transcribed " << transcribed.finished;
    // Each held call waits on its own thread.
    EXPECT_TRUE(waitUntil([&] { return keyring.waiting() == kHeldCalls; })) << keyring.waiting();
    // Zero here shows that the work above finished with the gate still shut.
    EXPECT_EQ(keyringDone, 0);

    keyring.release();
    // Asks for both outcomes again because the earlier EXPECT does not stop the test, and the
    // success flags mean nothing until the work has ended.
    ASSERT_TRUE(waitUntil([&] { return recorded.finished && transcribed.finished && keyringDone == kHeldCalls; }, 60s));
    EXPECT_TRUE(recorded.succeeded);
    EXPECT_TRUE(transcribed.succeeded);
    // Reads the inner store directly; a failed read becomes an empty string and so a mismatch.
    EXPECT_EQ(secrets.read(QStringLiteral("ai.openAI.apiKey")).value_or(QString()), QStringLiteral("sk-new"));
    waitForBackgroundWork();
}
