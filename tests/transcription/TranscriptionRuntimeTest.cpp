/*
 * Drives one TranscriptionRuntime through overlapping prepare, transcribe and unload calls, and
 * checks who gets a result, who is cancelled and in what order models are built and released.
 * Gated transcribers hold a load or decode open until the test finishes it, so a second call can
 * be made at a known point of the first. A QCoro task starts running when it is called, so a call
 * alone begins the work and runTask collects the outcome later. The recorded calls show what
 * reached the transcribers, and the captured log shows the runtime's waits and transitions in
 * between.
 */
#include "core/Log.h"
#include "support/GatedTranscriber.h"
#include "support/TestSupport.h"
#include "transcription/TranscriptionRuntime.h"

#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::GatedTranscribers;
using Residency = TranscriptionRuntime::Residency;
using Resolution = TranscriptionRuntime::Resolution;

namespace {

// Only the model varies between the resolutions used here, and a Whisper key depends on nothing
// else.
Resolution whisperResolution(const WhisperVariant& v)
{
    return Resolution{TranscriptionEngine::whisper, v, QStringLiteral("en"), true, false};
}
const Resolution k1 = whisperResolution(WhisperVariant::small());
const Resolution k2 = whisperResolution(WhisperVariant::smallEnglish());
// Must follow k1 and k2, because objects at namespace scope in one file are initialised from top
// to bottom. The keys are whisper:whisper-small and whisper:whisper-small.en.
const QString key1 = k1.cacheKey();
const QString key2 = k2.cacheKey();

// The result is tested first because error() may be called only when there is no value. A success
// and a failure of another kind both give false.
bool isCancelled(const TranscriptionResult<void>& r) { return !r && r.error().isCancelled(); }

// Lines of `all` that start with one of `wanted`'s lines appear in this order.
::testing::AssertionResult inOrder(const QStringList& all, const QStringList& wanted)
{
    // The position is never reset, so each wanted line is searched for after the one before it.
    // Other log lines may lie in between, and since only the start is compared, a wanted line can
    // stop before a part that varies, such as a duration.
    qsizetype at = 0;
    for (const QString& line : wanted) {
        while (at < all.size() && !all[at].startsWith(line)) ++at;
        if (at == all.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << line.toStdString() << "\nlog:\n"
                                                 << all.join(QLatin1Char('\n')).toStdString();
        // Steps past the match, so the same text wanted twice needs two log lines.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Member order matters: the runtime is made from gated, so gated is built before it and destroyed
// after it.
class RuntimeTest : public ::testing::Test {
protected:
    // Gives up after five seconds and returns false, so the tests wrap it in ASSERT_TRUE and a
    // stuck runtime fails instead of hanging.
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(5)); }
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    LogCapture capture;
    QStringList log() const { return capture.messages(LogCategory::transcription); }
};

}  // namespace

TEST_F(RuntimeTest, ResidencyFollowsLoadAndUnload)
{
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded);
    auto first = runtime.prepare(k1);
    // Waits until the load has reached its gate; from here it cannot finish until finishLoad is
    // called.
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    EXPECT_EQ(runtime.residency(k1), Residency::loading);
    // Residency is answered per key, so a load of one model says nothing about another.
    EXPECT_EQ(runtime.residency(k2), Residency::notLoaded);

    // The same key again while loading joins the running load.
    auto second = runtime.prepare(k1);
    // One finish answers both callers, because the second request joined the load and started none
    // of its own.
    gated.finishLoad(key1);
    EXPECT_TRUE(test::runTask(std::move(first)).has_value());
    EXPECT_TRUE(test::runTask(std::move(second)).has_value());
    EXPECT_EQ(gated.calls, (QStringList{"make " + key1, "prepare " + key1}));
    EXPECT_EQ(runtime.residency(k1), Residency::ready);
    EXPECT_TRUE(inOrder(log(),
                        {"Runtime.prepare requested key=whisper:whisper-small residency=notLoaded",
                         "Runtime.ensurePrepared transition generation=1 from=none to=whisper:whisper-small",
                         "Runtime.ensurePrepared created transcriber key=whisper:whisper-small; loading now",
                         "Runtime.prepare requested key=whisper:whisper-small residency=loading",
                         "Runtime.ensurePrepared awaiting existing load key=whisper:whisper-small",
                         "Runtime.prepare ready key=whisper:whisper-small after ",
                         "Runtime.ensurePrepared existing load returned key=whisper:whisper-small"}));

