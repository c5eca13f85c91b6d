/*
 * Checks the dictation card from the outside: a test shows the real widget, moves it from state to
 * state through the view model they share, and reads back labels and buttons found by object name,
 * reported heights, copied texts or painted pixels. The Card fixture owns the view and collects
 * what its callbacks deliver. Height reports come through the event loop, so tests let it run
 * before counting them. The animation wrapper, the symbols and the glass background are also
 * tested on their own, without a card.
 */
#include "desktop/pipeline/PanelClock.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/panels/DictationPanelView.h"
#include "desktop/ui/panels/PanelAnimationComponents.h"
#include "desktop/ui/panels/PanelStyle.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// Both callbacks capture this, so a Card has to stay where it was built. The view is declared
// last: it is constructed from the finished view model and destroyed before the lists its
// callbacks write to.
struct Card {
    explicit Card(DictationPanelState state, bool reduceMotion = false)
        : viewModel(std::make_shared<DictationPanelViewModel>(std::move(state), PanelClock::system())),
          view(viewModel, 16, reduceMotion, false, [this](const QString& text) { copies << text; })
    {
        // Set after the view has been built, so heights holds changes to a card that already
        // exists, not anything reported during construction.
        viewModel->onHeightChange = [this](qreal h) { heights << h; };
        // The real pointer stays wherever the last test left it, and a card
        // opened under it is hovered as soon as the server says so: it is put
        // in a corner first, far from where the window manager centres the card.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomLeft() + QPoint(10, -10));
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
    }
    // Both sides are in global coordinates: the view's top left corner is mapped to the screen
    // because QCursor::pos() is a screen position.
    bool underThePointer() const { return QRect(view.mapToGlobal(QPoint(0, 0)), view.size()).contains(QCursor::pos()); }
    template <typename T>
    T* find(const char* name) const
    {
        return view.findChild<T*>(QString::fromLatin1(name));
    }
    // Tells whether a widget paints a single pixel that is not fully transparent. This is how a
    // test sees that a control is hidden although it still exists and keeps its place in the
    // layout.
    bool rendersAnything(QWidget* widget) const
    {
        // Only what the widget itself paints, not the card behind it.
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The empty flags replace the defaults, which would draw the window background and the
        // children as well.
        widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) return true;
        return false;
    }

    std::shared_ptr<DictationPanelViewModel> viewModel;
    QList<qreal> heights;
    QStringList copies;
    DictationPanelView view;
};

// The sentences are joined by spaces, not line breaks, so the text is one paragraph and how many
// lines it fills depends on the width it is wrapped to.
QString longText(int lines)
{
    QStringList out;
    for (int i = 0; i < lines; ++i) out << QStringLiteral("Line %1 of a long dictation that goes on and on.").arg(i);
    return out.join(QLatin1Char(' '));
}

}  // namespace

