// The dictation panel as a real window of the test session's X server: where
// it shows, that it leaves the keyboard focus where it was, what copying puts
// on the clipboard, and what each state looks like on screen.
#include "desktop/ui/panels/DictationPanelWindow.h"
#include "desktop/ui/panels/GlassBackground.h"
#include "desktop/ui/panels/PanelAnimationComponents.h"
#include "desktop/ui/panels/ToastManager.h"
#include "platform/PlatformFactory.h"
#include "platform/window/WindowSystem.h"
#include "platform/x11/X11Support.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// Runs a tool of the session while this process keeps serving its windows
// and its clipboard.
QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // With its standard input closed, a tool that reads from it sees the end at once instead of
    // waiting for more.
    process.closeWriteChannel();
    // xclip gets the text from this very process when the panel owns the clipboard. A blocking
    // wait here would keep the request unanswered until the time ran out.
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
    // A tool that hangs is killed after 10 s and given one more second to end. Whatever it had
    // printed is still returned, so a hang or a failed start reaches the caller as short or empty
    // text, not as an error.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The window's place as the X server has it, read with xwininfo.
QRect serverGeometry(WId window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    // Takes the rest of the line after a label as a number: "Width: 380" gives 380. A label that
    // is absent gives -1, which no placed panel has as its width or height.
    const auto field = [&](const char* name) {
        const qsizetype at = info.indexOf(QLatin1String(name));
        if (at < 0) return -1;
        return info.mid(at + qstrlen(name)).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    // A window that isn't mapped gives a null rectangle. The waits rely on this: isValid() turns
    // true only once the server shows the window.
    if (!info.contains(QLatin1String("IsViewable"))) return {};
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

// xdotool names the active window and xprop then reads its class. The result is xprop's whole
// line, with both class strings in it, so callers search it with contains().
QString activeWindowClass()
{
    const QString id = run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")});
}

// What another client sees on the clipboard.
QString clipboardText() { return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}); }
// xclip prints one target per line; skipping empty parts drops the one after the last line break.
QStringList clipboardTargets()
{
    return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Moves the server's own pointer rather than sending the widget a Qt event, so stacking and the
// window's input shape decide who notices it, as with a real mouse.
void movePointer(const QPoint& global)
{
    run(QStringLiteral("xdotool"), {"mousemove", QString::number(global.x()), QString::number(global.y())});
}

// Joins the presenter to the real clock, the real screen and real windows. Tests change the state
// through the manager and read the outcome back from the X server or from other clients. Every
// test gets a new fixture and so a new manager, but the server, its pointer and its clipboard are
// shared between them.
class PanelWindowSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        // A pointer left over the corner by an earlier test would count as hovering and hold a
        // result open.
        movePointer({10, 790});  // away from where the panel opens
    }

    // Null when no panel is up, so the answer has to be checked before use, above all after a wait
    // in which a dismissal may have come due.
    DictationPanelWindow* window() const { return dynamic_cast<DictationPanelWindow*>(manager.panel()); }

    // Shows the state and waits until the server has the window where the
    // presenter put it, at the card's height.
    DictationPanelWindow* showAndSettle(const DictationPanelState& state)
    {
        manager.show(state);
        // The wait below serves events, and a message can reach the end of its time meanwhile. The
        // guarded pointer turns null if its window is deleted, where a plain one would dangle.
        QPointer<DictationPanelWindow> shown = window();
        if (!shown) return nullptr;
        test::waitUntil([&] {
            // Nothing is left to wait for once the window is gone; the caller then gets null and
            // its ASSERT_TRUE stops the test.
            if (!shown) return true;
            const QRect geometry = serverGeometry(shown->winId());
            // The height alone could match before the window has reached its place, and the frame
            // alone could match before the card's new height has been applied, so both are
            // required. Running out of time isn't reported here: the window is returned as it is,
            // and the caller's own checks show the difference.
            return geometry.isValid() && geometry.height() == shown->card()->cardHeight() && geometry == shown->frame();
        });
        return shown;
    }

    QRect expectedPlace(int height) const
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. In an area from x = 0 that is
        // 1280 wide, this gives 1279 + 1 - 380 - 16 = 884, which leaves 16 pixels to the right of
        // a 380 wide panel.
        return {area.right() + 1 - 380 - 16, area.top() + 16, 380, height};
    }

    // Dismissals run in real time here: a message lasts 1.5 s from show(), and the time spent
    // settling counts towards it.
    ToastManager manager{PanelClock::system(),
                         [] { return std::optional<QRect>(QGuiApplication::primaryScreen()->availableGeometry()); },
                         DictationPanelWindow::factory()};
};

