// The setup components shown and driven under X: what they show, where, and
// which of their actions a user can reach.
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::ui;

namespace {

// Looks up a descendant at any depth by its object name. The result is null both when nothing has
// that name and when the widget found is not a T, so the tests use a null result as proof that a
// part was never created. A part that is merely hidden would still be found.
template <typename T = QWidget>
T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// Shows a component in a window of its own, as a screen would place it.
template <typename W>
std::unique_ptr<W> shown(std::unique_ptr<W> widget, int width = 600)
{
    // A component whose height depends on its width gets the height for exactly this width; the
    // others get the height of their size hint. Wrapping text is therefore laid out at the width
    // the test asked for.
    widget->resize(width, widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
    widget->show();
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one. A window that fails to appear marks the test as failed, but
    // the widget is still handed back.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    return widget;
}

}  // namespace

TEST(SetupComponents, HeaderShowsItsIconTileOnlyWithASymbol)
{
    // The two headers differ in their symbol and subtitle key and share the title key, so their
    // titles can be compared for size and position.
    auto withIcon = shown(std::make_unique<OnboardingHeader>(
        QStringLiteral("waveform"), QStringLiteral("settings_privacy"), QStringLiteral("privacy_audio_detail")));
    auto without = shown(std::make_unique<OnboardingHeader>(std::nullopt, QStringLiteral("settings_privacy"),
                                                            QStringLiteral("no_such_text_key")));
    auto* tile = child(withIcon.get(), "setup.header.icon");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->size(), QSize(72, 72));
    EXPECT_EQ(child(without.get(), "setup.header.icon"), nullptr);

    auto* titleWith = child<QLabel>(withIcon.get(), "setup.header.title");
    auto* titleWithout = child<QLabel>(without.get(), "setup.header.title");
    EXPECT_EQ(titleWith->text(), uiText("settings_privacy"));
    EXPECT_EQ(titleWith->font().pixelSize(), 24);
    EXPECT_EQ(titleWithout->font().pixelSize(), 26);
    // Each position is measured from the top of its own header, so the difference does not depend
    // on where the two windows are on the screen.
    EXPECT_EQ(titleWith->mapTo(withIcon.get(), QPoint()).y() - titleWithout->mapTo(without.get(), QPoint()).y(), 8)
        << "the text column starts 8 lower beside the tile";
    EXPECT_EQ(child<QLabel>(without.get(), "setup.header.subtitle")->text(), QStringLiteral("no_such_text_key"))
        << "a key without a text shows as the key";
}

