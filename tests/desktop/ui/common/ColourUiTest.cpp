#include "desktop/model/Correction.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/Snippet.h"
#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/corrections/CorrectionsView.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/rules/RuleEditor.h"
#include "desktop/ui/rules/RulesPage.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "desktop/ui/snippets/SnippetsView.h"
#include "platform/workspace/DesktopEntries.h"
#include "support/AIFixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace quilo;
using namespace quilo::test;
using ui::ColorRole;

namespace {

// Text in a size whose strokes cover whole pixels, so the ink is the text's
// colour and not a blend with the background.
void inkFont(QWidget* widget) { widget->setFont(ui::systemFont(40, QFont::Black)); }

class ColourUiTest : public UiFixture {
protected:
    template <typename T>
    void store(T record)
    {
        context().insert(record);
        ASSERT_TRUE(context().save().has_value());
    }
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
    const ColorRole steps[] = {ColorRole::red,   ColorRole::secondary, ColorRole::secondary, ColorRole::secondary,
                               ColorRole::blue,  ColorRole::primary,   ColorRole::tertiary,  ColorRole::tertiary,
                               ColorRole::green, ColorRole::secondary, ColorRole::primary};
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
TEST_F(ColourUiTest, DisabledControlsArePaintedFaded)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QPushButton* reset =
        ui::makeButton("reset_to_default", {}, ui::ButtonStyle::plain, QStringLiteral("reset"), &window, true);
    ui::setTextColorRole(reset, ColorRole::blue);
    inkFont(reset);
    layout->addWidget(reset);
    int selected = 0;
    auto* tabs = new ui::OnboardingTabBar<int>(
        {{0, QStringLiteral("cancel")}, {1, QStringLiteral("save")}, {2, QStringLiteral("copy")}},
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

// A selected row of the rules, corrections and snippets lists sits on the
// selection colour: its title is drawn in the selection's text colour and its
// switch's track stands out from the fill, whether the switch is on or off;
// the row it leaves goes back to the usual colours.
TEST_F(ColourUiTest, ASelectedListRowKeepsItsTitleAndSwitchVisible)
{
    for (const bool enabled : {true, false}) {
        Rule rule = Rule::make(enabled ? QStringLiteral("HW") : QStringLiteral("HX"),
                               QStringLiteral("org.example.App%1").arg(enabled), QStringLiteral("Short."));
        rule.isEnabled = enabled;
        store(rule);
        Correction correction =
            Correction::make(enabled ? QStringLiteral("HW") : QStringLiteral("HX"), QStringLiteral("Short."));
        correction.isEnabled = enabled;
        store(correction);
        Snippet snippet =
            Snippet::make(enabled ? QStringLiteral("HW") : QStringLiteral("HX"), QStringLiteral("Short."));
        snippet.isEnabled = enabled;
        store(snippet);
    }
    SettingsManager mirror;
    AISettingsFixture ai;
    std::unique_ptr<AISettings> aiSettings = ai.makeSettings();
    AIEngine engine(*aiSettings);
    ui::RulesPage::Services services;
    services.settings = &mirror;
    struct Case {
        const char* page;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"rules", [&]() -> QWidget* { return new ui::RulesPage({state, context(), preferences, clock()}, services); }},
        {"corrections", [&]() -> QWidget* { return new ui::CorrectionsView(context(), engine); }},
        {"snippets", [&]() -> QWidget* { return new ui::SnippetsView(context(), mirror); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::unique_ptr<QWidget> page(c.make());
        page->resize(900, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        auto* list =
            child<QListWidget>(page.get(), QStringLiteral("%1.list").arg(QLatin1String(c.page)).toLatin1().constData());
        ASSERT_EQ(list->count(), 2);
        const QColor selectionText = list->palette().color(QPalette::HighlightedText);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            list->setFocus();
            list->setCurrentRow(i);
            QCoreApplication::processEvents();
            QWidget* row = list->itemWidget(list->item(i));
            ASSERT_NE(row, nullptr);
            QList<QLabel*> labels = row->findChildren<QLabel*>();
            labels.removeIf([](QLabel* l) { return l->text().isEmpty(); });
            ASSERT_GE(labels.size(), 2);
            QLabel* title = labels.first();
            title->setFont(ui::systemFont(22, QFont::Black));
            QCoreApplication::processEvents();
            auto* toggle = row->findChild<ui::SwitchButton*>();
            ASSERT_NE(toggle, nullptr);
            const PaintedColours painted = paintedColours(title);
            EXPECT_TRUE(closeColours(painted.background, list->palette().color(QPalette::Highlight), 40))
                << "the row is not on the selection: " << colourName(painted.background);
            // A title whose switch is off is a little fainter, still clearly legible.
            EXPECT_TRUE(closeColours(painted.ink, selectionText, toggle->isChecked() ? 40 : 120))
                << colourName(painted.ink) << " on " << colourName(painted.background);

            // The track away from the knob, against the row's fill just beside the switch.
            const int side = toggle->isChecked() ? 6 : toggle->width() - 6;
            const QColor track = onScreen(toggle, QRect(side, toggle->height() / 2, 1, 1)).pixelColor(0, 0);
            const QColor fill =
                onScreen(row, QRect(toggle->geometry().left() - 4, toggle->geometry().center().y(), 1, 1))
                    .pixelColor(0, 0);
            EXPECT_GT(colourDistance(track, fill), toggle->isChecked() ? 150 : 90)
                << colourName(track) << " on " << colourName(fill);
        }
        // The first row, left again, has its usual colours back.
        QWidget* first = list->itemWidget(list->item(0));
        QList<QLabel*> labels = first->findChildren<QLabel*>();
        labels.removeIf([](QLabel* l) { return l->text().isEmpty(); });
        const bool firstOn = first->findChild<ui::SwitchButton*>()->isChecked();
        const PaintedColours left = paintedColours(labels.first());
        EXPECT_TRUE(closeColours(
            left.ink, over(ui::roleColor(firstOn ? ColorRole::primary : ColorRole::secondary), left.background), 40))
            << colourName(left.ink);
        shot(page.get(), QStringLiteral("selected-row-%1").arg(QLatin1String(c.page)));
    }
}
