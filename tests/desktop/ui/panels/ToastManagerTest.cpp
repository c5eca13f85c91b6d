/*
 * Checks when the panel opens, resizes, is held and goes away, using a clock that moves only when
 * a test advances it and fake surfaces that record what is done to them. The tests change the
 * state through show() and dismiss() and play the card's part through the view model, with
 * setHovered, onHeightChange and onClose. Height reports are queued, so events have to be
 * processed before their effect can be read. The fixture keeps its surfaces after the manager has
 * let go of them, so a closed one can still be examined. LevelHistory, which holds the meter's
 * levels, is also tested by itself.
 */
#include "desktop/pipeline/LevelHistory.h"
#include "desktop/ui/panels/PanelFakes.h"
#include "desktop/ui/panels/ToastManager.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using quilo::DictationPanelState;
using quilo::LevelHistory;
using quilo::ToastManager;
using quilo::ToastMode;
using quilo::test::PresenterFixture;

namespace {

// Lets queued height reports reach the presenter.
void settle() { QCoreApplication::processEvents(); }

// Reports a height as the card would and delivers it, without moving the clock: growth shows at
// once, a shrink is only scheduled. A failed assertion leaves just this helper, not the test that
// called it.
void reportHeight(PresenterFixture& f, qreal height)
{
    ASSERT_TRUE(f.manager.viewModel());
    f.manager.viewModel()->onHeightChange(height);
    settle();
}

// One state and the time it is given on screen, counted from show().
struct DismissCase {
    const char* name;
    DictationPanelState state;
    qint64 dismissAfterMs;  // 0: stays until the next state
};

class PanelDismissal : public ::testing::TestWithParam<DismissCase> {};

}  // namespace