    // Cache hit, then unload.
    EXPECT_TRUE(test::runTask(runtime.prepare(k1)).has_value());
    // The unload has begun but is not awaited yet, which lets the next line see the state in
    // between.
    auto unloading = runtime.unload();
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded) << "even before the release has finished";
    test::runTask(std::move(unloading));
    EXPECT_EQ(gated.calls.last(), "unload " + key1);
    // The unload is generation 2 although prepare was called three times: joining a load and
    // hitting the cache do not start a new generation.
    EXPECT_TRUE(inOrder(
        log(),
        {"Runtime.ensurePrepared cache hit key=whisper:whisper-small",
         "Runtime.unload requested generation=2 current=whisper:whisper-small",
         "Runtime.releaseCurrent unloading key=whisper:whisper-small",
         "Runtime.releaseCurrent released key=whisper:whisper-small", "Runtime.unload completed generation=2"}));
}

TEST_F(RuntimeTest, ASwitchDuringALoadCancelsItAndUnloadsBeforeBuilding)
{
    auto first = runtime.prepare(k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    // Asking for another key is what cancels the first load. No finishLoad is called for key1, yet
    // its task ends.
    auto second = runtime.prepare(k2);
    const auto firstResult = test::runTask(std::move(first));
    EXPECT_TRUE(isCancelled(firstResult));
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key2); }));
    EXPECT_EQ(runtime.residency(k2), Residency::loading);
    gated.finishLoad(key2);
    EXPECT_TRUE(test::runTask(std::move(second)).has_value());
    EXPECT_EQ(runtime.residency(k2), Residency::ready);
    // The cancelled transcriber had been made, so it is unloaded before the next one is made. The
    // runtime does not hold two models at once.
    EXPECT_EQ(gated.calls,
              (QStringList{"make " + key1, "prepare " + key1, "unload " + key1, "make " + key2, "prepare " + key2}));
    EXPECT_TRUE(inOrder(
        log(),
        {"Runtime.ensurePrepared transition generation=2 from=whisper:whisper-small to=whisper:whisper-small.en",
         "Runtime.ensurePrepared cancelling previous model load before whisper:whisper-small.en",
         "Runtime.ensurePrepared previous model load returned",
         "Runtime.releaseCurrent unloading key=whisper:whisper-small",
         "Runtime.releaseCurrent released key=whisper:whisper-small",
         "Runtime.ensurePrepared created transcriber key=whisper:whisper-small.en; loading now"}));
}

TEST_F(RuntimeTest, SwitchingAwayAndBackDuringATranscriptionReusesTheModel)
{
    // The comma expression opens the load gate before prepare runs, so this load finishes without
    // a finishLoad call.
    ASSERT_TRUE((gated.gateLoads = false, test::runTask(runtime.prepare(k1)).has_value()));
    auto decode = runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingDecode(key1); }));
    // Neither request can act while the decode runs. By the time it ends, the newest request wants
    // the model that is still held, so there is nothing to release or build.
    auto away = runtime.prepare(k2);
    auto back = runtime.prepare(k1);
    // Both requests must be seen waiting before the decode ends; otherwise the first could go
    // ahead alone and release the model.
    ASSERT_TRUE(settle([&] { return log().filter(QStringLiteral("waiting for active transcription")).size() == 2; }));
    EXPECT_FALSE(gated.calls.contains("unload " + key1)) << "nothing is released under a running decode";
    gated.finishDecode(key1, QStringLiteral("hello"));
    EXPECT_EQ(test::runTask(std::move(decode)), TranscriptionResult<QString>(QStringLiteral("hello")));
    // The request was overtaken by a newer one while it waited, so it ends as cancelled without
    // building anything.
    EXPECT_TRUE(isCancelled(test::runTask(std::move(away))));
    EXPECT_TRUE(test::runTask(std::move(back)).has_value());
    EXPECT_EQ(gated.calls, (QStringList{"make " + key1, "prepare " + key1, "transcribe " + key1}));
    EXPECT_EQ(runtime.residency(k1), Residency::ready);
    EXPECT_TRUE(inOrder(log(),
                        {"Runtime.transcribe requested key=whisper:whisper-small residency=ready",
                         "Runtime.transcribe model ready key=whisper:whisper-small; starting decode",
                         "Runtime lifecycle waiting for active transcription id=1",
                         "Runtime lifecycle active transcription finished id=1"}));
    // Checked apart from the ordered list, which leaves this line's place among the others open.
    EXPECT_TRUE(capture.contains(QStringLiteral("Runtime.transcribe decode completed key=whisper:whisper-small")));
}

