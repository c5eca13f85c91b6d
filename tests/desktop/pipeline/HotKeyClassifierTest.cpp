/*
 * Drives HotKeyClassifier with scripted key events on a hand-moved clock and compares the gestures
 * it reports, in order, with the expected list. Harness owns the clock, the classifier and the
 * recorded reports; its flags and key helpers first advance the clock, which may fire the hold
 * timer, and only then pass the event on. The tests cover confirming a hold, choosing between note
 * and dictation, debouncing presses, losing capture, and sorting key presses into typed text,
 * resets and the swallowed shortcut. No real time passes, so the results do not depend on machine
 * speed.
 */
#include "desktop/pipeline/HotKeyClassifier.h"

#include <gtest/gtest.h>

using namespace quilo;
using platform::HotKeyEvent;
using platform::HotKeyModifiers;
using namespace std::chrono_literals;

namespace {

// A clock and a one-shot timer that only move when the test says so.
struct ManualTime {
    std::chrono::steady_clock::time_point now{};
    // Empty means no timer is running. This alone decides whether fire may be called, so a
    // callback left over from a cancelled timer stays harmless.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::function<void()> fire;
};

// Stores its state in the shared ManualTime rather than in itself, because the classifier takes
// ownership of the timer while Harness::at still has to see the deadline and fire it.
class ManualTimer : public GestureTimer {
public:
    explicit ManualTimer(ManualTime& time) : m_time(time) {}
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // Counts from the manual clock, so a start made inside a callback is measured from the
        // deadline that has just fired. Starting again replaces the previous deadline.
        m_time.deadline = m_time.now + delay;
        m_time.fire = std::move(fire);
    }
    void cancel() override { m_time.deadline.reset(); }
    bool isActive() const override { return m_time.deadline.has_value(); }

private:
    ManualTime& m_time;
};

struct Reported {
    HotKeyGesture gesture;
    QString text;
    // The defaulted comparison covers gesture and text, which lets whole vectors of reports be
    // compared in one expectation.
    friend bool operator==(const Reported&, const Reported&) = default;
};

// Lets GoogleTest print readable reports on failure: the gesture name, followed by the text in
// parentheses when there is any.
std::ostream& operator<<(std::ostream& os, const Reported& r)
{
    return os << hotKeyGestureName(r.gesture) << (r.text.isEmpty() ? "" : "(" + r.text.toStdString() + ")");
}

class Harness {
public:
    // The report callback, the timer and the clock lambda all reach back into this object, so a
    // Harness must stay where it was built. The timer and the lambda use the same time member and
    // therefore cannot disagree.
    Harness()
        : classifier([this](HotKeyGesture g, const QString& t) { reports.push_back({g, t}); },
                     std::make_unique<ManualTimer>(time), [this] { return time.now; })
    {}

    // Moves the clock to `ms` after the start, firing the hold timer on the way.
    void at(int ms)
    {
        // The argument is an absolute time since the start, not a step, so scripts must pass
        // rising values.
        const auto target = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
        // A deadline equal to the target also fires, so a hold that ends exactly at an event's
        // time is confirmed before that event is classified.
        if (time.deadline && *time.deadline <= target) {
            // The callback must see the moment the timer was due, not the later target: with a
            // deadline at 300 and a target of 1000, it reads 300.
            time.now = *time.deadline;
            // Cleared before the call because the timer is one-shot. The callback then finds it
            // inactive and can start it again without the new deadline being wiped.
            time.deadline.reset();
            if (time.fire) time.fire();
        }
        time.now = target;
    }
    // Both arguments give the state of the keys at that moment, not what changed, so a script has
    // to repeat a key that is still held.
    void flags(int ms, bool dictationKey, bool control = false)
    {
        at(ms);
        classifier.classify(HotKeyEvent::flags(dictationKey, control));
    }
    // Returns what classify returns, which is whether the key press is swallowed.
    bool key(int ms, QString text, HotKeyModifiers mods = {})
    {
        at(ms);
        return classifier.classify(HotKeyEvent::key(std::move(text), mods));
    }