// The name labels failures and screenshots, and it also selects the colours expected of the state.
struct Look {
    const char* name;
    DictationPanelState state;
};

// Both kinds of listening, both kinds of work, the three results, and a message with and without
// an error. The colour test compares these names as strings, so renaming an entry changes what is
// expected of it.
const Look kLooks[] = {
    {"listening", DictationPanelState::listening(false)},
    {"note", DictationPanelState::listening(true)},
    {"transcribing", DictationPanelState::transcribing()},
    {"polishing", DictationPanelState::polishing(QStringLiteral("so um the meeting is moved to thursday at three"))},
    {"pasted",
     DictationPanelState::finished(ToastMode::copied(QStringLiteral("The meeting moved to Thursday at 3 pm.")))},
    {"note_saved", DictationPanelState::finished(ToastMode::noteSaved(QStringLiteral("Buy oat milk and coffee.")))},
    {"not_pasted", DictationPanelState::finished(ToastMode::notPasted(QStringLiteral("Text nobody asked for.")))},
    {"message", DictationPanelState::showMessage(QStringLiteral("Didn't catch that"), false)},
    {"error", DictationPanelState::showMessage(QStringLiteral("The microphone could not be opened."), true)},
};

// A count above a threshold survives small differences in fonts and antialiasing that a comparison
// with a stored picture would not.
int countPixels(const QImage& image, const std::function<bool(QColor)>& match)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixelColor(x, y))) ++n;
    return n;
}

// Compares channel by channel and leaves alpha out. With a tolerance of 12, a red of 240 matches
// 228 to 252.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST_F(PanelWindowSession, OpensTopRightAtTheCardsHeightInEveryState)
{
    // One line of listening is as tall as the meter plus the padding.
    auto* listening = showAndSettle(DictationPanelState::listening(false));
    ASSERT_TRUE(listening);
    // 22 for the meter and 14 of padding above and below make 50.
    EXPECT_EQ(serverGeometry(listening->winId()), expectedPlace(22 + 2 * 14));

    // The same panel grows into a result from its top edge, staying in its corner.
    auto* result = showAndSettle(DictationPanelState::finished(ToastMode::copied(QStringLiteral("Two\nlines"))));
    // The manager has to reuse the window between states. A second one would close and open again
    // on screen instead of growing.
    ASSERT_EQ(result, listening);
    EXPECT_GT(result->card()->cardHeight(), 22 + 2 * 14);
    EXPECT_EQ(serverGeometry(result->winId()), expectedPlace(result->card()->cardHeight()));
    // Dismissed here and after each look, so every state below is measured on a panel opened for
    // it, not on one resized from the state before.
    manager.dismiss();

    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        auto* shown = showAndSettle(look.state);
        ASSERT_TRUE(shown);
        const int height = shown->card()->cardHeight();
        EXPECT_EQ(serverGeometry(shown->winId()), expectedPlace(height));
        EXPECT_GE(height, 40);
        // 420 is the most the presenter gives a panel, however much its content asks for.
        EXPECT_LE(height, 420);
        manager.dismiss();
    }
}