TEST_F(RuntimeTest, TheSameKeyTwiceWhileWaitingLetsOnlyTheNewestBuild)
{
    gated.gateLoads = false;
    ASSERT_TRUE(test::runTask(runtime.prepare(k1)).has_value());
    auto decode = runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingDecode(key1); }));
    // There is no load of k2 to join yet, as both requests are still waiting for the decode. The
    // older one is therefore cancelled by the newer one, even though the key is the same.
    auto older = runtime.prepare(k2);
    auto newer = runtime.prepare(k2);
    gated.finishDecode(key1, QStringLiteral("x"));
    EXPECT_TRUE(isCancelled(test::runTask(std::move(older))));
    EXPECT_TRUE(test::runTask(std::move(newer)).has_value());
    // Filtering on "make " leaves one entry per model, which shows that k2 was built once for two
    // requests.
    EXPECT_EQ(gated.calls.filter(QStringLiteral("make ")), (QStringList{"make " + key1, "make " + key2}));
    test::runTask(std::move(decode));
}

TEST_F(RuntimeTest, OverlappingDecodesAreAllWaitedForBeforeASwitchReleasesTheModel)
{
    auto loading = runtime.prepare(k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    // Both pass the wait for active transcriptions before either registers.
    auto a = runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1);
    // Both calls are held up by the load, so no transcription is active when either looks for one.
    // This is how two decodes come to overlap.
    auto b = runtime.transcribe(QStringLiteral("/tmp/b.m4a"), k1);
    gated.finishLoad(key1);
    // Counts exact entries and waits for two, so both decodes are running before the switch is
    // requested.
    ASSERT_TRUE(settle([&] { return gated.calls.count("transcribe " + key1) == 2; }));
    auto switching = runtime.prepare(k2);
    // Ends the decode that started first, as the results checked below show: a gets "first" and b
    // gets "second".
    gated.finishDecode(key1, QStringLiteral("first"));
    // When the first decode ends, the switch has to look again and find the second. Waiting once
    // would release the model while it is still in use.
    ASSERT_TRUE(settle([&] {
        return log().filter(QStringLiteral("Runtime lifecycle waiting for active transcription id=2")).size() == 1;
    }));
    EXPECT_FALSE(gated.calls.contains("unload " + key1)) << "the second decode still uses the model";
    gated.finishDecode(key1, QStringLiteral("second"));
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key2); }));
    gated.finishLoad(key2);
    EXPECT_TRUE(test::runTask(std::move(switching)).has_value());
    EXPECT_EQ(test::runTask(std::move(a)), TranscriptionResult<QString>(QStringLiteral("first")));
    EXPECT_EQ(test::runTask(std::move(b)), TranscriptionResult<QString>(QStringLiteral("second")));
    EXPECT_TRUE(test::runTask(std::move(loading)).has_value());
    EXPECT_EQ(gated.calls,
              (QStringList{"make " + key1, "prepare " + key1, "transcribe " + key1, "transcribe " + key1,
                           "unload " + key1, "make " + key2, "prepare " + key2}));
    EXPECT_TRUE(inOrder(log(),
                        {"Runtime lifecycle waiting for active transcription id=1",
                         "Runtime lifecycle active transcription finished id=1",
                         "Runtime lifecycle waiting for active transcription id=2",
                         "Runtime lifecycle active transcription finished id=2",
                         "Runtime.releaseCurrent unloading key=whisper:whisper-small"}));
}

TEST_F(RuntimeTest, UnloadDuringALoadCancelsItAndEmptiesTheRuntime)
{
    auto loading = runtime.prepare(k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    // Joins the running load, so the unload has two callers to answer.
    auto waiter = runtime.prepare(k1);
    // Runs to its end although the load's gate was never opened: the unload cancels the load and
    // does not wait for it to succeed.
    test::runTask(runtime.unload());
    EXPECT_TRUE(isCancelled(test::runTask(std::move(loading))));
    EXPECT_TRUE(isCancelled(test::runTask(std::move(waiter))));
    // Even a model that never finished loading gets its unload call, since its transcriber had
    // already been made.
    EXPECT_EQ(gated.calls, (QStringList{"make " + key1, "prepare " + key1, "unload " + key1}));
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded);
}