    // Must stay declared before classifier: members are initialised in declaration order, and the
    // classifier's timer is built with a reference to this one.
    ManualTime time;
    HotKeyClassifier classifier;
    std::vector<Reported> reports;
};

constexpr HotKeyModifiers kFn{.function = true};

// Builds an expected report. The default text is a null QString, which compares equal to an empty
// one.
Reported r(HotKeyGesture g, QString text = {}) { return {g, std::move(text)}; }

}  // namespace

TEST(HotKeyClassifier, TapShorterThanHoldReportsNothing)
{
    Harness h;
    h.flags(0, true);
    h.flags(200, false);
    // Goes far past any hold started at 0, so a timer left running by the release would show up
    // here as a report.
    h.at(1000);
    EXPECT_TRUE(h.reports.empty());
    EXPECT_FALSE(h.classifier.fnKeyPressed());
}

TEST(HotKeyClassifier, HoldReportsDownOnceAndUpOnce)
{
    Harness h;
    h.flags(0, true);
    // One millisecond short of 300 the hold is still pending, which sets the lower bound for the
    // delay.
    h.at(299);
    EXPECT_TRUE(h.reports.empty());
    h.at(350);
    h.flags(900, false);
    EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::fnKeyUp)}));
}

struct ModeCase {
    const char* name;
    std::function<void(Harness&)> script;
    std::vector<Reported> expected;
};

class NoteOrDictation : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NoteOrDictation, DecidedByControlWhenTheHoldConfirms)
{
    Harness h;
    GetParam().script(h);
    EXPECT_EQ(h.reports, GetParam().expected);
}

// Control counts only at the moment the hold confirms. What it did before that, or does
// afterwards, leaves the gesture unchanged, and the closing report matches the opening one.
INSTANTIATE_TEST_SUITE_P(HotKeyRules, NoteOrDictation,
                         ::testing::Values(ModeCase{"ControlBeforeDictationKey",
                                                    [](Harness& h) {
                                                        h.flags(0, false, true);
                                                        // The hold starts here at 10, not when Control went
                                                        // down at 0, and confirms with both keys held.
                                                        h.flags(10, true, true);
                                                        h.at(400);
                                                        h.flags(500, true, false);  // Control let go: still a note
                                                        h.flags(800, false, false);
                                                    },
                                                    {r(HotKeyGesture::noteModeDown), r(HotKeyGesture::noteModeUp)}},
                                           ModeCase{"ControlWithinHold",
                                                    [](Harness& h) {
                                                        h.flags(0, true);
                                                        // Control joins 150 ms into the hold, while it is
                                                        // still pending, so the hold becomes a note.
                                                        h.flags(150, true, true);
                                                        h.flags(600, false, true);
                                                    },
                                                    {r(HotKeyGesture::noteModeDown), r(HotKeyGesture::noteModeUp)}},
                                           ModeCase{"ControlReleasedWithinHold",
                                                    [](Harness& h) {
                                                        h.flags(0, false, true);
                                                        h.flags(10, true, true);
                                                        // Control goes up 190 ms after the dictation key
                                                        // went down. The hold is still pending, so it
                                                        // confirms later as a plain dictation.
                                                        h.flags(200, true, false);
                                                        h.flags(700, false, false);
                                                    },
                                                    {r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::fnKeyUp)}},
                                           ModeCase{"ControlPressedAfterConfirmation",
                                                    [](Harness& h) {
                                                        h.flags(0, true);
                                                        // The helper advances the clock first, so the timer
                                                        // has already fired when Control arrives and the
                                                        // dictation stays a dictation.
                                                        h.flags(400, true, true);
                                                        h.flags(700, false, true);
                                                    },
                                                    {r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::fnKeyUp)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key pressed before the hold confirms means the dictation key is being used in a chord. The
// hold is dropped and does not come back while the key stays down: neither time passing nor the
// next key at 1100 revives it. Only the two keys report anything, and the release stays silent.
TEST(HotKeyClassifier, KeyDuringPendingHoldCancelsItForGood)
{
    Harness h;
    h.flags(0, true);
    EXPECT_FALSE(h.key(100, QStringLiteral("a"), kFn));
    h.at(1000);
    h.key(1100, QStringLiteral("b"), kFn);
    h.flags(1200, false);
    EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::textInputReset), r(HotKeyGesture::textInputReset)}));
    EXPECT_FALSE(h.classifier.fnKeyPressed());
}

