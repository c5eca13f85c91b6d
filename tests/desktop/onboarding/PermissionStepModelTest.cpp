/*
 * Checks how the permission step turns probe answers into a state and into permission to continue.
 * Probes stands in for the system: its functions run in the background, while the test changes the
 * answers and waits for the model to react. The model begins in the checking state and leaves it
 * when an answer arrives or the time limit passes. Accessibility can also be polled, which ends on
 * a grant or on request, and under Wayland it may be passed without a grant.
 */
#include "desktop/onboarding/PermissionStepModel.h"
#include "support/TestSupport.h"

#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace quilo;
using Kind = PermissionStepModel::Kind;
using State = PermissionStepModel::State;
using platform::MicrophoneCheck;
using MicProblem = platform::MicrophoneCheck::Problem;
using AxProblem = platform::AccessibilityStatus::Problem;

namespace {

// Holds the answers the probes will give. The fields are atomic because the test thread changes
// them while background threads read them.
struct Probes {
    std::atomic<MicProblem> microphone{MicProblem::noUsableSource};
    std::atomic<bool> trusted{false};
    std::atomic<int> accessibilityChecks{0};
    std::atomic<int> delayMs{0};
    // A plain bool, so it has to be set before the first check starts; the Wayland test does so.
    bool wayland = false;

    // The probe functions keep a pointer to this object, and one may still be running after its
    // model has timed out. Waiting here keeps the fields alive until the last has returned.
    // Declare the Probes before the model, so that the model goes first.
    ~Probes() { test::waitForBackgroundWork(); }

    // The functions read the fields when they are called, so a test can change the answer after
    // the model is built. The default limit of ten seconds is long enough that only the test with
    // its own limit runs into it.
    PermissionProbes make(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return {[this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
                    return MicrophoneCheck{microphone.load()};
                },
                [this] {
                    // Counted on entry, so the tests can tell that a check took place whatever it
                    // answered.
                    ++accessibilityChecks;
                    if (wayland)
                        return platform::AccessibilityStatus{false, QStringLiteral("Wayland"), AxProblem::wayland};
                    return platform::AccessibilityStatus{trusted.load(),
                                                         trusted ? QString() : QStringLiteral("no RECORD"),
                                                         trusted ? AxProblem::none : AxProblem::noRecord};
                },
                timeout};
    }
};

// Returns as soon as the condition holds; the ten seconds are only a ceiling for slow machines,
// and running into it gives false.
bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(10)); }

}  // namespace

TEST(PermissionStep, MicrophoneStatesFollowTheSoundServer)
{
    struct Case {
        MicProblem answer;
        State state;
    };
    // A refusal and the lack of a usable source end in different states, denied and missing, and
    // neither lets the user continue.
    for (const Case c : {Case{MicProblem::none, State::granted}, Case{MicProblem::refused, State::denied},
                         Case{MicProblem::noUsableSource, State::missing}}) {
        Probes probes;
        probes.microphone = c.answer;
        PermissionStepModel model(Kind::microphone, probes.make());
        EXPECT_EQ(model.state(), State::checking);
        EXPECT_FALSE(model.continueEnabled()) << "not before the answer";
        model.check();
        ASSERT_TRUE(settle([&] { return model.state() != State::checking; }));
        EXPECT_EQ(model.state(), c.state);
        EXPECT_EQ(model.continueEnabled(), c.state == State::granted);
    }
}

TEST(PermissionStep, AProbeThatDoesNotAnswerInTimeCountsAsMissingAndItsLateAnswerIsDropped)
{
    Probes probes;
    probes.microphone = MicProblem::none;
    probes.delayMs = 1500;
    // The probe sleeps 1500 ms against a limit of 100 ms, so the timeout comes first by a wide
    // margin and the "granted" answer arrives late.
    PermissionStepModel model(Kind::microphone, probes.make(std::chrono::milliseconds(100)));
    model.check();
    ASSERT_TRUE(settle([&] { return model.state() != State::checking; }));
    EXPECT_EQ(model.state(), State::missing);
    // First lets the slow probe return, then delivers the events it may have queued. Without both,
    // the check below could pass simply because the answer had not arrived yet.
    test::waitForBackgroundWork();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.state(), State::missing) << "the late answer is dropped";

    // A timeout does not stick: a new check with a quick answer can still grant.
    probes.delayMs = 0;
    model.check();
    ASSERT_TRUE(settle([&] { return model.isGranted(); }));
}

TEST(PermissionStep, AccessibilityIsPolledUntilItHolds)
{
    Probes probes;
    PermissionStepModel model(Kind::accessibility, probes.make());
    model.startPolling();
    // Two checks, because a single one could come from the start of polling alone.
    ASSERT_TRUE(settle([&] { return probes.accessibilityChecks >= 2; }));
    EXPECT_EQ(model.state(), State::missing);
    EXPECT_EQ(model.reason(), QStringLiteral("no RECORD"));
    EXPECT_FALSE(model.continueEnabled());
    probes.trusted = true;
    ASSERT_TRUE(settle([&] { return model.isGranted(); }));
    const int checks = probes.accessibilityChecks;
    // The condition never holds, so this waits the full 1.5 seconds and gives a further poll time
    // to show up.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(probes.accessibilityChecks, checks) << "polling stops once granted";

    // Stopped polling checks no more.
    Probes other;
    PermissionStepModel stopped(Kind::accessibility, other.make());
    stopped.startPolling();
    ASSERT_TRUE(settle([&] { return stopped.state() == State::missing; }));
    stopped.stopPolling();
    // Read after stopPolling, so checks made before the stop do not count against it.
    const int before = other.accessibilityChecks;
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(other.accessibilityChecks, before);
}

TEST(PermissionStep, OnWaylandAccessibilityMayBeSkippedWithAWarning)
{
    Probes probes;
    probes.wayland = true;
    PermissionStepModel accessibility(Kind::accessibility, probes.make());
    EXPECT_FALSE(accessibility.continueEnabled()) << "not before the check";
    accessibility.check();
    // The state is missing, as without Wayland, yet continuing is allowed. The exception comes
    // from the reported problem, not from the state.
    ASSERT_TRUE(settle([&] { return accessibility.state() == State::missing; }));
    EXPECT_TRUE(accessibility.isWaylandSession());
    EXPECT_TRUE(accessibility.continueEnabled());
    PermissionStepModel microphone(Kind::microphone, probes.make());
    EXPECT_FALSE(microphone.continueEnabled()) << "the microphone works on Wayland: no way around it";
}
