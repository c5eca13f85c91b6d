/*
 * Runs a CorrectionPanel against a fake window system and checks what the panel asked of it: a
 * floating window, the keyboard, the focus, a translucent card. Each test builds its own fake and
 * sets its switches before constructing the panel. The last test looks from the other side,
 * through the accessibility tree: seePicker() takes a snapshot after a key press, and a listener
 * opened before the picker is shown records the announcements to compare with it.
 */
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/panels/CorrectionPanel.h"
#include "platform/window/FakeWindowSystem.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;

// The picker reaches the window system only through its layer: the fake shows
// what it asked for.
TEST(CorrectionPanelWindows, HintIsAFloatingPanelHoldingTheKeyboardUntilDismissed)
{
    platform::FakeWindowSystem windows;
    ui::CorrectionPanel panel(windows);
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground)) << "no compositor: an opaque card";

    panel.showHint(QStringLiteral("Select some text first"));
    // A widget has no window handle until its native window is created. Stopping here matters
    // because a null handle would be looked up as a key below and could equal an empty
    // keyboardHolder.
    ASSERT_NE(panel.windowHandle(), nullptr);
    EXPECT_EQ(windows.floatingPanels.value(panel.windowHandle()), QByteArray(ui::CorrectionPanel::kWindowClass));
    EXPECT_TRUE(panel.holdsKeyboard());
    EXPECT_EQ(windows.keyboardHolder, panel.windowHandle());
    EXPECT_TRUE(windows.focusRequests.isEmpty()) << "the target keeps its focus";

    panel.dismiss();
    EXPECT_FALSE(panel.holdsKeyboard());
    EXPECT_EQ(windows.keyboardHolder, nullptr);
}

TEST(CorrectionPanelWindows, RefusedGrabTakesTheFocusAndGivesItBackBeforePasting)
{
    platform::FakeWindowSystem windows;
    windows.refuseGrab = true;
    // The id is arbitrary but must differ from the panel's own winId, or the request that takes
    // the focus could not be told from the one that gives it back.
    const WId target = 0x4200007;
    windows.focus = target;
    ui::CorrectionPanel panel(windows);

    panel.showHint(QStringLiteral("Select some text first"));
    // The request for focus arrives only after a delay, so the test polls for up to 5 seconds. It
    // must stop on failure, since first() needs a non-empty list.
    ASSERT_TRUE(test::waitUntil([&] { return !windows.focusRequests.isEmpty(); }, 5s)) << "after the grab's retries";
    EXPECT_EQ(windows.focusRequests.first(), panel.winId());
    EXPECT_FALSE(panel.holdsKeyboard());

    test::runTask(panel.keyboardReturned());
    EXPECT_EQ(windows.focusRequests.last(), target);
    EXPECT_EQ(windows.focus, std::optional<WId>(target));
    // Given back once: a second call has nothing to return.
    const qsizetype requests = windows.focusRequests.size();
    test::runTask(panel.keyboardReturned());
    EXPECT_EQ(windows.focusRequests.size(), requests);
}

TEST(CorrectionPanelWindows, CompositorMakesTheCardTranslucent)
{
    platform::FakeWindowSystem windows;
    // Set before construction, because the attribute is checked on a panel that has never been
    // shown.
    windows.compositor = true;
    ui::CorrectionPanel panel(windows);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
}

namespace {
// The picker's list and its rows, as a screen reader finds them from the program's root.
struct PickerSeen {
    // Both pointers are borrowed from Qt's accessibility layer and stay null when nothing matches.
    QAccessibleInterface* window = nullptr;
    QAccessibleInterface* list = nullptr;
    QStringList rows;
    QStringList selected;
    QStringList focused;  // everything in the window that says it has the focus
};

// Walks the tree once, finding the window by object identity and the list by role and ancestry,
// then reads the rows from the list's children. The result is a snapshot, so it has to be taken
// again after each key.
PickerSeen seePicker(QWidget* panel)
{
    PickerSeen seen;
    const test::AccessibleTree tree;
    for (QAccessibleInterface* face : tree.elements()) {
        if (face->object() == panel) seen.window = face;
        // The qobject_cast turns away null objects and non-widgets, which makes the static_cast
        // below valid. The ancestor test leaves out lists belonging to other windows.
        if (face->role() == QAccessible::List && qobject_cast<QWidget*>(face->object())
            && panel->isAncestorOf(static_cast<QWidget*>(face->object())))
            seen.list = face;
    }
    // Without a list the loop never starts, and rows and selected stay empty.
    for (int i = 0; seen.list && i < seen.list->childCount(); ++i) {
        QAccessibleInterface* row = seen.list->child(i);
        if (!row || row->role() != QAccessible::ListItem) continue;
        seen.rows << row->text(QAccessible::Name);
        if (row->state().selected) seen.selected << row->text(QAccessible::Name);
    }
    for (QAccessibleInterface* face : tree.focusedIn(panel)) seen.focused << face->text(QAccessible::Name);
    return seen;
}
}  // namespace

