/*
 * Runs OllamaRecoveryModel through its coroutines with the server, the launcher and the pauses
 * replaced by callbacks from FakeOllama. A test sets up the fake, hands its actions to a model,
 * drives startAndRecover or probe to the end with test::runTask, and then compares the fake's
 * counters with the state and signals the model published. Two tests swap in a probe of their own,
 * to hold a request in flight or to change the world during it. The last test leaves the model
 * aside and checks launchOllamaApplication against a fake launcher and the captured log.
 */
#include "core/Log.h"
#include "desktop/ai/OllamaRecoveryModel.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using Status = OllamaService::Status;
using namespace std::chrono_literals;

namespace {

OllamaModel model(const QString& name, std::optional<qint64> size = std::nullopt)
{
    return OllamaModel{name, std::nullopt, std::nullopt, size};
}

// Actions on a fake clock: the server answers from the `answers` list (the
// last one repeats), pauses are recorded and end at once unless cancelled.
struct FakeOllama {
    QList<Status> answers{Status::notDetected()};
    int probes = 0;
    bool installed = true;
    std::optional<bool> startResult = true;
    int starts = 0;
    QList<std::chrono::milliseconds> pauses;
    CancellationSource* cancelDuringPause = nullptr;
    int cancelAtPause = -1;

    // The callbacks capture this, so the fake has to outlive the model that runs them; the tests
    // declare it first.
    OllamaRecoveryModel::Actions actions()
    {
        OllamaRecoveryModel::Actions a;
        a.probe = [this]() -> QCoro::Task<Status> {
            // The index stops at the last answer: with two answers the sixth probe reads min(5, 1)
            // = 1. The list therefore needs at least one entry.
            const Status s = answers.at(std::min<qsizetype>(probes, answers.size() - 1));
            ++probes;
            co_return s;
        };
        a.start = [this]() -> QCoro::Task<bool> {
            ++starts;
            co_return *startResult;
        };
        a.installationCheck = [this] { return installed; };
        a.sleep = [this](std::chrono::milliseconds d, CancellationToken cancel) -> QCoro::Task<bool> {
            pauses.append(d);
            // The pause is appended before the comparison, so cancelAtPause counts from 1 and its
            // default of -1 matches no pause. Cancelling comes before the token is read, so this
            // same pause already reports false.
            if (cancelDuringPause && pauses.size() == cancelAtPause) cancelDuringPause->cancel();
            co_return !cancel.isCancelled();
        };
        return a;
    }
};

}  // namespace

TEST(OllamaRecoveryModel, StartAndRecoverProbesUntilTheServerAnswersOrTheAttemptsRunOut)
{
    struct Case {
        const char* name;
        bool launches;
        QList<Status> answers;
        int probes;
        int pauses;
    };
    const Status ready = Status::ready({model(QStringLiteral("qwen3"))});
    // Pauses lie only between probes, so a full run of 20 probes has 19 of them and none after the
    // last. A launch that reports false still gets one probe, without a pause.
    const QList<Case> cases{
        {"not installed: one probe", false, {Status::notDetected()}, 1, 0},
        {"answers on the third probe", true, {Status::notDetected(), Status::notDetected(), ready}, 3, 2},
        {"never answers", true, {Status::notDetected()}, 20, 19},
        {"an empty model list counts as running", true, {Status::notDetected(), Status::ready({})}, 2, 1},
    };
    for (const Case& c : cases) {
        FakeOllama fake;
        fake.answers = c.answers;
        fake.startResult = c.launches;
        OllamaRecoveryModel recovery(fake.actions());
        QSignalSpy starting(&recovery, &OllamaRecoveryModel::isStartingChanged);
        test::runTask(recovery.startAndRecover());
        EXPECT_EQ(fake.starts, 1) << c.name;
        EXPECT_EQ(fake.probes, c.probes) << c.name;
        EXPECT_EQ(fake.pauses.size(), c.pauses) << c.name;
        for (const auto pause : fake.pauses) EXPECT_EQ(pause, 500ms) << c.name;
        EXPECT_FALSE(recovery.isStarting()) << c.name;
        // One change to starting and one back, also when the launch fails.
        EXPECT_EQ(starting.count(), 2) << c.name;
        // Finds the answer the last probe received: 20 probes over one answer give min(20, 1) - 1
        // = 0, and 3 probes over three answers give index 2.
        EXPECT_EQ(recovery.status(), c.answers.at(std::min<qsizetype>(c.probes, c.answers.size()) - 1)) << c.name;
    }
}