TEST(HotKeyClassifier, KeysDuringConfirmedHoldDoNotEndIt)
{
    Harness h;
    h.flags(0, true);
    h.at(400);
    // Once confirmed, the hold outlasts other keys. This one only resets typed text, and the
    // gesture still ends at the release.
    h.key(500, QStringLiteral("a"), kFn);
    h.flags(800, false);
    EXPECT_EQ(h.reports,
              (std::vector{r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::textInputReset), r(HotKeyGesture::fnKeyUp)}));
}

// Repeated down states must not restart the hold or report a second press. The ones at 150 and 250
// arrive while it is pending, the one at 450 after it has confirmed.
TEST(HotKeyClassifier, RepeatedDownStatesOfAHeldKeyChangeNothing)
{
    Harness h;
    h.flags(0, true);
    h.flags(150, true);
    h.flags(250, true);
    h.at(400);
    h.flags(450, true);
    h.flags(900, false);
    EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::fnKeyUp)}));
}

// A quick double tap must never leave a gesture live: releases are the key's
// real state and are not debounced; only presses are.
struct DoubleTap {
    const char* name;
    std::vector<std::pair<int, bool>> steps;  // (ms, key down)
};

class QuickDoubleTap : public ::testing::TestWithParam<DoubleTap> {};

TEST_P(QuickDoubleTap, LeavesNothingPressed)
{
    Harness h;
    for (auto [ms, down] : GetParam().steps) h.flags(ms, down);
    // Waits well past the last tap, so a hold timer that survived a release would fire and be
    // caught.
    h.at(5000);
    // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
    // reached only if there is a report to show.
    EXPECT_TRUE(h.reports.empty()) << h.reports.size() << " reports, first " << h.reports.front();
    EXPECT_FALSE(h.classifier.fnKeyPressed());
    EXPECT_FALSE(h.classifier.fnHoldConfirmed());
}

INSTANTIATE_TEST_SUITE_P(
    HotKeyRules, QuickDoubleTap,
    ::testing::Values(
        DoubleTap{"SecondPressDebounced", {{0, true}, {40, false}, {80, true}, {120, false}}},
        DoubleTap{"SecondReleaseSoonAfterFirst", {{0, true}, {50, false}, {120, true}, {150, false}}},
        // The second release comes 90 ms after the first: a debounced release would leave
        // the key pressed and the hold would start a dictation nobody holds.
        DoubleTap{"SecondReleaseWithinDebounceOfFirst", {{0, true}, {50, false}, {120, true}, {140, false}}},
        DoubleTap{"ThreeTaps", {{0, true}, {30, false}, {110, true}, {140, false}, {220, true}, {250, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotKeyClassifier, SecondPressWithinDebounceIsIgnoredButALaterOneCounts)
{
    Harness h;
    h.flags(0, true);
    h.flags(30, false);
    h.flags(60, true);  // ignored: 60 ms after the accepted press
    // Had the press at 60 counted, its hold would have confirmed by now. Ignoring it means the
    // whole press is lost, although the key is physically down.
    h.at(500);
    EXPECT_TRUE(h.reports.empty());
    h.flags(600, false);
    // Far enough from the accepted press at 0 to count. The hold starts afresh from 700 and is
    // confirmed by 1100.
    h.flags(700, true);
    h.at(1100);
    h.flags(1200, false);
    EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::fnKeyDown), r(HotKeyGesture::fnKeyUp)}));
}