TEST(SetupComponents, FooterShowsOnlyTheButtonsItCanServe)
{
    // The first three flags choose what the footer is given, the last two which buttons must exist
    // as a result. Skip needs both its key and its action; back needs only an action.
    struct Case {
        const char* label;
        bool back, skipKey, skipAction;
        bool expectBack, expectSkip;
    };
    const Case cases[] = {
        {"everything", true, true, true, true, true},
        {"skip key without action", true, true, false, true, false},
        {"skip action without key", true, false, true, true, false},
        {"no back", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Declared before the footer because the button actions hold a reference to it. It starts
        // empty for each case, so clicks from one case cannot count in the next.
        QStringList calls;
        auto footer = shown(std::make_unique<OnboardingFooter>(
            c.back ? OnboardingFooter::Action([&] { calls << "back"; }) : OnboardingFooter::Action(),
            QStringLiteral("settings_rerun_setup_action"), std::nullopt, false, [&] { calls << "primary"; },
            c.skipKey ? std::optional<QString>(QStringLiteral("later")) : std::nullopt,
            c.skipAction ? OnboardingFooter::Action([&] { calls << "skip"; }) : OnboardingFooter::Action()));
        auto* back = child<QPushButton>(footer.get(), "setup.footer.back");
        auto* skip = child<QPushButton>(footer.get(), "setup.footer.skip");
        auto* primary = child<QPushButton>(footer.get(), "setup.footer.primary");
        // The button must be absent altogether, not just hidden, when the footer has no action for
        // it.
        EXPECT_EQ(back != nullptr, c.expectBack) << c.label;
        EXPECT_EQ(skip != nullptr, c.expectSkip) << c.label;
        ASSERT_NE(primary, nullptr);
        // QRect::right() is left + width - 1, so a button flush with the edge of a 600 wide footer
        // has its right at 599.
        EXPECT_EQ(primary->geometry().right(), footer->width() - 1) << c.label << ": the primary button ends the row";
        // The checks above do not stop the test, so a button that is wrongly missing must be
        // skipped here instead of being dereferenced.
        if (back) {
            EXPECT_EQ(back->text(), uiText("onboarding_back"));
            QTest::mouseClick(back, Qt::LeftButton);
        }
        if (skip) QTest::mouseClick(skip, Qt::LeftButton);
        QTest::mouseClick(primary, Qt::LeftButton);
        // Built in the order of the clicks above: back, skip, primary. The case with a skip key
        // but no action thus expects back, primary, and comparing whole lists also catches an
        // action that runs twice or under the wrong button.
        QStringList expected;
        if (c.expectBack) expected << "back";
        if (c.expectSkip) expected << "skip";
        expected << "primary";
        EXPECT_EQ(calls, expected) << c.label;
    }
}

TEST(SetupComponents, ReturnTriggersThePrimaryButtonOnlyWhileItIsEnabled)
{
    int pressed = 0;
    // The button starts disabled through the fourth argument; setPrimaryDisabled(false) below
    // lifts that.
    auto footer = shown(std::make_unique<OnboardingFooter>(OnboardingFooter::Action(),
                                                           QStringLiteral("settings_rerun_setup_action"),
                                                           QStringLiteral("arrow.up.right"), true, [&] { ++pressed; }));
    // Qt matches window shortcuts only in the active window. Without this wait, a Return that did
    // nothing might only mean that the window was inactive, and the check for zero presses would
    // prove little.
    footer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(footer.get()));
    QTest::keyClick(footer.get(), Qt::Key_Return);
    QTest::mouseClick(footer->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 0);
    footer->setPrimaryDisabled(false);
    QTest::keyClick(footer.get(), Qt::Key_Return);
    // Exactly one: the key and the click made while the button was disabled are dropped, not kept
    // until it is enabled.
    EXPECT_EQ(pressed, 1);
}

// The onboarding window's bar: 7 dots of 12, the current one 16, track 5.
TEST(SetupComponents, ProgressBarPlacesDotsAndFill)
{
    // Seven dots leave six gaps between the outer centres, so the spacing is (316 - 2 * 8) / 6 =
    // 50.
    const qreal width = 316;  // r = 8: centres 50 apart, from 8 to 308
    struct Case {
        int total, current;
        qreal spacing, fill;
        int dots;
    };
    // The fill is 8 + (current - 1) * 50, so current 7 gives 308 and current 9 gives 408. Current
    // 0 would give -42 but is held at the first centre, 8. A total of 0 still yields one dot, and
    // with a single dot the spacing is 0, as there is no gap to divide by.
    const Case cases[] = {
        {7, 1, 50, 8, 7},    // the fill ends at the first dot's centre
        {7, 7, 50, 308, 7},  // … and at the last one, r from the trailing edge
        {7, 0, 50, 8, 7},    // none current yet
        {7, 9, 50, 408, 7},  // past the end: the fill runs on by s per position
        {1, 1, 0, 8, 1},     // a single dot at the leading edge
        {0, 1, 0, 8, 1},
    };
    for (const Case& c : cases) {
        // The bar is never shown: the geometry methods take the width as an argument, so they can
        // be checked without a window or a layout.
        OnboardingProgressBar bar(c.total, c.current, 12, 16, 5);
        EXPECT_EQ(bar.dotSpacing(width), c.spacing) << c.total << "/" << c.current;
        EXPECT_EQ(bar.fillLength(width), c.fill) << c.total << "/" << c.current;
        EXPECT_EQ(bar.dotCount(), c.dots);
        EXPECT_EQ(bar.dotCentre(1, width), 8);
        // Dots are numbered from 1. With current 9 of 7 all dots are done but none is large or
        // ringed; with current 0 none is done.
        for (int i = 1; i <= bar.dotCount(); ++i) {
            EXPECT_EQ(bar.dotDiameter(i), i == c.current ? 16 : 12);
            EXPECT_EQ(bar.dotIsDone(i), i <= c.current);
            EXPECT_EQ(bar.dotHasRing(i), i == c.current);
        }
    }
    // Narrower than one current dot: every dot on the first.
    OnboardingProgressBar narrow(7, 3, 12, 16, 5);
    // 10 - 16 leaves a negative run for the centres, and the spacing must stop at 0 rather than
    // place later dots to the left of the first.
    EXPECT_EQ(narrow.dotSpacing(10), 0);
}