TEST_P(PanelDismissal, EachStateGoesAwayOnItsOwnScheduleOrStays)
{
    const DismissCase& c = GetParam();
    PresenterFixture f;
    f.manager.show(c.state);
    ASSERT_TRUE(f.surface());
    // Kept because the manager's panel becomes null on dismissal, while the fixture's surface can
    // still tell whether it was closed.
    auto* shown = f.surface();
    if (c.dismissAfterMs == 0) {
        // Twelve times the longest schedule in the table, so a dismissal set by mistake would have
        // come due.
        f.clock->advance(60'000);
        EXPECT_EQ(f.manager.panel(), shown);
        EXPECT_FALSE(shown->closed);
        return;
    }
    // Checks both sides of the limit: a result is still up at 4999 ms and gone at 5000.
    f.clock->advance(c.dismissAfterMs - 1);
    EXPECT_EQ(f.manager.panel(), shown);
    f.clock->advance(1);
    EXPECT_EQ(f.manager.panel(), nullptr);
    EXPECT_EQ(f.manager.viewModel(), nullptr);
    EXPECT_TRUE(shown->closed);
}

// The names become part of the test names, where only letters, digits and underscores are allowed,
// hence note_saved.
INSTANTIATE_TEST_SUITE_P(
    States, PanelDismissal,
    ::testing::Values(DismissCase{"dictation", DictationPanelState::listening(false), 0},
                      DismissCase{"note", DictationPanelState::listening(true), 0},
                      DismissCase{"transcribing", DictationPanelState::transcribing(), 0},
                      DismissCase{"polishing", DictationPanelState::polishing("raw words"), 0},
                      DismissCase{"pasted", DictationPanelState::finished(ToastMode::copied("hello")), 5000},
                      DismissCase{"note_saved", DictationPanelState::finished(ToastMode::noteSaved("a note")), 5000},
                      DismissCase{"not_pasted", DictationPanelState::finished(ToastMode::notPasted("hello")), 5000},
                      DismissCase{"message", DictationPanelState::showMessage("Didn't catch that", false), 1500},
                      DismissCase{"error", DictationPanelState::showMessage("Microphone gone", true), 3000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToastManager, ANewStateReplacesThePendingDismissal)
{
    PresenterFixture f;
    // An error, then a new dictation a second later: the panel stays up.
    f.manager.show(DictationPanelState::showMessage("Microphone gone", true));
    f.clock->advance(1000);
    f.manager.show(DictationPanelState::listening(false));
    // The error's 3 s would have ended 2 s into this stretch and taken the new dictation's panel
    // down.
    f.clock->advance(30'000);
    ASSERT_TRUE(f.surface());
    EXPECT_EQ(f.surfaces.size(), 1u);  // the same panel, reused

    // A result's 5 s are replaced by a message's 1.5 s, counted from the message.
    f.manager.show(DictationPanelState::finished(ToastMode::copied("text")));
    f.clock->advance(4000);
    f.manager.show(DictationPanelState::showMessage("Saved", false));
    // Now 5499 ms after the result was shown. Its own 5 s would have run out on the way, so the
    // panel being up shows that the old dismissal was dropped.
    f.clock->advance(1499);
    EXPECT_TRUE(f.surface());
    f.clock->advance(1);
    EXPECT_FALSE(f.surface());

    // A result followed by transcribing: no dismissal at all.
    f.manager.show(DictationPanelState::finished(ToastMode::copied("text")));
    f.manager.show(DictationPanelState::transcribing());
    f.clock->advance(30'000);
    EXPECT_TRUE(f.surface());
}

TEST(ToastManager, PointingAtAResultHoldsItAndLeavingDismissesTwoSecondsLater)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::finished(ToastMode::copied("text")));
    auto* vm = f.manager.viewModel();
    f.clock->advance(4000);
    vm->setHovered(true);
    // Only 1 s of the result's time was left when the pointer came, so this would end it many
    // times over if hovering didn't hold it.
    f.clock->advance(60'000);
    ASSERT_TRUE(f.surface()) << "hovering cancels the dismissal";

    vm->setHovered(false);
    f.clock->advance(1500);
    ASSERT_TRUE(f.surface());
    vm->setHovered(true);  // back within the 2 s
    f.clock->advance(10'000);
    ASSERT_TRUE(f.surface());

    vm->setHovered(false);
    // The full 2 s run again from this leave; the 500 ms that remained from the one before are not
    // carried over.
    f.clock->advance(1999);
    EXPECT_TRUE(f.surface());
    f.clock->advance(1);
    EXPECT_FALSE(f.surface());
}

TEST(ToastManager, HoverOutsideAResultChangesNothingAndOtherStatesClearIt)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::showMessage("Didn't catch that", false));
    f.manager.viewModel()->setHovered(true);
    // Were a message treated like a result, this leave would start 2 s and the panel would still
    // be up at 1500 ms.
    f.manager.viewModel()->setHovered(false);
    f.clock->advance(1500);
    EXPECT_FALSE(f.surface()) << "a message keeps its 1.5 s whatever the pointer does";

    f.manager.show(DictationPanelState::finished(ToastMode::copied("text")));
    f.manager.viewModel()->setHovered(true);
    f.manager.show(DictationPanelState::listening(false));
    // Listening lets the pointer through, so a hover carried over from the result might never be
    // ended by a leave.
    EXPECT_FALSE(f.manager.viewModel()->isHovered());
}

TEST(ToastManager, OnlyAResultAndWorkInProgressTakeClicks)
{
    PresenterFixture f;
    // All run on one panel, in this order, so clicks have to be switched on for the first result
    // and off again for the closing message, not just set when a panel opens.
    const std::pair<DictationPanelState, bool> cases[] = {
        {DictationPanelState::listening(false), false},
        {DictationPanelState::finished(ToastMode::copied("x")), true},
        {DictationPanelState::transcribing(), true},
        {DictationPanelState::finished(ToastMode::notPasted("x")), true},
        {DictationPanelState::polishing("x"), true},
        {DictationPanelState::finished(ToastMode::noteSaved("x")), true},
        {DictationPanelState::showMessage("x", true), false},
    };
    for (const auto& [state, accepts] : cases) {
        f.manager.show(state);
        ASSERT_TRUE(f.surface());
        EXPECT_EQ(f.surface()->acceptsMouse, accepts) << int(state.kind);
    }
    // A panel opened on a result takes clicks from the start.
    f.manager.dismiss();
    f.manager.show(DictationPanelState::finished(ToastMode::copied("x")));
    EXPECT_TRUE(f.surface()->acceptsMouse);
}

TEST(ToastManager, ClosingWorkInProgressCancelsItAndClosingAResultDoesNot)
{
    const std::pair<DictationPanelState, bool> cases[] = {
        {DictationPanelState::transcribing(), true},
        {DictationPanelState::polishing("raw words"), true},
        {DictationPanelState::finished(ToastMode::copied("x")), false},
        {DictationPanelState::finished(ToastMode::notPasted("x")), false},
    };
    // Each case gets its own fixture and starts from listening, so the state under test is reached
    // on a panel that is already up, as in a real dictation.
    for (const auto& [state, cancels] : cases) {
        PresenterFixture f;
        int cancelled = 0;
        f.manager.setCancelHandler([&] { ++cancelled; });
        f.manager.show(DictationPanelState::listening(false));
        f.manager.show(state);
        f.manager.viewModel()->onClose();
        EXPECT_FALSE(f.surface()) << int(state.kind);
        EXPECT_EQ(cancelled, cancels ? 1 : 0) << int(state.kind);
    }
}

TEST(ToastManager, OpensAtTheTopRightOfTheScreenAtItsContentHeight)
{
    struct Case {
        std::optional<QRect> screen;
        int fitting;
        QRect expected;
    };
    // The expected place counts from the screen's own origin. For the screen that starts at x =
    // 1920 the left edge is 1920 + 1440 - 380 - 16 = 2964; for the one whose area starts at y = 28
    // the top is 44.
    const Case cases[] = {
        {QRect(0, 28, 1280, 772), 60, QRect(1280 - 380 - 16, 28 + 16, 380, 60)},
        {QRect(1920, 0, 1440, 900), 150, QRect(1920 + 1440 - 380 - 16, 16, 380, 150)},
        {QRect(0, 0, 1280, 800), 900, QRect(1280 - 380 - 16, 16, 380, 420)},  // capped
        {std::nullopt, 60, QRect(0, 0, 380, 60)},                             // no screen: sized only
    };
    for (const auto& c : cases) {
        PresenterFixture f;
        // The screen and the fitting height have to be set before show(), which uses both to place
        // the panel it opens.
        f.screen = c.screen;
        f.nextFitting = c.fitting;
        f.manager.show(DictationPanelState::listening(false));
        ASSERT_TRUE(f.surface());
        EXPECT_EQ(f.surface()->currentFrame, c.expected);
        EXPECT_TRUE(f.surface()->presented);
    }
}

TEST(ToastManager, ShowAfterDismissBuildsAFreshPanelWhileTheOldOneFades)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::listening(false));
    auto* first = f.surface();
    f.manager.dismiss();
    EXPECT_TRUE(first->closed);
    // The old panel stops taking the pointer as soon as it is dismissed, so it can't catch clicks
    // while it fades.
    EXPECT_FALSE(first->acceptsMouse);
    f.manager.show(DictationPanelState::transcribing());
    // Reuse ends with dismissal: the closed surface isn't revived, even for a state that follows
    // immediately.
    ASSERT_EQ(f.surfaces.size(), 2u);
    EXPECT_NE(f.surface(), first);
    EXPECT_TRUE(f.surface()->presented);
    EXPECT_EQ(f.manager.viewModel()->state(), DictationPanelState::transcribing());
}

TEST(ToastManager, TheCloseControlDismissesAndDismissStopsEverything)
{
    PresenterFixture f;
    int samples = 0;
    f.manager.setLevelProvider([&] {
        ++samples;
        return 0.5f;
    });
    f.manager.show(DictationPanelState::listening(false));
    f.clock->advance(100);
    ASSERT_GT(samples, 0);
    auto viewModel = f.manager.viewModel();
    viewModel->onClose();
    EXPECT_FALSE(f.surface());
    EXPECT_TRUE(f.surfaces.front()->closed);
    // Dismissal takes the manager's callbacks off the view model, so a card that is still fading
    // has no way back into the manager.
    EXPECT_FALSE(viewModel->onClose);
    EXPECT_FALSE(viewModel->onHeightChange);
    const int before = samples;
    f.clock->advance(1000);
    EXPECT_EQ(samples, before) << "no level sampling after dismissal";
    // Neither sampling, dismissal nor shrinking may leave a timer behind, since one firing later
    // could act on the next panel.
    EXPECT_EQ(f.clock->pending(), 0);
    // A second dismiss is harmless.
    f.manager.dismiss();
}

TEST(ToastManager, GrowsAtOnceFromTheTopAndShrinksAfterADelay)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::listening(false));
    const QRect opened = f.surface()->currentFrame;  // 60 tall

    reportHeight(f, 200);
    EXPECT_EQ(f.surface()->currentFrame, QRect(opened.x(), opened.y(), 380, 200)) << "top edge fixed";

    // Shrinking waits 400 ms, checked on both sides of the limit. The panel keeps its 200 until
    // then.
    reportHeight(f, 80);
    EXPECT_EQ(f.surface()->currentFrame.height(), 200);
    f.clock->advance(399);
    EXPECT_EQ(f.surface()->currentFrame.height(), 200);
    f.clock->advance(1);
    EXPECT_EQ(f.surface()->currentFrame, QRect(opened.x(), opened.y(), 380, 80));

    // A new report within the 0.4 s replaces the pending shrink.
    reportHeight(f, 50);
    // The report of 50 would be due 400 ms after it came. At 300 ms the 70 takes its place and
    // starts a new 400, so at 600 ms the panel is still 80 tall and at 700 it goes straight to 70.
    f.clock->advance(300);
    reportHeight(f, 70);
    f.clock->advance(300);
    EXPECT_EQ(f.surface()->currentFrame.height(), 80);
    f.clock->advance(100);
    EXPECT_EQ(f.surface()->currentFrame.height(), 70);

    // Growing cancels a pending shrink.
    reportHeight(f, 40);
    // Grows from 70 to 100 at once. If the shrink to 40 were still pending, it would cut the new
    // content off 400 ms later.
    reportHeight(f, 100);
    f.clock->advance(1000);
    EXPECT_EQ(f.surface()->currentFrame.height(), 100);
}