TEST(DictationPanelView, MovesOnlyWhenMotionIsAllowed)
{
    struct Case {
        const char* name;
        DictationPanelState state;
        int effects;  // pulsing or sweeping parts with motion allowed
    };
    const Case cases[] = {
        {"listening", DictationPanelState::listening(false), 1},   // the dot
        {"transcribing", DictationPanelState::transcribing(), 2},  // the symbol and the lines
        {"polishing", DictationPanelState::polishing("raw"), 2},   // the symbol and the raw text
        {"final", DictationPanelState::finished(ToastMode::copied("x")), 0},
        {"message", DictationPanelState::showMessage("m", true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope closes the moving card before the still one opens, so the two are
            // never on screen together.
            Card moving(c.state, false);
            const auto effects = moving.view.findChildren<LayerAnimated*>();
            EXPECT_EQ(effects.size(), c.effects);
            for (auto* effect : effects)
                EXPECT_TRUE(test::waitUntil([&] { return effect->isAnimating(); })) << "started once shown";
        }
        Card still(c.state, true);
        // With motion reduced the animation wrappers are not created at all, which is stricter
        // than finding them stopped.
        EXPECT_TRUE(still.view.findChildren<LayerAnimated*>().isEmpty());
        for (auto* lines : still.view.findChildren<ShimmerPlaceholderLines*>()) EXPECT_FALSE(lines->isActive());
        for (auto* dot : still.view.findChildren<PulsingDot*>()) EXPECT_FALSE(dot->isPulsing());
        // The label is there for some of the states only, so a missing one is no failure here. Its
        // text is held at a fixed 55% opacity.
        if (auto* raw = still.find<QLabel>("panelRawText")) {
            EXPECT_NEAR(raw->palette().color(QPalette::WindowText).alphaF(), 0.55, 0.01) << "dimmed instead of swept";
        }
    }
}

// An animation needs two things before it starts, a visible window and a width above zero, and
// they may come in either order: the sweep gets its width first, the pulse gets its window first.
TEST(LayerAnimated, StartsOnceShownWithAWidthAndRestartsASweepOnlyForANewWidth)
{
    QWidget window;
    window.resize(300, 100);
    auto* sweep = new LayerAnimated(LayerAnimated::Effect::sweep, new QWidget, &window);
    auto* pulse = new LayerAnimated(LayerAnimated::Effect::pulse, new QWidget, &window);
    sweep->setGeometry(0, 0, 200, 20);
    pulse->setGeometry(0, 40, 0, 20);
    EXPECT_FALSE(sweep->isAnimating()) << "no window on screen yet";

    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(sweep->isAnimating());
    EXPECT_EQ(sweep->sweptWidth(), 200);
    EXPECT_FALSE(pulse->isAnimating()) << "no width yet";

    // The window is already visible, so the resize alone has to start the pulse.
    pulse->resize(8, 8);
    EXPECT_TRUE(pulse->isAnimating());
    pulse->resize(16, 16);
    EXPECT_EQ(pulse->starts(), 1) << "a pulse is never stacked";

    // A sweep's travel is derived from the width, so a change of height alone leaves it running,
    // while a wider or a narrower view makes it start again for the new distance.
    sweep->resize(200, 40);  // laid out again at the same width
    EXPECT_EQ(sweep->starts(), 1);
    sweep->resize(260, 40);
    EXPECT_EQ(sweep->starts(), 2);
    EXPECT_EQ(sweep->sweptWidth(), 260);
    sweep->resize(120, 40);
    EXPECT_EQ(sweep->starts(), 3);
    EXPECT_EQ(sweep->sweptWidth(), 120);
}

TEST(DictationPanelView, ReportsEachNewHeightOnce)
{
    Card card(DictationPanelState::listening(false));
    ASSERT_EQ(card.heights.size(), 0) << "the presenter reads the first height itself";
    // One row of 22 px between paddings of 14 px: 22 + 28 = 50, the figure that the result card's
    // height is compared with further down.
    EXPECT_EQ(card.view.cardHeight(), 22 + 2 * 14);
    EXPECT_EQ(card.view.width(), 380);

    card.viewModel->setState(DictationPanelState::listening(true));  // same height
    // Gives a wrong report time to arrive; checking at once would pass even if one were still
    // waiting in the event loop.
    QTest::qWait(50);
    EXPECT_EQ(card.heights.size(), 0);

    card.viewModel->setState(DictationPanelState::finished(ToastMode::copied(QStringLiteral("Two words"))));
    // Reports arrive from the event loop: wait for one, then make sure no second follows.
    test::waitUntil([&] { return !card.heights.empty(); }, std::chrono::seconds(5));
    QTest::qWait(50);
    ASSERT_EQ(card.heights.size(), 1);
    EXPECT_EQ(card.heights.back(), card.view.cardHeight());
    EXPECT_GT(card.heights.back(), 50);
    EXPECT_EQ(card.view.height(), card.view.cardHeight());

    card.viewModel->setState(DictationPanelState::showMessage(QStringLiteral("Short"), false));
    test::waitUntil([&] { return card.heights.size() >= 2; }, std::chrono::seconds(5));
    QTest::qWait(50);
    ASSERT_EQ(card.heights.size(), 2);
    // The front entry is the height of the result card and the back entry that of the short
    // message, so this shows that the card shrinks again as well as grows.
    EXPECT_LT(card.heights.back(), card.heights.front());
}

TEST(DictationPanelView, LongTextsScrollInsideACardOfBoundedHeight)
{
    // Sixty sentences come to nearly 3000 characters, far more than fits in the 300 px that the
    // text area may take.
    for (const auto& state : {DictationPanelState::polishing(longText(60)),
                              DictationPanelState::finished(ToastMode::copied(longText(60)))}) {
        Card card(state, true);
        auto* area = card.view.findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        EXPECT_EQ(area->height(), 300);
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(card.view.cardHeight(), 420);
        // The scroll area and the two paddings come to 300 + 28 = 328; the card must be taller
        // still, as the text is not its only content.
        EXPECT_GT(card.view.cardHeight(), 300 + 2 * 14);
    }
    Card shortText(DictationPanelState::finished(ToastMode::copied(QStringLiteral("Short."))));
    // For a short text the area shrinks to its content, so 300 px is an upper limit and not a
    // fixed size.
    EXPECT_LT(shortText.view.findChild<QScrollArea*>()->height(), 40);
}

TEST(DictationPanelView, AMessageShowsAtMostThreeLines)
{
    Card oneLine(DictationPanelState::showMessage(QStringLiteral("Didn't catch that"), false));
    Card longOne(DictationPanelState::showMessage(longText(8), true));
    auto* label = longOne.find<QLabel>("panelMessageText");
    ASSERT_TRUE(label);
    // longText contains no line breaks, so the two found here were put in by the view: two breaks
    // make three lines, and the ellipsis (U+2026) marks the cut.
    EXPECT_EQ(label->text().count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    const int line = QFontMetrics(label->font()).lineSpacing();
    // Three line spacings with a few pixels of slack either way, since a label's height need not
    // be an exact multiple of the font's line spacing.
    EXPECT_GE(label->height(), 3 * line - 2);
    EXPECT_LE(label->height(), 3 * line + 4);
    // The two messages differ in text and in the flag passed with them; as both fit on one line,
    // neither difference may change the height.
    EXPECT_EQ(oneLine.view.cardHeight(),
              Card(DictationPanelState::showMessage(QStringLiteral("Hi"), true)).view.cardHeight());
    EXPECT_LT(oneLine.view.cardHeight(), longOne.view.cardHeight());

    // Fits in three lines: left whole.
    const QFont font = label->font();
    EXPECT_EQ(DictationPanelView::elideToLines(QStringLiteral("a b c"), font, 300, 3), QStringLiteral("a b c"));
}

TEST(DictationPanelView, TitlesAndTextsAreShownAsPlainText)
{
    const QString markup = QStringLiteral("<b>bold</b> <a href=\"x\">link</a> <img src=\"y\">");
    EXPECT_EQ(DictationPanelView::resultTitle(ToastMode::copied(markup)), QStringLiteral("Quilo"));
    EXPECT_EQ(DictationPanelView::resultTitle(ToastMode::noteSaved(markup)), uiText("note_saved"));
    EXPECT_EQ(DictationPanelView::resultTitle(ToastMode::notPasted(markup)), uiText("panel_not_pasted"));
    // The two comparisons above would also hold if uiText merely handed back its key on both
    // sides; this one rules that out for the not-pasted title.
    EXPECT_NE(uiText("panel_not_pasted"), QStringLiteral("panel_not_pasted"));

    for (const auto& [state, name] :
         {std::pair{DictationPanelState::polishing(markup), "panelRawText"},
          std::pair{DictationPanelState::finished(ToastMode::noteSaved(markup)), "panelResultText"},
          std::pair{DictationPanelState::showMessage(markup, false), "panelMessageText"}}) {
        Card card(state, true);
        auto* label = card.find<QLabel>(name);
        ASSERT_TRUE(label) << name;
        // The text comparison alone proves little: a QLabel returns the source string even when it
        // renders it as rich text. Only the format shows that the tags are displayed as characters
        // and that no link or image comes of them.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
        EXPECT_EQ(label->text(), markup) << name;
    }
}

// A result whose history row could not be saved says so on the card, and
// why, in a line of its own, whatever became of the paste.
TEST(DictationPanelView, AResultNotKeptInTheHistorySaysSoAndWhy)
{
    const QString text = QStringLiteral("The meeting moved to Thursday.");
    const QString why = uiText("store_write_size_limit");
    // Two outcomes of the paste with a reason, and one without: an empty reason must select the
    // shorter sentence instead of leaving a "because" with nothing after it.
    for (const ToastMode& mode : {ToastMode::copied(text).notKept(why), ToastMode::notPasted(text).notKept(why),
                                  ToastMode::copied(text).notKept({})}) {
        Card card(DictationPanelState::finished(mode), true);
        auto* notKept = card.find<QLabel>("panelNotKept");
        ASSERT_TRUE(notKept) << int(mode.kind);
        EXPECT_TRUE(notKept->isVisible());
        EXPECT_EQ(notKept->text(),
                  mode.whyNotKept.isEmpty() ? uiText("panel_not_kept_in_history")
                                            : uiTextArg("panel_not_kept_in_history_because", {why}));
        EXPECT_EQ(notKept->textFormat(), Qt::PlainText);
        EXPECT_EQ(card.find<QLabel>("panelResultTitle")->text(), DictationPanelView::resultTitle(mode));
        auto* result = card.find<QLabel>("panelResultText");
        ASSERT_TRUE(result);
        // A label's own geometry is relative to its parent, so both labels are mapped to the card
        // before their positions are compared.
        const QRect notice(notKept->mapTo(&card.view, QPoint(0, 0)), notKept->size());
        EXPECT_GE(result->mapTo(&card.view, QPoint(0, 0)).y(), notice.bottom()) << "the notice does not cover the text";
        EXPECT_LE(notice.right(), card.view.width()) << "the notice fits in the card";

        // The same result without the notice, built from the same kind and text, so that the
        // notice is the one difference between the two heights.
        Card kept(DictationPanelState::finished(mode.kind == ToastMode::Kind::copied ? ToastMode::copied(text)
                                                                                     : ToastMode::notPasted(text)),
                  true);
        EXPECT_EQ(kept.find<QLabel>("panelNotKept"), nullptr);
        EXPECT_GT(card.view.cardHeight(), kept.view.cardHeight()) << "the card grows to hold the notice";
    }
    EXPECT_NE(uiText("panel_not_kept_in_history"), QStringLiteral("panel_not_kept_in_history"));
}

TEST(DictationPanelView, ResultControlsAppearOnHoverAndCopyShowsItsFeedback)
{
    // The trailing space is deliberate: the copy must deliver the dictated text untouched, and a
    // trimmed one would fail the comparison below.
    Card card(DictationPanelState::finished(ToastMode::notPasted(QStringLiteral("copy me exactly "))));
    auto* copy = card.find<QAbstractButton>("panelCopyButton");
    auto* close = card.find<QAbstractButton>("panelCloseButton");
    ASSERT_TRUE(copy && close);
    // A pointer resting on the card would hover it and make the controls visible, and the checks
    // for empty rendering would then fail for a reason that has nothing to do with the view.
    ASSERT_FALSE(card.underThePointer()) << "only the test hovers the card";
    // Painted pixels are checked rather than isVisible(), because the controls keep their geometry
    // while they are not shown.
    EXPECT_FALSE(card.rendersAnything(copy));
    EXPECT_FALSE(card.rendersAnything(close));
    const QRect placeBefore = copy->geometry();

    // Hovering is set on the view model, so the test does not depend on the window system
    // delivering enter events.
    card.viewModel->setHovered(true);
    EXPECT_TRUE(card.rendersAnything(copy));
    EXPECT_TRUE(card.rendersAnything(close));
    EXPECT_EQ(copy->geometry(), placeBefore) << "the controls keep their place";

    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(card.copies, QStringList{QStringLiteral("copy me exactly ")});
    EXPECT_TRUE(card.view.showCopied());
    // The feedback ends by itself on the real system clock, hence the generous limit.
    EXPECT_TRUE(test::waitUntil([&] { return !card.view.showCopied(); }, 5s));

    bool closed = false;
    card.viewModel->onClose = [&] { closed = true; };
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(closed);
}

TEST(DictationPanelView, WorkInProgressShowsACloseControlThatClosesThePanel)
{
    for (const auto& state :
         {DictationPanelState::transcribing(), DictationPanelState::polishing(QStringLiteral("raw"))}) {
        Card card(state);
        auto* close = card.find<QAbstractButton>("panelCloseButton");
        ASSERT_TRUE(close) << int(state.kind);
        EXPECT_TRUE(close->isVisible());
        EXPECT_TRUE(card.rendersAnything(close)) << "shown without hovering";
        bool closed = false;
        card.viewModel->onClose = [&] { closed = true; };
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(closed) << int(state.kind);
    }
}

// Renders each named symbol in red at 12 px and looks for ink, so a symbol that cannot be drawn
// fails under its own name.
TEST(DictationPanelView, EverySymbolItDrawsIsShipped)
{
    for (const char* name : {"waveform", "waveform.slash", "sparkles", "checkmark", "doc.on.doc", "xmark",
                             "exclamationmark.triangle.fill"}) {
        const QImage image = panelstyle::symbol(QString::fromLatin1(name), 12, Qt::red, 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128) {
                    ++inked;
                    EXPECT_GE(qRed(image.pixel(x, y)), 250) << "drawn in the colour asked for";
                    EXPECT_LE(qGreen(image.pixel(x, y)), 5);
                }
        // The few pixels required tell a drawn symbol from a blank image or a stray dot; they say
        // nothing about its shape.
        EXPECT_GT(inked, 6) << name;
    }
}

TEST(GlassBackground, RoundedFillHairlineBorderAndShadowBelow)
{
    // A card of 100 x 60 at (40, 20) in a transparent image with room around it.
    QImage image(180, 140, QImage::Format_ARGB32);
    const QRectF card(40, 20, 100, 60);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, Qt::black);
    // Clears the image and paints a complete card, from back to front: shadow, fill, border.
    // Clearing matters because the checks read alpha values, and translucent layers from an
    // earlier call would add up.
    const auto paint = [&](GlassBackground::Material material, bool translucent) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        GlassBackground glass(16, material);
        glass.paintShadow(painter, card);
        glass.paintFill(painter, card, palette, translucent);
        glass.paintBorder(painter, card, palette);
    };
    paint(GlassBackground::Material::ultraThin, true);
    // The card covers x 40 to 140 and y 20 to 80, so (90, 50) is its centre, well away from the
    // border.
    const int thinAlpha = image.pixelColor(90, 50).alpha();
    EXPECT_LT(thinAlpha, 255) << "translucent where a compositor shows it";
    // With a radius of 16 the corner's arc is centred on (56, 36). This pixel is about 20 px from
    // there, outside the arc, and its zero alpha shows that the shadow is kept out of the corner
    // too.
    EXPECT_EQ(image.pixelColor(41, 21).alpha(), 0) << "the corner is round";
    EXPECT_LT(image.pixelColor(90, 20).lightness(), image.pixelColor(90, 50).lightness()) << "the border";
    // The lower sample lies 15 px from the card and the upper one just 8 px, so a shadow spread
    // evenly around the card would be stronger above; the opposite result shows the downward
    // offset.
    const int below = image.pixelColor(90, 95).alpha();
    const int above = image.pixelColor(90, 12).alpha();
    EXPECT_GT(below, 0) << "a shadow below the card";
    EXPECT_GT(below, above) << "cast downwards";
    EXPECT_EQ(image.pixelColor(175, 135).alpha(), 0) << "and fading out";

    paint(GlassBackground::Material::ultraThick, true);
    EXPECT_GT(image.pixelColor(90, 50).alpha(), thinAlpha) << "a thicker material hides more";
    paint(GlassBackground::Material::ultraThin, false);
    EXPECT_EQ(image.pixelColor(90, 50).alpha(), 255) << "opaque without a compositor";
    EXPECT_EQ(image.pixelColor(90, 50), QColor(240, 240, 240));
}

