/*
 * Checks the tray icon's controller from three sides: the rules that turn requested states into
 * shown ones, the pictures drawn for each state, and the life of the icon in a real tray. The
 * first two use a controller without a tray and call the timers' steps by hand, so they need no
 * waiting. Pictures are judged by helpers that look for colours, opacity and contrast in single
 * pixels, not by comparison with stored images. The tray tests run a host of their own and wait
 * for it.
 */
#include "desktop/ui/tray/StatusItemController.h"
#include "support/StatusNotifierHost.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <cmath>
#include <gtest/gtest.h>

using namespace quilo;
using State = StatusItemController::VisualState;

namespace {
// The colour of the most opaque pixel, unpremultiplied, and its alpha.
struct Ink {
    int red = 0, green = 0, blue = 0, alpha = 0;
};

// Goes through the image row by row and keeps the first pixel of the highest alpha. A fully
// transparent image gives the default, all zeros.
Ink strongestInk(const QImage& image)
{
    Ink best;
    // This format is not premultiplied, so a dimmed pixel keeps its colour: orange at alpha 140
    // still reads as red 255. The trip through a premultiplied picture can round values slightly,
    // which the callers allow for.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qAlpha(p) > best.alpha) best = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
        }
    return best;
}

// Takes pixels of the image, not logical ones; the two agree at ratio 1. Fractions are cut off,
// and the point has to lie inside the image.
int alphaAt(const QImage& image, qreal x, qreal y)
{
    return qAlpha(image.convertToFormat(QImage::Format_ARGB32).pixel(int(x), int(y)));
}

// Pixels of the full-strength blue that only the spinner draws.
int spinnerPixels(const QImage& image)
{
    int count = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            // The limits leave room for softened edges but shut out the dimmed mark at alpha 140
            // and the orange, green and red marks. The blue of the note mark would pass, so
            // callers leave that state out.
            if (qAlpha(p) > 200 && qBlue(p) > 200 && qRed(p) < 60) ++count;
        }
    return count;
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(QRgb p)
{
    // Turns a channel of 0 to 255 into linear light between 0 and 1. The weights below add up to
    // 1, so white has luminance 1 and black 0.
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

// The lighter colour goes on top whatever the order of the arguments. Equal colours give 1, and
// black with white gives 1.05 / 0.05 = 21.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of the icon, laid on a panel of `panel` colour, stand out
// from it at least 3:1 (the guidelines' bar for parts of a graphic).
int legiblePixels(const QImage& icon, const QColor& panel)
{
    // A format without alpha, filled with the panel first, so the icon's transparent parts take
    // the panel's colour and count as contrast 1.
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&shown);
        painter.drawImage(0, 0, icon);
    }
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (contrast(shown.pixel(x, y), panel.rgb()) >= 3.0) ++count;
    return count;
}
}  // namespace