TEST(ToastManager, IgnoresEmptyTinyAndOversizedParts)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::finished(ToastMode::copied("text")));
    f.clock->advance(1);  // not due yet
    // Every frame given to the surface is recorded, so an equal count means the window wasn't
    // touched at all, not merely that it ended at the same size.
    const auto framesBefore = f.surface()->frames.size();
    // Zero and negative values aren't heights, and the others are within half a pixel of the
    // present 60. None of them may schedule a shrink either, which is why the clock then runs past
    // the 400 ms.
    for (qreal h : {0.0, -5.0, 60.5, 59.5, 60.4}) reportHeight(f, h);
    f.clock->advance(1000);
    EXPECT_EQ(f.surface()->frames.size(), framesBefore);
    EXPECT_EQ(f.surface()->currentFrame.height(), 60);

    // 0.6 away from 60 is enough to count, and the panel gets whole pixels: 61.
    reportHeight(f, 60.6);
    EXPECT_EQ(f.surface()->currentFrame.height(), 61);
    reportHeight(f, 2000);
    EXPECT_EQ(f.surface()->currentFrame.height(), 420);
    const auto afterCap = f.surface()->frames.size();
    reportHeight(f, 900);  // capped to the height it already has
    f.clock->advance(1000);
    EXPECT_EQ(f.surface()->frames.size(), afterCap);
}