TEST(SetupComponents, ProgressBarDrawsDoneDotsInTheAccentColour)
{
    // Starts at 1 and moves to 3 once visible, so the pixels checked are those reached through a
    // change of state and not just the first painting.
    auto bar = std::make_unique<OnboardingProgressBar>(7, 1, 12, 16, 5);
    bar->setFixedWidth(316);
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    bar->setCurrent(3);
    // The change is animated; the extra 150 ms lets the last frame settle before the picture is
    // taken.
    QTest::qWait(OnboardingProgressBar::kAnimationMs + 150);
    const QImage image = bar->grab().toImage();
    const QColor accent = roleColor(ColorRole::accent);
    // Each channel may differ by up to 39, which leaves room for smoothing and rounding in the
    // drawing.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
            && std::abs(a.blue() - b.blue()) < 40;
    };
    // Dots and track share the middle row. At 316 wide the centres are 50 apart from 8, so dot 2
    // is at 58 and dot 6 at 258. The points 83 and 233 lie halfway between dots 2 and 3 and dots 5
    // and 6, clear of any dot, so they show the track alone.
    const int axis = image.height() / 2;
    EXPECT_TRUE(near(image.pixelColor(58, axis), accent)) << "dot 2 is done";
    EXPECT_TRUE(near(image.pixelColor(83, axis), accent)) << "the fill runs between done dots";
    EXPECT_FALSE(near(image.pixelColor(258, axis), accent)) << "dot 6 is still to come";
    EXPECT_FALSE(near(image.pixelColor(233, axis), accent)) << "no fill past the current dot";
}

TEST(SetupComponents, TabBarWritesTheSelectionTheScreenOwns)
{
    enum class Pane { onDevice, cloud, ollama };
    std::optional<Pane> selection;  // matches no tab yet
    using Bar = OnboardingTabBar<std::optional<Pane>>;
    // The bar gets a reader and a writer for the selection instead of a copy to keep. Both refer
    // to the local variable above, which must outlive the bar. The tab type is the optional
    // itself, so "nothing chosen" can be expressed.
    Bar bar({{Pane::onDevice, QStringLiteral("settings_privacy")},
             {Pane::cloud, QStringLiteral("website")},
             {Pane::ollama, QStringLiteral("version")}},
            Bar::Binding{[&] { return selection; }, [&](const std::optional<Pane>& tab) { selection = tab; }});
    bar.show();
    // Collects the positions of all highlighted tabs, so a test for one position also fails when
    // an old highlight was left behind.
    auto highlighted = [&] {
        QList<int> on;
        for (int i = 0; i < 3; ++i)
            if (bar.tabButton(i)->property("selected").toBool()) on << i;
        return on;
    };
    EXPECT_TRUE(highlighted().isEmpty());
    // One click has to do both: write through the binding and move the highlight, without a call
    // to refresh from outside.
    QTest::mouseClick(bar.tabButton(1), Qt::LeftButton);
    EXPECT_EQ(selection, Pane::cloud);
    EXPECT_EQ(highlighted(), QList<int>{1});
    // The screen changes its state itself; the bar follows when redrawn.
    selection = Pane::ollama;
    // Assigning the variable tells the bar nothing; refresh makes it read the selection again.
    bar.refresh();
    EXPECT_EQ(highlighted(), QList<int>{2});
    EXPECT_EQ(bar.tabButton(0)->text(), uiText("settings_privacy"));
}

TEST(SetupComponents, SmallLabelsAreUpperCase)
{
    // Section labels take a text key, and an unknown key falls back to the key itself, which is
    // then put in capitals as well. Field labels and footnotes take the text as it is to be shown.
    OnboardingSectionLabel known(QStringLiteral("settings_privacy"));
    OnboardingSectionLabel unknown(QStringLiteral("no_such_text_key"));
    OnboardingFieldLabel field(QStringLiteral("API key straße"));
    OnboardingFootnote footnote(QStringLiteral("Shown as given <b>plain</b>"));
    EXPECT_EQ(known.text(), uiText("settings_privacy").toUpper());
    EXPECT_EQ(unknown.text(), QStringLiteral("NO_SUCH_TEXT_KEY"));
    // Capitalising can lengthen a text: ß becomes SS, so the six letters of "straße" turn into
    // seven. Converting letter by letter in place would not pass.
    EXPECT_EQ(field.text(), QStringLiteral("API KEY STRASSE"));
    EXPECT_EQ(field.font().pixelSize(), 11);
    EXPECT_EQ(footnote.text(), QStringLiteral("Shown as given <b>plain</b>"));
    // text() returns the same string whatever the format, so this check is what shows that the
    // tags are displayed literally. A QLabel left on its automatic format would take them for
    // markup.
    EXPECT_EQ(footnote.textFormat(), Qt::PlainText);
}