// A screen reader finds the picker beside the program's windows while it is
// shown: a named window holding the corrections as a list, the highlighted
// one focused and announced as the arrows move; Return and Escape do what
// they do for everyone.
TEST(CorrectionPanelWindows, AScreenReaderReadsThePickerAndHearsTheHighlightMove)
{
    if (test::rerunWithScreenReader()) return;
    platform::FakeWindowSystem windows;
    ui::CorrectionPanel panel(windows);
    const QList<Correction> corrections{
        Correction::make(QStringLiteral("Fix grammar"), QStringLiteral("Fix the grammar")),
        Correction::make(QStringLiteral("Make it casual"), QStringLiteral("Make it casual")),
        Correction::make(QStringLiteral("Make it polite"), QStringLiteral("Make it polite"))};
    QStringList chosen;
    int dismissals = 0;
    panel.onCorrectionSelected = [&](const Correction& c) { chosen << c.name; };
    panel.onDismiss = [&] { ++dismissals; };
    const QStringList names{QStringLiteral("Fix grammar"), QStringLiteral("Make it casual"),
                            QStringLiteral("Make it polite")};

    // Has to exist before showPicker(), or the first focus and activation would go unheard.
    const test::AccessibleAnnouncements told;
    ASSERT_TRUE(told.listening()) << "the program does not hear the screen reader";
    panel.showPicker(corrections);
    PickerSeen seen = seePicker(&panel);
    ASSERT_NE(seen.window, nullptr) << "the picker is not in the program's accessibility tree";
    EXPECT_EQ(seen.window->role(), QAccessible::Window);
    EXPECT_FALSE(seen.window->text(QAccessible::Name).isEmpty());
    ASSERT_NE(seen.list, nullptr) << "no list in the picker";
    EXPECT_FALSE(seen.list->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(seen.rows, names);
    EXPECT_EQ(seen.selected, QStringList{names.at(0)});
    EXPECT_EQ(seen.focused, QStringList{names.at(0)});
    // With no announcements the index is -1, for which value() gives an empty string where last()
    // would be invalid; the check then fails cleanly.
    EXPECT_EQ(told.focusNames().value(told.focusNames().size() - 1), names.at(0));
    ASSERT_FALSE(told.activations().isEmpty());
    EXPECT_EQ(told.activations().last(), std::pair(static_cast<QObject*>(&panel), true));

    // Down twice and Up: each move is heard.
    struct Move {
        Qt::Key key;
        int row;
    };
    // The highlight starts on row 0, so the keys lead to rows 1, 2 and 1. The steps after the loop
    // rely on it ending on row 1.
    for (const Move move : {Move{Qt::Key_Down, 1}, Move{Qt::Key_Down, 2}, Move{Qt::Key_Up, 1}}) {
        SCOPED_TRACE(move.row);
        // Counted before the key press, so that an earlier announcement cannot pass for the new
        // one.
        const qsizetype heard = told.focuses().size();
        QTest::keyClick(&panel, move.key);
        seen = seePicker(&panel);
        EXPECT_EQ(seen.selected, QStringList{names.at(move.row)});
        EXPECT_EQ(seen.focused, QStringList{names.at(move.row)});
        ASSERT_GT(told.focuses().size(), heard) << "the move is not announced";
        EXPECT_EQ(told.focuses().last().name, names.at(move.row));
        EXPECT_EQ(told.focuses().last().role, QAccessible::ListItem);
    }

    // Tab reaches the close control, and an arrow from there brings the
    // keyboard back to the list, where the highlight moves on.
    QTest::keyClick(&panel, Qt::Key_Tab);
    auto* close = panel.findChild<QAbstractButton*>(QStringLiteral("correctionPanel.close"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->hasFocus());
    EXPECT_EQ(seePicker(&panel).focused, QStringList{uiText("cancel")});
    // Sent to the button because it now holds the focus. The highlight was still on row 1, so Down
    // lands on row 2.
    QTest::keyClick(close, Qt::Key_Down);
    seen = seePicker(&panel);
    EXPECT_EQ(seen.focused, QStringList{names.at(2)});
    EXPECT_EQ(told.focuses().last().name, names.at(2));
    // Moves from row 2 back to row 1, which is why Return below chooses names.at(1).
    QTest::keyClick(&panel, Qt::Key_Up);

    QTest::keyClick(&panel, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList{names.at(1)});
    QTest::keyClick(&panel, Qt::Key_Escape);
    // One dismissal in total, counted over both Return and Escape.
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(seePicker(&panel).window, nullptr) << "a closed picker stays in the tree";
    EXPECT_EQ(told.activations().last(), std::pair(static_cast<QObject*>(&panel), false));
}