TEST(ToastManager, HeightReportsAfterDismissalAreIgnored)
{
    PresenterFixture f;
    f.manager.show(DictationPanelState::listening(false));
    // A copy, because dismissal clears the view model's own callback.
    auto report = f.manager.viewModel()->onHeightChange;
    report(30);  // a shrink would be scheduled on arrival
    // Comes between the report and its delivery: the report is still queued here and arrives when
    // the panel is already gone.
    f.manager.dismiss();
    settle();
    f.clock->advance(1000);
    // The single frame is the one set on opening.
    EXPECT_EQ(f.surfaces.front()->frames.size(), 1);
    EXPECT_FALSE(f.manager.hasPendingShrink());
}

TEST(LevelHistory, ClampsEachLevelAndKeepsItsWindow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN needs its own handling, because it fails every ordered comparison and would slip through
    // a plain clamp. Infinities go to the nearer end, like other values out of range.
    const std::pair<float, float> cases[] = {{nan, 0}, {-0.3f, 0}, {0, 0},   {0.25f, 0.25f},
                                             {1, 1},   {1.7f, 1},  {inf, 1}, {-inf, 0}};
    LevelHistory history;
    ASSERT_EQ(history.capacity(), 24);
    // The history starts full of zeros and keeps its length from then on, so the meter has the
    // same number of bars from the first moment.
    EXPECT_EQ(history.samples(), QList<float>(24, 0.0f));
    for (const auto& [in, out] : cases) {
        history.push(in);
        ASSERT_EQ(history.samples().size(), 24);
        EXPECT_EQ(history.samples().back(), out) << in;
    }
    // Oldest first: the first pushed value sits right behind the zeros.
    EXPECT_EQ(history.samples()[24 - 8], 0.0f);
    // Eight values were pushed and take up places 16 to 23. The fourth, 0.25, is at 19.
    EXPECT_EQ(history.samples()[24 - 5], 0.25f);

    // A capacity of zero is raised to one, so there is always a latest level to read.
    LevelHistory small(0);
    EXPECT_EQ(small.capacity(), 1);
    small.push(0.5f);
    small.push(0.75f);
    EXPECT_EQ(small.samples(), QList<float>{0.75f});
}