// Each row sends a list of requests to a new controller and checks the state that remains.
// Completed and error are passing states: a request for idle does not end them, and they go back
// to idle when their time is up.
TEST(StatusItemController, StateRequestsFollowTheTransientRules)
{
    struct Case {
        const char* name;
        std::vector<State> requests;
        State shown;
        bool transient;
    };
    const Case cases[] = {
        {"processing then idle shows completed", {State::processing, State::idle}, State::completed, true},
        {"recording then idle is idle at once", {State::recording, State::idle}, State::idle, false},
        {"note recording then idle is idle at once", {State::recordingNote, State::idle}, State::idle, false},
        {"error is a transient", {State::recording, State::error}, State::error, true},
        {"idle during completed changes nothing",
         {State::processing, State::idle, State::idle},
         State::completed,
         true},
        {"idle during error changes nothing", {State::error, State::idle}, State::error, true},
        {"recording replaces completed", {State::processing, State::idle, State::recording}, State::recording, false},
        {"processing replaces error", {State::error, State::processing}, State::processing, false},
        {"completed can be asked for directly", {State::completed}, State::completed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each row, since the outcome depends on the state before. Without a
        // tray the test needs no panel.
        StatusItemController controller(StatusItemController::Tray::none);
        int changes = 0;
        controller.onStatusChange = [&] { ++changes; };
        for (State s : c.requests) controller.setState(s);
        EXPECT_EQ(controller.visualState(), c.shown);
        EXPECT_EQ(controller.hasTransient(), c.transient);
        // The callback runs for every request, ignored ones included.
        EXPECT_EQ(changes, int(c.requests.size()));
        if (c.transient) {
            // Called directly in place of waiting for the timer.
            controller.transientElapsed();
            EXPECT_EQ(controller.visualState(), State::idle);
            EXPECT_FALSE(controller.hasTransient());
        }
    }
}

// Blinking belongs to the two recording states, spinning to processing, and the passing timer to
// completed and error. Each change has to stop the timer of the state it leaves.
TEST(StatusItemController, TimersRunOnlyInTheirStates)
{
    StatusItemController controller(StatusItemController::Tray::none);
    EXPECT_FALSE(controller.isBlinking() || controller.isSpinning() || controller.hasTransient());
    controller.setState(State::recording);
    EXPECT_TRUE(controller.isBlinking());
    EXPECT_FALSE(controller.isSpinning());
    controller.setState(State::processing);
    EXPECT_FALSE(controller.isBlinking());
    EXPECT_TRUE(controller.isSpinning());
    // Idle right after processing becomes completed, which is why a transient is pending here.
    controller.setState(State::idle);
    EXPECT_FALSE(controller.isSpinning());
    EXPECT_TRUE(controller.hasTransient());
    controller.setState(State::recordingNote);
    EXPECT_TRUE(controller.isBlinking());
    EXPECT_FALSE(controller.hasTransient());

    int changes = 0;
    controller.onStatusChange = [&] { ++changes; };
    // Called while the blink is running, to show that teardown stops it.
    controller.teardown();
    EXPECT_FALSE(controller.isBlinking() || controller.isSpinning() || controller.hasTransient());
    controller.setState(State::error);
    EXPECT_EQ(changes, 0) << "teardown drops the callback";
}

TEST(StatusItemController, MarkIsARingOpenAtTheBottomWithAChevron)
{
    StatusItemController controller(StatusItemController::Tray::none);
    // The completed mark is drawn at full strength with no blink or spinner, so the pixels show
    // the plain shape.
    controller.setState(State::completed);
    // 36 logical pixels at ratio 1: two pixels per design unit; centre (18, 18),
    // the ring's centre one unit lower (y grows downwards in the image).
    const QImage image = controller.renderIcon(36, 1.0);
    ASSERT_EQ(image.size(), QSize(36, 36));
    // The points on the ring lie 15 pixels, or 7.5 units, from its centre at (18, 20): the top is
    // (18, 5) and the left (3, 20). The chevron's tip is looked for at (18, 29).
    EXPECT_GT(alphaAt(image, 18, 20 - 15), 200) << "top of the ring";
    EXPECT_GT(alphaAt(image, 18 - 15, 20), 200) << "left of the ring";
    EXPECT_GT(alphaAt(image, 18 + 15, 20), 200) << "right of the ring";
    EXPECT_EQ(alphaAt(image, 18, 20 + 15), 0) << "the ring is open at the bottom";
    EXPECT_GT(alphaAt(image, 18, 18 + 11), 200) << "the chevron's tip points down into the opening";
    EXPECT_EQ(alphaAt(image, 18, 18 - 6), 0) << "nothing above the chevron inside the ring";

    // The size is given in logical pixels, so 22 at ratio 2 makes 44 real ones.
    const QImage sharp = controller.renderIcon(22, 2.0);
    EXPECT_EQ(sharp.size(), QSize(44, 44));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_FALSE(controller.currentIcon().availableSizes().isEmpty());
}

// Finds each state's colour from its strongest pixel. Odd blink ticks lower the alpha from 255 to
// 140 and leave the colour alone, so three ticks give the dimmed picture again.
TEST(StatusItemController, ColoursAndBlinkPerState)
{
    struct Case {
        const char* name;
        State state;
        int blinkTicks;
        int red, green, blue, alpha;
    };
    const Case cases[] = {
        {"recording at full strength", State::recording, 0, 255, 140, 0, 255},
        {"recording dimmed on odd ticks", State::recording, 1, 255, 140, 0, 140},
        {"recording back on even ticks", State::recording, 2, 255, 140, 0, 255},
        {"note recording", State::recordingNote, 0, 0, 122, 255, 255},
        {"note recording dimmed", State::recordingNote, 3, 0, 122, 255, 140},
        {"completed", State::completed, 0, 52, 199, 89, 255},
        {"error", State::error, 0, 255, 59, 48, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusItemController controller(StatusItemController::Tray::none);
        if (c.state != State::idle) controller.setState(c.state);
        // Blinking is stepped by hand, so the frame count is exact and the picture does not depend
        // on time.
        for (int i = 0; i < c.blinkTicks; ++i) controller.blinkTick();
        EXPECT_EQ(controller.animationFrame(), c.blinkTicks);
        const Ink ink = strongestInk(controller.renderIcon(36, 1.0));
        EXPECT_NEAR(ink.alpha, c.alpha, 3);
        EXPECT_NEAR(ink.red, c.red, 3);
        EXPECT_NEAR(ink.green, c.green, 3);
        EXPECT_NEAR(ink.blue, c.blue, 3);
        // (The note mark is itself full-strength blue.)
        if (c.state != State::recordingNote) {
            EXPECT_EQ(spinnerPixels(controller.renderIcon(36, 1.0)), 0);
        }
    }

    // Entering a state again starts the blink count anew.
    StatusItemController controller(StatusItemController::Tray::none);
    controller.setState(State::recording);
    controller.blinkTick();
    // Asking for the state already shown is not ignored: it starts again at frame 0, at full
    // strength.
    controller.setState(State::recording);
    EXPECT_EQ(controller.animationFrame(), 0);
}

// A tray shows the picture as it is, on whatever panel the desktop has.
TEST(StatusItemController, IdleMarkStandsOutOnDarkAndLightPanels)
{
    StatusItemController controller(StatusItemController::Tray::none);
    // The coloured marks carry their meaning on any panel; the idle mark has
    // no colour of its own and must still show as a whole mark.
    StatusItemController reference(StatusItemController::Tray::none);
    // Completed has the same mark in one solid colour, so its pixels give the size of the whole
    // mark to measure the idle one against.
    reference.setState(State::completed);
    for (const int size : {16, 22, 24}) {
        SCOPED_TRACE(size);
        const QImage idle = controller.renderIcon(size, 1.0);
        int markPixels = 0;
        // Pixels above half opacity count as part of the mark, which leaves out the faint edges.
        const QImage full = reference.renderIcon(size, 1.0).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x)
                if (qAlpha(full.pixel(x, y)) > 128) ++markPixels;
        ASSERT_GT(markPixels, 0);
        // Three dark and three light panels. At least seven tenths of the mark must stand out on
        // each: of 100 mark pixels, 70.
        for (const QColor panel : {QColor(0, 0, 0), QColor(0x2b, 0x2b, 0x2b), QColor(0x3c, 0x3f, 0x41),
                                   QColor(0xee, 0xee, 0xee), QColor(255, 255, 255), QColor(0xd6, 0xd6, 0xd6)}) {
            SCOPED_TRACE(panel.name().toStdString());
            // On a light panel the dark rim draws the shape, on a dark one the light core does.
            EXPECT_GE(legiblePixels(idle, panel), markPixels * 7 / 10);
        }
    }
}

// The spinner appears with the state, moves with each tick, repeats after kSpinnerSteps ticks and
// goes when the state ends or the controller is torn down.
TEST(StatusItemController, SpinnerTurnsOverTheDimmedMarkOnlyWhileProcessing)
{
    StatusItemController controller(StatusItemController::Tray::none);
    controller.setState(State::processing);
    const QImage first = controller.renderIcon(36, 1.0);
    EXPECT_GT(spinnerPixels(first), 0) << "the first picture of the state already has the spinner";
    // The icon handed to the tray has to be redrawn on the change of state too, not just the
    // picture drawn on request.
    EXPECT_GT(spinnerPixels(controller.currentIcon().pixmap(QSize(36, 36)).toImage()), 0);
    controller.spinnerTick();
    controller.spinnerTick();
    controller.spinnerTick();
    controller.spinnerTick();
    const QImage turned = controller.renderIcon(36, 1.0);
    EXPECT_GT(spinnerPixels(turned), 0);
    EXPECT_NE(first, turned) << "the spinner moved";
    // Four ticks are already done, so the rest of kSpinnerSteps completes one turn. The pictures
    // are compared pixel by pixel, so no rounding may build up over the turn.
    for (int i = 0; i < StatusItemController::kSpinnerSteps - 4; ++i) controller.spinnerTick();
    EXPECT_EQ(controller.renderIcon(36, 1.0), first) << "a full turn comes back to the start";

    controller.setState(State::error);
    EXPECT_EQ(spinnerPixels(controller.renderIcon(36, 1.0)), 0);
    controller.setState(State::processing);
    // Torn down in the middle of processing, the controller must not go on drawing the spinner.
    controller.teardown();
    EXPECT_EQ(spinnerPixels(controller.renderIcon(36, 1.0)), 0);
}

// A panel that starts after the program (autostart before the desktop's tray):
// the icon comes when the tray does, with the menu given before.
TEST(StatusItemController, TrayIconComesWhenATrayHostAppears)
{
    // Made before the host on purpose, so that it starts with no tray to show its icon in.
    StatusItemController controller(StatusItemController::Tray::system);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    controller.setMenu(&menu);
    ASSERT_FALSE(StatusItemController::trayHostPresent()) << "the test session starts without a tray";
    EXPECT_EQ(controller.statusItem(), nullptr);
    // Set up before the host exists, or the signal could come before anyone counts it.
    QSignalSpy shown(&controller, &StatusItemController::trayShown);

    test::StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    ASSERT_TRUE(test::waitUntil([&] { return controller.statusItem() != nullptr; }))
        << "no icon once the tray is there";
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(controller.statusItem()->contextMenu(), &menu);
    EXPECT_EQ(controller.statusItem()->toolTip(), QStringLiteral("Quilo"));
    // Registration with the host can come later than the icon object, so it is awaited separately.
    EXPECT_TRUE(test::waitUntil([&] { return !host.itemService().isEmpty(); }))
        << "the icon was not registered with the tray";
}

// A plain click opens the menu and a double click does not.
TEST(StatusItemController, ClickOnTheIconOpensTheMenu)
{
    test::StatusNotifierHost host;
    ASSERT_TRUE(host.isValid());
    // The host is already there, so the icon must exist as soon as the controller is built, with
    // no wait.
    StatusItemController controller(StatusItemController::Tray::system);
    ASSERT_TRUE(controller.statusItem());
    EXPECT_EQ(controller.statusItem()->toolTip(), QStringLiteral("Quilo"));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    controller.setMenu(&menu);
    // The signal is emitted by hand, as if the tray had passed on the click. The double click
    // comes first, while the menu is still closed, so a menu opened by it would be noticed.
    Q_EMIT controller.statusItem()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(menu.isVisible());
    Q_EMIT controller.statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(quilo::test::waitUntil([&] { return menu.isVisible(); }));
    // Closes the popup so that it is not left open when the test ends.
    menu.hide();
}