TEST(HotKeyClassifier, CaptureLostEndsALiveGesture)
{
    Harness h;
    h.flags(0, false, true);
    h.flags(10, true, true);
    h.at(400);
    // Releases can no longer be seen once capture is lost, so the live note gets its closing
    // report at once, followed by a reset of typed text.
    h.classifier.classify(HotKeyEvent::ofType(HotKeyEvent::Type::captureLost));
    EXPECT_EQ(
        h.reports,
        (std::vector{r(HotKeyGesture::noteModeDown), r(HotKeyGesture::noteModeUp), r(HotKeyGesture::textInputReset)}));
    EXPECT_FALSE(h.classifier.fnKeyPressed());

    // With the hold still pending there is no gesture to close. Losing capture must cancel the
    // timer as well, or a dictation would begin before 1000 with nobody holding the key.
    Harness pending;
    pending.flags(0, true);
    pending.classifier.classify(HotKeyEvent::ofType(HotKeyEvent::Type::captureLost));
    pending.at(1000);
    EXPECT_EQ(pending.reports, (std::vector{r(HotKeyGesture::textInputReset)}));
}

struct KeyCase {
    const char* name;
    QString text;
    HotKeyModifiers mods;
    bool space;
    HotKeyGesture expected;
    QString reportedText;
    bool swallowed;
    // Physical keys down before the press (the dictation key is Control_R by default, so it sets Control).
    bool dictationKeyHeld = false;
    bool otherControlHeld = false;
};

class KeyClassification : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyClassification, ReportsAndSwallows)
{
    const auto& c = GetParam();
    Harness h;
    // Sets up the held keys without moving the clock, so the hold stays pending and adds no report
    // of its own to the one being checked.
    if (c.dictationKeyHeld || c.otherControlHeld)
        h.classifier.classify(HotKeyEvent::flags(c.dictationKeyHeld, c.otherControlHeld));
    const bool swallowed = h.classifier.classify(HotKeyEvent::key(c.text, c.mods, c.space));
    // Must be an ASSERT: the next line reads the first element, which does not exist if nothing
    // was reported.
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0], r(c.expected, c.reportedText));
    EXPECT_EQ(swallowed, c.swallowed);
}

const auto kOpt = HotKeyModifiers{.option = true};
const QString kSp = QStringLiteral(" ");
// Control is set here because the dictation key itself raises it. The same modifiers mean the
// shortcut or a reset, depending on whether the other Control is held too.
const auto kDictationOptionSpace = HotKeyModifiers{.control = true, .option = true, .function = true};