TEST(OllamaRecoveryModel, CancellingDuringAPauseEndsTheRunWithoutAnotherProbe)
{
    FakeOllama fake;
    CancellationSource source;
    fake.cancelDuringPause = &source;
    // The run goes probe, pause, probe, pause; the second pause reports the cancellation, so a
    // third probe would show up as a count of 3.
    fake.cancelAtPause = 2;
    OllamaRecoveryModel recovery(fake.actions());
    test::runTask(recovery.startAndRecover(source.token()));
    EXPECT_EQ(fake.probes, 2);
    EXPECT_EQ(fake.pauses.size(), 2);
    EXPECT_FALSE(recovery.isStarting());
}

TEST(OllamaRecoveryModel, ProbesDoNotOverlapAndAnEqualStatusIsNotPublishedAgain)
{
    FakeOllama fake;
    // A probe that stays in flight until released.
    bool release = false;
    auto actions = fake.actions();
    actions.probe = [&]() -> QCoro::Task<Status> {
        // Counted before the wait, so a request still in flight is already visible in the counter.
        ++fake.probes;
        while (!release) co_await sleepUnlessCancelled(1ms, {});
        co_return Status::ready({model(QStringLiteral("a"), 1)});
    };
    OllamaRecoveryModel recovery(actions);
    QSignalSpy statusSpy(&recovery, &OllamaRecoveryModel::statusChanged);
    // A QCoro task runs at once up to its first suspension, so the model is already probing when
    // this returns.
    auto first = recovery.probe();
    EXPECT_TRUE(recovery.isProbing());
    // The flag is still false here, so a second probe that waited for the first would never let
    // runTask finish.
    test::runTask(recovery.probe());  // returns at once
    EXPECT_EQ(fake.probes, 1);
    release = true;
    test::runTask(std::move(first));
    EXPECT_FALSE(recovery.isProbing());
    EXPECT_EQ(statusSpy.count(), 1);

    test::runTask(recovery.probe());
    EXPECT_EQ(statusSpy.count(), 1) << "the same answer again";

    // The new model has no status yet, so its first answer counts as a change.
    actions.probe = [](void) -> QCoro::Task<Status> { co_return Status::ready({model(QStringLiteral("a"), 2)}); };
    OllamaRecoveryModel other(actions);
    QSignalSpy otherSpy(&other, &OllamaRecoveryModel::statusChanged);
    test::runTask(other.probe());
    EXPECT_EQ(otherSpy.count(), 1);
    EXPECT_EQ(other.status()->models.first().sizeBytes, 2);
}

TEST(OllamaRecoveryModel, InstallationIsCheckedBeforeAndAfterEachProbe)
{
    FakeOllama fake;
    fake.installed = false;
    auto actions = fake.actions();
    actions.probe = [&]() -> QCoro::Task<Status> {
        // The flag turns true only inside the probe, so a model that looked only beforehand would
        // still report false at the end.
        fake.installed = true;  // installed while the server was being asked
        co_return Status::notDetected();
    };
    OllamaRecoveryModel recovery(actions);
    EXPECT_FALSE(recovery.isApplicationInstalled());
    test::runTask(recovery.probe());
    EXPECT_TRUE(recovery.isApplicationInstalled());
}

TEST(OllamaRecoveryModel, LaunchLogsWhyItDidNotStart)
{
    struct Case {
        std::optional<QString> installed;
        std::optional<QString> error;
        bool started;
        LogLevel level;
        QString line;
    };
    const QList<Case> cases{
        {std::nullopt, std::nullopt, false, LogLevel::notice,
         QStringLiteral("Ollama start requested, but the application is not installed")},
        {QStringLiteral("/opt/ollama"), QStringLiteral("permission denied"), false, LogLevel::error,
         QStringLiteral("Could not start Ollama: permission denied")},
        {QStringLiteral("/opt/ollama"), std::nullopt, true, LogLevel::info,
         QStringLiteral("Ollama application launch requested")},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        platform::FakeOllamaLauncher launcher;
        launcher.installedPath = c.installed;
        launcher.launchError = c.error;
        EXPECT_EQ(launchOllamaApplication(launcher), c.started) << c.line.toStdString();
        // A known path leads to one launch attempt even when that attempt fails; without a path
        // nothing is tried.
        EXPECT_EQ(launcher.launched.size(), c.installed ? 1 : 0);
        // The whole list is compared, so a second line in this category fails too. The assertion
        // stops the test before first() could be called on an empty list.
        ASSERT_EQ(logs.messages(LogCategory::ai), QStringList{c.line});
        EXPECT_EQ(logs.records().first().level, c.level);
    }
}