TEST_F(PanelWindowSession, IsAFramelessStickyPanelWithAStableClassThatRefusesFocus)
{
    auto* shown = showAndSettle(DictationPanelState::listening(false));
    ASSERT_TRUE(shown);
    const QString id = QString::number(shown->winId());
    const QString props =
        run(QStringLiteral("xprop"), {"-id", id, "WM_CLASS", "_NET_WM_DESKTOP", "WM_HINTS", "_NET_WM_STATE"});
    EXPECT_TRUE(
        props.contains(QLatin1String("WM_CLASS(STRING) = \"quilo-dictation-panel\", \"quilo-dictation-panel\"")))
        << props.toStdString();
    // 4294967295 is 0xFFFFFFFF, the value that stands for all desktops in the window manager
    // hints.
    EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << props.toStdString();
    // This is the input field of WM_HINTS. With it false, the window manager is told not to hand
    // the window the keyboard focus.
    EXPECT_TRUE(props.contains(QLatin1String("Client accepts input or input focus: False"))) << props.toStdString();

    // Clicks go through to what is below, except on a result.
    EXPECT_TRUE(shown->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    // The flags are read from Qt's window and not from the server, so there is no need to settle
    // between these states. The pointer in shown stays good because the manager keeps one panel
    // through all three.
    manager.show(DictationPanelState::finished(ToastMode::copied(QStringLiteral("x"))));
    EXPECT_FALSE(shown->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    manager.show(DictationPanelState::showMessage(QStringLiteral("x"), false));
    EXPECT_TRUE(shown->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
}

TEST_F(PanelWindowSession, TheFocusedApplicationKeepsTheFocusAndItsKeysWhileThePanelShowsAndIsHovered)
{
    test::TestReceiver receiver;
    ASSERT_TRUE(receiver.start({.windowClass = QStringLiteral("QuiloPanelTarget")}));
    // The receiver must own the focus before the panel opens; otherwise a missing key would not
    // show that the panel had taken it.
    ASSERT_TRUE(receiver.waitActive());
    test::X11TestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isValid());

    auto* shown = showAndSettle(DictationPanelState::listening(false));
    ASSERT_TRUE(shown);
    keyboard.tap("a");
    keyboard.tap("b");
    // Keys travel through the server to another client, so the text is asked for repeatedly until
    // both have arrived.
    EXPECT_TRUE(test::waitUntil([&] { return receiver.text(1s) == QLatin1String("ab"); }));
    EXPECT_TRUE(activeWindowClass().contains(QLatin1String("QuiloPanelTarget"))) << activeWindowClass().toStdString();

    // The result takes the pointer: hovering holds it, and still no focus moves.
    shown = showAndSettle(DictationPanelState::finished(ToastMode::copied(QStringLiteral("ab"))));
    ASSERT_TRUE(shown);
    // This has to happen within the result's 5 s, before its own dismissal takes it away.
    movePointer(shown->frame().center());
    ASSERT_TRUE(test::waitUntil([&] { return manager.viewModel() && manager.viewModel()->isHovered(); }))
        << "the pointer over the result is noticed";
    // Hovering cancels the dismissal altogether; it isn't merely put off.
    EXPECT_FALSE(manager.hasPendingDismissal());
    keyboard.tap("c");
    EXPECT_TRUE(test::waitUntil([&] { return receiver.text(1s) == QLatin1String("abc"); }));
    EXPECT_TRUE(activeWindowClass().contains(QLatin1String("QuiloPanelTarget"))) << activeWindowClass().toStdString();
    EXPECT_FALSE(shown->isActiveWindow());

    // Leaving it starts the 2 s and the panel goes.
    movePointer({10, 790});
    // The limit is well above the 2 s, to leave room for a slow machine. The exact time is checked
    // with a fake clock in ToastManagerTest.cpp.
    EXPECT_TRUE(test::waitUntil([&] { return manager.panel() == nullptr; }, 10s));
}

// A panel that opened for listening (letting the pointer through) and grew
// to a tall result takes the pointer over all of the result, its lower part
// included: resting there holds the panel, and Copy at the bottom works.
TEST_F(PanelWindowSession, ATallResultThatGrewFromListeningTakesThePointerAllOver)
{
    auto* listening = showAndSettle(DictationPanelState::listening(false));
    ASSERT_TRUE(listening);
    const int listeningHeight = listening->frame().height();
    ASSERT_TRUE(showAndSettle(DictationPanelState::transcribing()));
    // Eight times 58 characters, enough to wrap over many lines. The space at the end belongs to
    // the text, and the comparison with the clipboard below is exact, so it must be copied too.
    const QString dictated = QStringLiteral("The quarterly numbers came in higher than we planned for. ").repeated(8);
    auto* shown = showAndSettle(DictationPanelState::finished(ToastMode::notPasted(dictated)));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->acceptsMouse());
    const QRect frame = shown->frame();
    // Makes sure the result really is much taller than the listening card. Without that, the point
    // chosen below could lie in the part that was there from the start, and the test would show
    // nothing.
    ASSERT_GT(frame.height(), listeningHeight + 80);
    auto* label = shown->findChild<QLabel*>(QStringLiteral("panelResultText"));
    ASSERT_TRUE(label);
    // Over the last lines of the text, well below the listening card's height.
    const QPoint lowText = frame.topLeft() + label->mapTo(shown, QPoint(label->width() / 2, label->height() - 6));
    ASSERT_GT(lowText.y() - frame.top(), listeningHeight + 20);
    movePointer(lowText);
    ASSERT_TRUE(test::waitUntil([&] { return manager.viewModel() && manager.viewModel()->isHovered(); }))
        << "the pointer on the lower part of the result is noticed";
    EXPECT_FALSE(manager.hasPendingDismissal());
    // Longer than the 5 s a result stays by itself, so a panel that had lost the hover would be
    // gone by now.
    QTest::qWait(5500);
    EXPECT_EQ(manager.panel(), shown) << "the panel stays while the pointer rests on it";

    auto* copy = shown->findChild<QAbstractButton*>(QStringLiteral("panelCopyButton"));
    ASSERT_TRUE(copy);
    // The button is inside the same panel, so going there from the text doesn't count as leaving
    // it.
    movePointer(frame.topLeft() + copy->mapTo(shown, copy->rect().center()));
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(test::waitUntil([&] { return clipboardText() == dictated; })) << clipboardText().toStdString();
    movePointer({10, 790});
}

TEST_F(PanelWindowSession, CopyPutsExactlyTheShownTextOnTheClipboardAsPlainText)
{
    // Markup in a dictation is text like any other: shown and copied as typed.
    const QString dictated = QStringLiteral("See <a href=\"https://x.example\">this</a> & <img src=y.png> — naïve ✓");
    auto* shown = showAndSettle(DictationPanelState::finished(ToastMode::notPasted(dictated)));
    ASSERT_TRUE(shown);
    auto* label = shown->findChild<QLabel*>(QStringLiteral("panelResultText"));
    ASSERT_TRUE(label);
    // The tags must come back from the label as they went in, neither stripped nor escaped.
    EXPECT_EQ(label->text(), dictated);
    // A QLabel left to guess the format would take this text for rich text and render the link.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    auto* copy = shown->findChild<QAbstractButton*>(QStringLiteral("panelCopyButton"));
    ASSERT_TRUE(copy);
    // On screen where the server has the window, whatever Qt thinks.
    const QPoint button = shown->frame().topLeft() + copy->mapTo(shown, copy->rect().center());
    movePointer(button);
    // Waiting for the hover before the click shows that the window gets the pointer at this spot,
    // and it also stops the 5 s from running out during the checks that follow.
    ASSERT_TRUE(test::waitUntil([&] { return manager.viewModel() && manager.viewModel()->isHovered(); }));
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return clipboardText() == dictated; })) << clipboardText().toStdString();
    // Pictures are kept only when the variable names a folder. The 300 ms pause must stay shorter
    // than the time the check mark is shown, because the next check still expects it.
    if (const QString keep = qEnvironmentVariable("QUILO_PANEL_SHOTS"); !keep.isEmpty()) {
        QTest::qWait(300);
        const QRect place = shown->frame();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
            .save(QDir(keep).filePath(QStringLiteral("copied_hovered.png")));
    }
    EXPECT_TRUE(shown->card()->showCopied());
    // Only plain text in its various names and the selection's own bookkeeping targets may be
    // offered. A type such as text/html would let another program paste the dictation as markup.
    for (const QString& target : clipboardTargets())
        EXPECT_TRUE(QStringList({"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "text/plain", "UTF8_STRING",
                                 "STRING", "TEXT", "COMPOUND_TEXT", "text/plain;charset=utf-8"})
                        .contains(target))
            << "unexpected clipboard type " << target.toStdString();
    // The check mark goes back after a moment.
    EXPECT_TRUE(test::waitUntil([&] { return !shown->card()->showCopied(); }, 5s));

    // The close control dismisses the panel.
    auto* close = shown->findChild<QAbstractButton*>(QStringLiteral("panelCloseButton"));
    ASSERT_TRUE(close);
    movePointer(shown->frame().topLeft() + close->mapTo(shown, close->rect().center()));
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(test::waitUntil([&] { return manager.panel() == nullptr; }));
}