TEST(ToastManager, SamplesTheLevelEvery50MsWhileListeningOnly)
{
    PresenterFixture f;
    float level = 0.0f;
    int calls = 0;
    f.manager.setLevelProvider([&] {
        ++calls;
        level += 0.1f;
        return level;
    });
    f.manager.show(DictationPanelState::listening(false));
    // Moves no time but runs what is already due, which is the first sample.
    f.clock->advance(0);
    EXPECT_EQ(calls, 1) << "the first sample comes at once";
    // Samples at 50, 100, 150 and 200 ms add four to the first. Each raises the level by 0.1, so
    // the latest is 0.5 and the one before it 0.4, compared loosely because the sums are floats.
    f.clock->advance(200);
    EXPECT_EQ(calls, 5);
    const auto& samples = f.manager.viewModel()->levels().samples();
    EXPECT_NEAR(samples.back(), 0.5f, 1e-6);
    EXPECT_NEAR(samples[samples.size() - 2], 0.4f, 1e-6);
    EXPECT_EQ(samples.size(), 24);

    f.manager.show(DictationPanelState::transcribing());
    f.clock->advance(1000);
    EXPECT_EQ(calls, 5);
}

TEST(ToastManager, ListeningAgainResetsTheLevelsAndTheElapsedTime)
{
    PresenterFixture f;
    f.manager.setLevelProvider([] { return 0.8f; });
    f.manager.show(DictationPanelState::listening(false));
    f.clock->advance(500);
    auto* vm = f.manager.viewModel();
    const QDateTime firstStart = vm->listeningStartedAt();
    ASSERT_EQ(vm->levels().samples().back(), 0.8f);

    f.manager.show(DictationPanelState::finished(ToastMode::copied("x")));
    // Well inside the result's 5 s, so listening resumes on the same panel and view model. That
    // makes this a test of resetting rather than of building anew.
    f.clock->advance(1000);
    f.manager.setLevelProvider({});
    f.manager.show(DictationPanelState::listening(true));
    ASSERT_EQ(f.manager.viewModel(), vm) << "the panel stayed up";
    // A new LevelHistory is all zeros, so equality means the earlier 0.8 levels are gone.
    EXPECT_EQ(vm->levels(), LevelHistory()) << "without a provider the meter stays at zeros";
    // The start time follows the fake clock: 500 ms of listening and 1000 ms of result lie between
    // the two starts.
    EXPECT_EQ(firstStart.msecsTo(vm->listeningStartedAt()), 1500);
    f.clock->advance(1000);
    EXPECT_EQ(vm->levels(), LevelHistory());
}