TEST(SetupComponents, EngineCardCallsItsActionOnlyWhileEnabled)
{
    int calls = 0;
    const QString longText =
        QStringLiteral("A description long enough to need several lines in a card of this width. ").repeated(4);
    // The card starts neither selected nor disabled, with a fixed height of 260 and, through
    // shown(), a width of 320.
    auto card = shown(std::make_unique<OnboardingEngineCard>(QStringLiteral("waveform"), QStringLiteral("Whisper"),
                                                             QStringLiteral("Recommended"), roleColor(ColorRole::green),
                                                             longText, longText, false, false, 260, [&] { ++calls; }),
                      320);
    EXPECT_EQ(card->height(), 260) << "long texts wrap; the card keeps its height";
    EXPECT_EQ(child<QLabel>(card.get(), "setup.card.badge")->text(), QStringLiteral("RECOMMENDED"));
    EXPECT_TRUE(child<QLabel>(card.get(), "setup.card.detail")->wordWrap());
    // A click on a label inside the card counts as a click on the card.
    QWidget* name = child(card.get(), "setup.card.name");
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, name->geometry().center());
    EXPECT_EQ(calls, 1);
    // The click only calls the action. The card does not mark itself; the mark changes when its
    // owner calls setSelected.
    EXPECT_EQ(child(card.get(), "setup.card.mark")->property("selected"), false);

    // In the second round the card is already disabled when it becomes selected, so this also
    // shows that the mark still follows the selection then. The count stays at 1 from the click
    // made while enabled.
    for (bool selected : {false, true}) {
        card->setSelected(selected);
        card->setDisabled(true);
        QTest::mouseClick(card.get(), Qt::LeftButton, {}, card->rect().center());
        EXPECT_EQ(calls, 1) << "disabled, selected=" << selected;
        EXPECT_EQ(card->drawnOpacity(), 0.45);
        // Faded, all but the description, which says why the card cannot be chosen.
        for (const char* part :
             {"setup.card.glyph", "setup.card.mark", "setup.card.name", "setup.card.badge", "setup.card.meta"}) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(child(card.get(), part)->graphicsEffect());
            ASSERT_NE(effect, nullptr) << part;
            EXPECT_EQ(effect->opacity(), 0.45) << part;
        }
        // No effect at all, rather than one at full opacity, so the description is drawn as usual.
        EXPECT_EQ(child(card.get(), "setup.card.detail")->graphicsEffect(), nullptr);
        EXPECT_EQ(child(card.get(), "setup.card.mark")->property("selected"), selected);
    }
    card->setDisabled(false);
    EXPECT_EQ(card->drawnOpacity(), 1.0);
    // The effect stays attached after enabling and only its opacity goes back to 1.0. Removing it
    // instead would make this line dereference null.
    EXPECT_EQ(qobject_cast<QGraphicsOpacityEffect*>(child(card.get(), "setup.card.name")->graphicsEffect())->opacity(),
              1.0);
}

TEST(SetupComponents, CardsAndRowsKeepTheirHeights)
{
    const QString longText = QStringLiteral("Words that wrap onto more lines than the card has room for. ").repeated(6);
    auto numbered = shown(std::make_unique<OnboardingNumberedCard>(2, QStringLiteral("Speak"), longText), 260);
    EXPECT_EQ(numbered->height(), 190);
    // Declared before the row, whose factory counts through a reference to it.
    int made = 0;
    auto row = shown(std::make_unique<OnboardingPermissionRow>(
        QStringLiteral("Microphone"), QStringLiteral("Needed to hear you"), [&] {
            ++made;
            return new QPushButton(QStringLiteral("Check again"));
        }));
    EXPECT_EQ(row->height(), 78);
    ASSERT_NE(row->trailingView(), nullptr);
    // The factory returns a button without a parent. The row adopts it, which makes the row
    // responsible for deleting it.
    EXPECT_EQ(row->trailingView()->parentWidget(), row.get());
    // The factory has run once by now; refreshing runs it a second time.
    row->refresh();
    EXPECT_EQ(made, 2) << "the trailing view is made again with the row";
}