TEST_F(PanelWindowSession, EachStateLooksLikeItsCardOnScreen)
{
    const QString keep = qEnvironmentVariable("QUILO_PANEL_SHOTS");
    // The fill and the accent come from the application's palette, so these checks follow the
    // theme in use instead of fixed colours.
    const QColor card = QGuiApplication::palette().color(QPalette::Window);
    const QColor accent = QGuiApplication::palette().color(QPalette::Highlight);
    // Red far above green, with green and blue close together. (230, 60, 60) passes with 170 and
    // 0; an orange such as (230, 120, 20) fails, since its green and blue are 100 apart.
    const auto reddish = [](QColor c) { return c.red() - c.green() > 100 && std::abs(c.green() - c.blue()) < 40; };
    // Both blue and red must stand clear of green: (160, 80, 220) passes, while a plain blue such
    // as (40, 100, 220) fails because its red is below its green.
    const auto purplish = [](QColor c) { return c.blue() - c.green() > 60 && c.red() - c.green() > 40; };
    // Orange of either palette's shade (the light one is dark enough for text).
    const auto orangeish = [](QColor c) {
        return c.hsvSaturationF() > 0.6 && c.valueF() > 0.5 && c.hsvHue() >= 20 && c.hsvHue() <= 42;
    };
    // The header symbol pulses: any clear blue of the accent's hue counts.
    const auto accentish = [&](QColor c) {
        // Qt gives greys a hue of -1, which means nothing here, so the saturation is tested first
        // to keep them out.
        return c.hsvSaturationF() > 0.25 && std::abs(c.hsvHue() - accent.hsvHue()) < 15;
    };
    const auto ink = [](QColor c) { return c.lightness() < 90; };

    // A voice that rises and falls.
    int tick = 0;
    // Swings between 0.05 and 0.95, so the meter has bars of different heights to count and is
    // never quite empty.
    manager.setLevelProvider([&tick] { return float(0.5 + 0.45 * std::sin(++tick * 0.7)); });
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        auto* shown = showAndSettle(look.state);
        ASSERT_TRUE(shown);
        // Animations and the state's fade settle.
        QTest::qWait(500);
        const QRect place = serverGeometry(shown->winId());
        // Grabs from the root window, cut to the panel's place, so the picture holds what is
        // really on screen, including whatever shows past the rounded corners.
        const auto grab = [&place] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage shot = grab();
        if (!keep.isEmpty()) shot.save(QDir(keep).filePath(QString::fromLatin1(look.name) + QStringLiteral(".png")));
        ASSERT_EQ(shot.size(), place.size());

        // The card's fill covers most of it, and its corners are cut round.
        EXPECT_GT(countPixels(shot, [&](QColor c) { return near(c, card, 6); }), shot.width() * shot.height() / 2);
        // The outermost corner pixel lies outside the rounding and must not have the fill, while
        // the middle of the top edge, 3 pixels down, must.
        EXPECT_FALSE(near(shot.pixelColor(0, 0), card, 6));
        EXPECT_TRUE(near(shot.pixelColor(shot.width() / 2, 3), card, 6));

        const std::string name = look.name;
        const int red = countPixels(shot, reddish), purple = countPixels(shot, purplish);
        const int orange = countPixels(shot, orangeish);
        int blue = countPixels(shot, accentish);
        if (name == "transcribing" || name == "polishing") {
            // At the low of its pulse the symbol is too pale to tell from grey, and
            // a busy machine may show any moment of it: look over two whole pulses.
            QElapsedTimer watched;
            watched.start();
            // Stops as soon as enough blue is seen. Four half periods are two whole pulses, so the
            // bright phase comes round whatever the phase at the start.
            while (blue <= 10 && watched.elapsed() < 4 * LayerAnimated::kPulseHalfPeriodMs) {
                QTest::qWait(50);
                blue = std::max(blue, countPixels(grab(), accentish));
            }
        }
        const int text = countPixels(shot, ink);
        if (name == "listening") {
            EXPECT_GT(red, 60) << "dot and meter in red";
            EXPECT_EQ(purple, 0);
        } else if (name == "note") {
            EXPECT_GT(purple, 60) << "dot and meter in purple";
            EXPECT_EQ(red, 0);
        } else {
            // Counts can't be negative, so a sum of zero means neither colour appears.
            EXPECT_EQ(red + purple, 0);
        }
        if (name == "transcribing" || name == "polishing")
            EXPECT_GT(blue, 10) << "the header symbol";
        else
            EXPECT_EQ(blue, 0);
        if (name == "error")
            EXPECT_GT(orange, 10) << "the warning sign";
        else
            EXPECT_EQ(orange, 0);
        EXPECT_GT(text, 20) << "a title or text in the primary colour";
        manager.dismiss();
    }
}