TEST_F(RuntimeTest, UnloadDuringATranscriptionWaitsForItBeforeReleasing)
{
    gated.gateLoads = false;
    ASSERT_TRUE(test::runTask(runtime.prepare(k1)).has_value());
    auto decode = runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingDecode(key1); }));
    auto unloading = runtime.unload();
    // Residency drops as soon as the unload is requested, even though the decode still uses the
    // model. It tells what the runtime will offer next, not what is still in memory.
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded);
    ASSERT_TRUE(settle([&] {
        return !log().filter(QStringLiteral("Runtime lifecycle waiting for active transcription id=1")).isEmpty();
    }));
    EXPECT_FALSE(gated.calls.contains("unload " + key1)) << "nothing is released under a running decode";
    gated.finishDecode(key1, QStringLiteral("kept"));
    test::runTask(std::move(unloading));
    // An unload does not cancel a decode that is under way, so its text still reaches the caller.
    EXPECT_EQ(test::runTask(std::move(decode)), TranscriptionResult<QString>(QStringLiteral("kept")));
    EXPECT_EQ(gated.calls, (QStringList{"make " + key1, "prepare " + key1, "transcribe " + key1, "unload " + key1}));
    EXPECT_TRUE(inOrder(
        log(),
        {"Runtime.unload requested generation=2 current=whisper:whisper-small",
         "Runtime lifecycle waiting for active transcription id=1",
         "Runtime lifecycle active transcription finished id=1",
         "Runtime.releaseCurrent unloading key=whisper:whisper-small",
         "Runtime.releaseCurrent released key=whisper:whisper-small", "Runtime.unload completed generation=2"}));
}

TEST_F(RuntimeTest, FailuresLeaveNothingHeld)
{
    // A load that fails: every waiter gets its error, and the next request tries again.
    const EngineError broken = EngineError::engineUnavailable(QStringLiteral("Whisper"), QStringLiteral("bad model"));
    auto first = runtime.prepare(k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    auto joined = runtime.prepare(k1);
    // The error goes to the caller that started the load and to the one that joined it.
    gated.finishLoad(key1, std::unexpected(TranscriptionError(broken)));
    EXPECT_EQ(test::runTask(std::move(first)), TranscriptionResult<void>(std::unexpect, broken));
    EXPECT_EQ(test::runTask(std::move(joined)), TranscriptionResult<void>(std::unexpect, broken));
    // A failed load is not remembered, so the next prepare starts from scratch: the count below is
    // two, one failed and one successful.
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded);
    EXPECT_TRUE(capture.contains(QStringLiteral("Runtime.prepare failed key=whisper:whisper-small after ")));
    gated.gateLoads = false;
    EXPECT_TRUE(test::runTask(runtime.prepare(k1)).has_value());
    EXPECT_EQ(gated.calls.count("prepare " + key1), 2);

    // A transcriber that cannot be built leaves the key not loaded rather than loading forever.
    gated.makeFailure = EngineError::modelNotDownloaded(QStringLiteral("ggml-small.en"));
    // The factory's error is passed through unchanged to the caller.
    EXPECT_EQ(test::runTask(runtime.prepare(k2)), TranscriptionResult<void>(std::unexpect, *gated.makeFailure));
    EXPECT_EQ(runtime.residency(k2), Residency::notLoaded);

    // Not ready: the readiness error, before anything starts.
    gated.makeFailure.reset();
    gated.readinessFailure = EngineError::modelNotDownloaded(QStringLiteral("ggml-small"));
    // Emptied so that the check below sees only what the refused call did: no make and no prepare.
    gated.calls.clear();
    const auto refused = test::runTask(runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1));
    EXPECT_EQ(refused, TranscriptionResult<QString>(std::unexpect, *gated.readinessFailure));
    EXPECT_TRUE(gated.calls.isEmpty());

    // A failed decode is passed on and the model stays loaded.
    gated.readinessFailure.reset();
    const EngineError decodeError = EngineError::transcriptionFailed(QStringLiteral("garbled"));
    // The load gate is still open, so a load needed on the way to this decode would finish by
    // itself.
    auto decode = runtime.transcribe(QStringLiteral("/tmp/a.m4a"), k1);
    ASSERT_TRUE(settle([&] { return gated.hasPendingDecode(key1); }));
    gated.finishDecode(key1, std::unexpected(TranscriptionError(decodeError)));
    EXPECT_EQ(test::runTask(std::move(decode)), TranscriptionResult<QString>(std::unexpect, decodeError));
    // A failed load leaves the key not loaded, but a failed decode says nothing against the model,
    // so it is kept for the next request.
    EXPECT_EQ(runtime.residency(k1), Residency::ready);
    EXPECT_TRUE(capture.contains(QStringLiteral("Runtime.transcribe decode failed key=whisper:whisper-small: ")));
}