// Option+Space is the only press swallowed, and Shift, Command or a Control of its own turns it
// into a reset. Function is tolerated, and so is Control when the dictation key alone accounts for
// it. Other presses with Control, Option, Command or Function reset typed text, while Shift alone
// still types. Return, Tab, line feed and \x7f count as typed characters, but backspace, \x1b and
// missing text reset. Typed text is cut to eight UTF-16 units, so "abcdefghij" is reported as
// "abcdefgh".
INSTANTIATE_TEST_SUITE_P(
    HotKeyRules, KeyClassification,
    ::testing::Values(
        KeyCase{"OptionSpace", kSp, kOpt, true, HotKeyGesture::optionSpace, {}, true},
        KeyCase{
            "OptionSpaceWithFn", kSp, {.option = true, .function = true}, true, HotKeyGesture::optionSpace, {}, true},
        KeyCase{
            "OptionShiftSpace", kSp, {.option = true, .shift = true}, true, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"ControlOptionSpace",
                kSp,
                {.control = true, .option = true},
                true,
                HotKeyGesture::textInputReset,
                {},
                false},
        KeyCase{"OptionSpaceWhileDictationKeyHeld",
                kSp,
                kDictationOptionSpace,
                true,
                HotKeyGesture::optionSpace,
                {},
                true,
                true,
                false},
        KeyCase{"OptionSpaceWithBothControlsHeld",
                kSp,
                kDictationOptionSpace,
                true,
                HotKeyGesture::textInputReset,
                {},
                false,
                true,
                true},
        KeyCase{"OptionSpaceWithOtherControlHeld",
                kSp,
                {.control = true, .option = true},
                true,
                HotKeyGesture::textInputReset,
                {},
                false,
                false,
                true},
        KeyCase{"ShiftOptionSpaceWhileDictationKeyHeld",
                kSp,
                {.control = true, .option = true, .shift = true, .function = true},
                true,
                HotKeyGesture::textInputReset,
                {},
                false,
                true,
                false},
        KeyCase{"CommandOptionSpace",
                kSp,
                {.option = true, .command = true},
                true,
                HotKeyGesture::textInputReset,
                {},
                false},
        KeyCase{"OptionLetter", QStringLiteral("a"), kOpt, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"ControlLetter",
                QStringLiteral("\x01"),
                {.control = true},
                false,
                HotKeyGesture::textInputReset,
                {},
                false},
        KeyCase{
            "CommandLetter", QStringLiteral("a"), {.command = true}, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"Arrow", {}, kFn, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"PlainSpace", kSp, {}, true, HotKeyGesture::characterTyped, kSp, false},
        KeyCase{"Letter", QStringLiteral("s"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("s"), false},
        KeyCase{"ShiftedLetter",
                QStringLiteral("S"),
                {.shift = true},
                false,
                HotKeyGesture::characterTyped,
                QStringLiteral("S"),
                false},
        KeyCase{"Digit", QStringLiteral("7"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("7"), false},
        KeyCase{
            "Punctuation", QStringLiteral(","), {}, false, HotKeyGesture::characterTyped, QStringLiteral(","), false},
        KeyCase{"Return", QStringLiteral("\r"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("\r"), false},
        KeyCase{"Tab", QStringLiteral("\t"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("\t"), false},
        KeyCase{
            "LineFeed", QStringLiteral("\n"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("\n"), false},
        KeyCase{"NonAscii", QStringLiteral("é"), {}, false, HotKeyGesture::characterTyped, QStringLiteral("é"), false},
        KeyCase{"DeleteCharacter",
                QStringLiteral("\x7f"),
                {},
                false,
                HotKeyGesture::characterTyped,
                QStringLiteral("\x7f"),
                false},
        KeyCase{"Backspace", QStringLiteral("\b"), {}, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"Escape", QStringLiteral("\x1b"), {}, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"NoText", {}, {}, false, HotKeyGesture::textInputReset, {}, false},
        KeyCase{"LongTextKeepsEightUnits",
                QStringLiteral("abcdefghij"),
                {},
                false,
                HotKeyGesture::characterTyped,
                QStringLiteral("abcdefgh"),
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotKeyClassifier, AClickOrAMoveOfTheKeyboardFocusResetsTypedText)
{
    // Either event may put the insertion point elsewhere, so text collected so far no longer
    // describes what stands before it.
    for (const auto type : {HotKeyEvent::Type::mouseDown, HotKeyEvent::Type::focusChanged}) {
        Harness h;
        h.classifier.classify(HotKeyEvent::ofType(type));
        EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::textInputReset)}));
    }
}

TEST(HotKeyClassifier, EscapeResetsTypedTextAndIsReportedOnItsOwn)
{
    Harness plain;
    // Escape is not swallowed, so the application still receives it. The reset comes first, then
    // the separate escape report, which a plain key event carrying \x1b does not produce.
    EXPECT_FALSE(plain.classifier.classify(HotKeyEvent::escape()));
    EXPECT_EQ(plain.reports, (std::vector{r(HotKeyGesture::textInputReset), r(HotKeyGesture::escape)}));

    // With a modifier it is some other chord of the application's.
    for (const auto mods :
         {HotKeyModifiers{.control = true}, HotKeyModifiers{.option = true}, HotKeyModifiers{.shift = true}}) {
        Harness h;
        h.classifier.classify(HotKeyEvent::escape(mods));
        EXPECT_EQ(h.reports, (std::vector{r(HotKeyGesture::textInputReset)}));
    }
}