TEST_F(PanelWindowSession, AClosedWindowGoesAwayOnItsOwnWithOrWithoutFades)
{
    // The window is used directly here, without a manager, so no presenter closes or resizes it
    // and what happens after close() is its own doing.
    for (bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        DictationPanelWindow::Options options;
        options.translucent = translucent;
        auto viewModel =
            std::make_shared<DictationPanelViewModel>(DictationPanelState::transcribing(), PanelClock::system());
        // Nothing here deletes the window: it does so itself once closed, and the guarded pointer
        // turning null is how the test notices.
        QPointer<DictationPanelWindow> window = new DictationPanelWindow(viewModel, options);
        window->setFrame(QRect(100, 100, 380, window->fittingHeight()));
        window->present();
        // Asked right after present(), before any events are served, so the opening animation
        // can't have finished yet.
        EXPECT_TRUE(window->isScaling()) << "opens from 95 %";
        ASSERT_TRUE(test::waitUntil([&] { return serverGeometry(window->winId()).isValid(); }));
        EXPECT_TRUE(test::waitUntil([&] { return !window->isScaling(); })) << "and is drawn directly at rest";
        if (translucent) {
            EXPECT_TRUE(test::waitUntil([&] { return window->windowOpacity() == 1.0; }));
        }
        window->close();
        // Closing is a phase of its own: the window still exists at this point and is deleted only
        // later.
        EXPECT_TRUE(window->isClosing());
        // Deletions asked for outside a running event loop wait for one.
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        }));
    }
}

TEST_F(PanelWindowSession, TranslucencyFollowsTheCompositorSelection)
{
    EXPECT_FALSE(GlassBackground::compositorRunning(platform::PlatformFactory::windowSystem()))
        << "the test session runs no compositor";
    // A client taking the compositing manager's selection, as a compositor does.
    auto connection = platform::x11::Connection::open();
    // A connection separate from Qt's, so the selection belongs to a different client, as it would
    // with a real compositor.
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    // Never mapped; a selection merely needs some window as its owner.
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The selection is named after the screen, for instance _NET_WM_CM_S0 for screen 0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    XSetSelectionOwner(display, platform::x11::atom(display, name.constData()), owner, CurrentTime);
    // Xlib buffers requests. Without the sync, the question below, asked over another connection,
    // could reach the server before the change of owner.
    XSync(display, False);
    EXPECT_TRUE(GlassBackground::compositorRunning(platform::PlatformFactory::windowSystem()));
    // The server drops a selection's owner when its window is destroyed, which is what happens
    // when a compositor exits.
    XDestroyWindow(display, owner);
    XSync(display, False);
    EXPECT_TRUE(
        test::waitUntil([] { return !GlassBackground::compositorRunning(platform::PlatformFactory::windowSystem()); }));
}