// Assistive technology: an information row is one element, a warning keeps
// its symbol and its message apart, and is an alert saying the message (read
// out as it appears).
TEST(SetupComponents, InfoRowReadsAsOneElementAndWarningAsTwo)
{
    auto info = shown(std::make_unique<OnboardingInfoRow>(QStringLiteral("Runs on this computer")), 300);
    auto warning = shown(std::make_unique<OnboardingWarningRow>(QStringLiteral("Needs 16 GB of memory")), 300);
    // Qt keeps and owns these interfaces, so the test must not delete them.
    QAccessibleInterface* infoA11y = QAccessible::queryAccessibleInterface(info.get());
    QAccessibleInterface* warningA11y = QAccessible::queryAccessibleInterface(warning.get());
    ASSERT_NE(infoA11y, nullptr);
    ASSERT_NE(warningA11y, nullptr);
    // No children means that the label inside is not offered separately, so a screen reader says
    // the text once.
    EXPECT_EQ(infoA11y->childCount(), 0);
    EXPECT_EQ(infoA11y->text(QAccessible::Name), QStringLiteral("Runs on this computer"));
    EXPECT_EQ(warningA11y->role(), QAccessible::AlertMessage);
    EXPECT_EQ(warningA11y->text(QAccessible::Name), QStringLiteral("Needs 16 GB of memory"));
    // Fatal on a mismatch because both children are dereferenced below. The order matters too:
    // symbol first, then message.
    ASSERT_EQ(warningA11y->childCount(), 2);
    EXPECT_EQ(warningA11y->child(0)->text(QAccessible::Name), uiText("setup_warning"));
    EXPECT_EQ(warningA11y->child(1)->text(QAccessible::Name), QStringLiteral("Needs 16 GB of memory"));
    // A long note wraps instead of being cut.
    auto longInfo = std::make_unique<OnboardingInfoRow>(QStringLiteral("word ").repeated(60));
    // Sixty words make 300 characters, far more than fits in 200 pixels, so the row has to ask for
    // more than three lines of height.
    EXPECT_GT(longInfo->heightForWidth(200), 3 * longInfo->fontMetrics().height());
}

TEST(SetupComponents, BulletDotSitsOnTheFirstBaseline)
{
    for (bool emphasised : {false, true}) {
        auto bullet =
            shown(std::make_unique<OnboardingBullet>(QStringLiteral("Hold the key. ").repeated(10), emphasised), 240);
        auto* dot = child(bullet.get(), "setup.bullet.dot");
        auto* text = child<QLabel>(bullet.get(), "setup.bullet.text");
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(bullet->dotDiameter(), emphasised ? 16 : 8);
        EXPECT_EQ(text->font().pixelSize(), emphasised ? 14 : 15);
        // The ascent is the distance from the top of a line to its baseline, so this is the
        // baseline of the first line, however many lines follow, in the coordinates of the bullet.
        const int baseline =
            text->mapTo(bullet.get(), QPoint()).y() + text->contentsRect().top() + text->fontMetrics().ascent();
        const int dotBottom = dot->mapTo(bullet.get(), QPoint()).y() + dot->height();
        // The bottom edge is fixed and the size grows upwards. With a baseline at 20 the dot ends
        // at 22, starting at 14 when it is 8 high and at 6 when it is 16 high.
        EXPECT_EQ(dotBottom - baseline, 2) << "emphasised=" << emphasised;
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is not cut";
    }
}

TEST(SetupComponents, HardwareChipShowsItsTextPlain)
{
    // The text contains tags on purpose: they must appear as typed, which the plain text format
    // ensures.
    OnboardingHardwareChip chip(QStringLiteral("16 GB <i>memory</i>"));
    EXPECT_EQ(chip.text(), QStringLiteral("16 GB <i>memory</i>"));
    EXPECT_EQ(chip.textFormat(), Qt::PlainText);
    EXPECT_EQ(chip.font().pixelSize(), 12);
}
