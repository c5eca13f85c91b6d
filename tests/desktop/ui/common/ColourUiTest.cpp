#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "platform/workspace/DesktopEntries.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>

using namespace quilo;
using namespace quilo::test;
using ui::ColorRole;

namespace {

// Text in a size whose strokes cover whole pixels, so the ink is the text's
// colour and not a blend with the background.
void inkFont(QWidget* widget) { widget->setFont(ui::systemFont(40, QFont::Black)); }

class ColourUiTest : public UiFixture {
protected:
    // The ink of `widget` must be `role`'s colour from the application palette
    // (over what is painted behind it).
    static void expectInk(QWidget* widget, ColorRole role, const char* step)
    {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        const PaintedColours painted = paintedColours(widget);
        const QColor expected = over(ui::roleColor(role), painted.background);
        EXPECT_TRUE(closeColours(painted.ink, expected))
            << "painted " << colourName(painted.ink) << ", expected " << colourName(expected);
    }
};

}  // namespace

// Whatever role a text had before, and however often it changes, it is painted
// in its role's colour: tints do not stack and alpha does not multiply.
TEST_F(ColourUiTest, ATextTakesItsRolesColourWhateverItHadBefore)
{
    QLabel* label = ui::makeLabel(QStringLiteral("HW"), ui::TextStyle::body);
    std::unique_ptr<QLabel> owner(label);
    inkFont(label);
    label->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(label));
    const ColorRole steps[] = {ColorRole::red,       ColorRole::secondary, ColorRole::secondary, ColorRole::secondary,
                               ColorRole::blue,      ColorRole::primary,   ColorRole::tertiary,  ColorRole::tertiary,
                               ColorRole::green,     ColorRole::secondary, ColorRole::primary};
    int i = 0;
    for (ColorRole role : steps) {
        ui::setTextColorRole(label, role);
        expectInk(label, role, QByteArray::number(i++).constData());
    }
}

// The rule editor's counter: red beyond the limit, secondary again below it,
// however many times the user goes over and back.
TEST_F(ColourUiTest, TheRuleCounterComesBackFromRedEveryTime)
{
    platform::DesktopEntryCatalogue catalogue;
    ui::RuleEditorSheet sheet(catalogue, std::nullopt, {});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* prompt = child<QPlainTextEdit>(&sheet, "ruleEditor.prompt");
    auto* counter = child<QLabel>(&sheet, "ruleEditor.counter");
    inkFont(counter);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        prompt->setPlainText(QStringLiteral("x").repeated(Rule::kMaxPromptLength + 20));
        expectInk(counter, ColorRole::red, "over");
        prompt->setPlainText(QStringLiteral("x").repeated(30));
        expectInk(counter, ColorRole::secondary, "back");
        prompt->setPlainText(QStringLiteral("xy"));
        expectInk(counter, ColorRole::secondary, "typing");
    }
}

// The connection-test pill after a success and then failures: the failure's
// text is the plain secondary colour each time, never tinted green or fading.
TEST_F(ColourUiTest, ThePillsFailureTextDoesNotKeepTheSuccessTint)
{
    ui::ConnectionTestPill pill(ConnectionTest::ok());
    pill.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
    auto* text = child<QLabel>(&pill, "connectionTestPill.text");
    inkFont(text);
    text->setMaximumHeight(QWIDGETSIZE_MAX);
    expectInk(text, ColorRole::green, "success");
    for (int i = 0; i < 3; ++i) {
        pill.setResult(ConnectionTest::network(QStringLiteral("HW")));
        text->setMaximumHeight(QWIDGETSIZE_MAX);
        expectInk(text, ColorRole::secondary, "failure");
    }
    pill.setResult(ConnectionTest::ok());
    expectInk(text, ColorRole::green, "success again");
}