TEST(TranscriptionRuntimeResidency, RawValues)
{
    // Each value must survive the way to its string and back; parsing is case-sensitive, so
    // "Ready" is refused.
    for (Residency r : {Residency::notLoaded, Residency::loading, Residency::ready})
        EXPECT_EQ(TranscriptionRuntime::residencyFromRawValue(TranscriptionRuntime::rawValue(r)), r);
    EXPECT_FALSE(TranscriptionRuntime::residencyFromRawValue(QStringLiteral("Ready")));
}

// The program ends while a model loads (an engine preparation after a
// dictation, a change of model): the load stops computing and ends as
// cancelled, and nothing is held for it.
TEST_F(RuntimeTest, AtTheProgramsEndALoadUnderWayEndsAsCancelled)
{
    // Empty means the load has not answered yet, which a result alone could not express.
    std::optional<TranscriptionResult<void>> outcome;
    // The lambda captures nothing and takes references as parameters. The lambda object is gone at
    // the end of this statement while the coroutine is still suspended, so captures would dangle,
    // whereas parameters are kept in the coroutine's frame.
    [](TranscriptionRuntime& r, std::optional<TranscriptionResult<void>>& into) -> QCoro::Task<void> {
        into = co_await r.prepare(k1);
    }(runtime, outcome);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    // No finishLoad follows, so only this call can bring the load to an end.
    runtime.stopComputing();
    ASSERT_TRUE(settle([&] { return outcome.has_value(); })) << "the load goes on";
    EXPECT_TRUE(isCancelled(*outcome));
    EXPECT_EQ(runtime.residency(k1), Residency::notLoaded);
}

// A runtime may go while its load is under way (the window or test that owned
// it closes): the load stops, whoever awaits it is answered cancelled, and the
// load's end touches nothing of what the runtime was, here a new runtime built
// in its place and in the middle of its own load of the same model.
TEST_F(RuntimeTest, ARuntimeGoneDuringALoadLeavesTheOneBuiltInItsPlaceAlone)
{
    // The task is taken by value, so it moves into the coroutine's frame and lives until the load
    // has answered. The outcome is taken by reference and must outlive that.
    const auto awaitInto = [](QCoro::Task<TranscriptionResult<void>> task,
                              std::optional<TranscriptionResult<void>>& into) -> QCoro::Task<void> {
        into = co_await std::move(task);
    };
    // Raw storage gives both runtimes the same address. If the old load still wrote through a
    // pointer to its runtime, it would hit the new one, and the checks below would show it.
    alignas(TranscriptionRuntime) std::byte place[sizeof(TranscriptionRuntime)];
    auto* gone = ::new (place) TranscriptionRuntime(gated.makeRuntime());
    std::optional<TranscriptionResult<void>> goneOutcome;
    awaitInto(gone->prepare(k1), goneOutcome);
    ASSERT_TRUE(settle([&] { return gated.hasPendingLoad(key1); }));
    // An object made with placement new has to be destroyed by hand. Here that happens while its
    // load is still held at the gate.
    gone->~TranscriptionRuntime();

    // The new runtime starts its own load before the test waits for the old answer, so a late end
    // of the old load would find it here.
    auto* next = ::new (place) TranscriptionRuntime(gated.makeRuntime());
    std::optional<TranscriptionResult<void>> nextOutcome;
    awaitInto(next->prepare(k1), nextOutcome);
    ASSERT_TRUE(settle([&] { return goneOutcome.has_value(); })) << "the load of a runtime that is gone goes on";
    EXPECT_TRUE(isCancelled(*goneOutcome));
    // If the old load's end had cleared the state at this address, this would read notLoaded.
    EXPECT_EQ(next->residency(k1), Residency::loading);
    EXPECT_TRUE(gated.hasPendingLoad(key1)) << "the new runtime's own load was stopped";

    gated.finishLoad(key1);
    ASSERT_TRUE(settle([&] { return nextOutcome.has_value(); }));
    EXPECT_TRUE(nextOutcome->has_value());
    EXPECT_EQ(next->residency(k1), Residency::ready);
    // Both runtimes made and prepared a transcriber of their own, and the destroyed one left no
    // unload entry. The list is read before the second runtime is destroyed.
    EXPECT_EQ(gated.calls, (QStringList{"make " + key1, "prepare " + key1, "make " + key1, "prepare " + key1}));
    // Called by hand for the same reason as above, while the storage and the gated transcribers
    // still exist.
    next->~TranscriptionRuntime();
}