// Each state of the panel says something as it appears on it (it never takes
// the keyboard): what it does, what became of the text, what went wrong. A
// screen reader reads each one out as the panel changes to it, the not-kept
// notice with it; the product's name over a pasted text is no message.
TEST(DictationPanelView, EachStatesMessageIsReadOutAsItAppears)
{
    // A true result ends the test here; the checks below run in the process where it returns
    // false.
    if (test::rerunWithScreenReader()) return;
    const test::AccessibleAlerts alerts;
    ASSERT_TRUE(alerts.listening());
    const QString dictated = QStringLiteral("Text nobody asked for.");
    // Far longer than the three lines a message label shows, so an announcement taken from the
    // shortened label would not match the whole text.
    const QString longMessage = QStringLiteral("The transcription could not be finished because ") + QString(400, u'x');
    struct Case {
        const char* what;
        DictationPanelState state;
        QStringList said;
    };
    const QList<Case> cases{
        {"listening", DictationPanelState::listening(false), {uiText("panel_listening")}},
        {"recording a note", DictationPanelState::listening(true), {uiText("panel_recording_note")}},
        {"transcribing", DictationPanelState::transcribing(), {uiText("panel_transcribing")}},
        {"polishing", DictationPanelState::polishing(dictated), {uiText("panel_polishing")}},
        {"not pasted", DictationPanelState::finished(ToastMode::notPasted(dictated)), {uiText("panel_not_pasted")}},
        {"not pasted nor kept",
         DictationPanelState::finished(ToastMode::notPasted(dictated).notKept(QStringLiteral("the disk is full"))),
         {uiText("panel_not_pasted"),
          uiTextArg("panel_not_kept_in_history_because", {QStringLiteral("the disk is full")})}},
        {"a note saved", DictationPanelState::finished(ToastMode::noteSaved(dictated)), {uiText("note_saved")}},
        {"a failure, whole however long", DictationPanelState::showMessage(longMessage, true), {longMessage}},
    };
    // Starts in a state other than the first case's, and no two neighbouring cases are the same,
    // so each setState below is a real change.
    Card card(DictationPanelState::transcribing(), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before every change, so a message left over from an earlier state cannot satisfy
        // the check.
        test::AccessibleAlerts::told().clear();
        card.viewModel->setState(c.state);
        QApplication::processEvents();
        for (const QString& text : c.said)
            EXPECT_TRUE(test::AccessibleAlerts::said(text))
                << text.toStdString() << " in: " << test::AccessibleAlerts::told().join(u'|').toStdString();
    }
    test::AccessibleAlerts::told().clear();
    card.viewModel->setState(DictationPanelState::finished(ToastMode::copied(dictated)));
    QApplication::processEvents();
    // Compared with an empty list, not searched for one text, so any announcement at all fails
    // here.
    EXPECT_EQ(test::AccessibleAlerts::told(), QStringList()) << "a pasted text is no message";
}