// A disabled control is painted faded, not in its enabled colour: a plain
// blue button ("Reset to Default") and a setup tab ("On This Computer").
// Disabled until its pixel reading is fixed: it reads the enabled button's ink and background as one colour.
TEST_F(ColourUiTest, DISABLED_DisabledControlsArePaintedFaded)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QPushButton* reset = ui::makeButton("reset_to_default", {}, ui::ButtonStyle::plain, QStringLiteral("reset"), &window, true);
    ui::setTextColorRole(reset, ColorRole::blue);
    inkFont(reset);
    layout->addWidget(reset);
    int selected = 0;
    auto* tabs = new ui::OnboardingTabBar<int>({{0, QStringLiteral("cancel")}, {1, QStringLiteral("save")}, {2, QStringLiteral("copy")}},
                                               {[&] { return selected; }, [&](const int& t) { selected = t; }}, &window);
    layout->addWidget(tabs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    expectInk(reset, ColorRole::blue, "enabled");
    reset->setEnabled(false);
    QCoreApplication::processEvents();
    const PaintedColours disabled = paintedColours(reset);
    EXPECT_FALSE(closeColours(disabled.ink, ui::roleColor(ColorRole::blue), 60)) << colourName(disabled.ink);
    EXPECT_TRUE(closeColours(disabled.ink, over(ui::roleColor(ColorRole::tertiary), disabled.background)))
        << colourName(disabled.ink);

    auto* enabledTab = child<QPushButton>(tabs, "setup.tab.1");
    auto* disabledTab = child<QPushButton>(tabs, "setup.tab.2");
    disabledTab->setEnabled(false);
    QCoreApplication::processEvents();
    ASSERT_FALSE(disabledTab->size().isEmpty());
    const PaintedColours on = paintedColours(enabledTab);
    const PaintedColours off = paintedColours(disabledTab);
    // Clearly fainter than an enabled tab that is not selected.
    EXPECT_LT(colourDistance(off.ink, off.background) + 60, colourDistance(on.ink, on.background))
        << colourName(off.ink) << " vs " << colourName(on.ink);
}

// The selected rule row sits on the selection colour: its name is drawn in
// the selection's text colour and its switch's track stands out from the fill.
// Disabled until its pixel reading is fixed: the sampled point misses the row's name.
TEST_F(ColourUiTest, DISABLED_TheSelectedRuleRowKeepsItsNameAndSwitchVisible)
{
    Rule rule = Rule::make(QStringLiteral("HW"), QStringLiteral("org.example.App"), QStringLiteral("Short."));
    context().insert(rule);
    ASSERT_TRUE(context().save().has_value());
    SettingsManager mirror;
    ui::RulesPage::Services services;
    services.settings = &mirror;
    ui::RulesPage page({state, context(), preferences, clock()}, services);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* list = child<QListWidget>(&page, "rules.list");
    list->setFocus();
    list->setCurrentRow(0);
    QCoreApplication::processEvents();
    QWidget* row = list->itemWidget(list->item(0));
    auto* name = child<QLabel>(row, "rules.row.name");
    name->setFont(ui::systemFont(22, QFont::Black));
    QCoreApplication::processEvents();
    const QColor selectionText = list->palette().color(QPalette::HighlightedText);
    // On the row's fill, as the list draws it.
    const QRect nameArea(name->mapTo(list->viewport(), QPoint(0, 0)), name->size());
    const PaintedColours painted = paintedColours(list->viewport(), nameArea);
    EXPECT_TRUE(closeColours(painted.ink, selectionText, 40)) << colourName(painted.ink) << " on " << colourName(painted.background);

    auto* toggle = child<ui::SwitchButton>(row, "rules.row.toggle");
    ASSERT_TRUE(toggle->isChecked());
    // The track left of the knob, against the row's fill just beside the switch.
    const QImage rowImage = list->viewport()->grab().toImage();
    const QPoint trackPoint = toggle->mapTo(list->viewport(), QPoint(6, toggle->height() / 2));
    const QPoint fillPoint = toggle->mapTo(list->viewport(), QPoint(-4, toggle->height() / 2));
    const QColor track = rowImage.pixelColor(trackPoint * rowImage.devicePixelRatio());
    const QColor fill = rowImage.pixelColor(fillPoint * rowImage.devicePixelRatio());
    EXPECT_GT(colourDistance(track, fill), 150) << colourName(track) << " on " << colourName(fill);
}
