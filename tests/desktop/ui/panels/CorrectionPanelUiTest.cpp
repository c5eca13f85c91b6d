#include "desktop/ui/panels/CorrectionPanel.h"
#include "platform/window/FakeWindowSystem.h"
#include "support/TestSupport.h"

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
    const WId target = 0x4200007;
    windows.focus = target;
    ui::CorrectionPanel panel(windows);

    panel.showHint(QStringLiteral("Select some text first"));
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
    windows.compositor = true;
    ui::CorrectionPanel panel(windows);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
}
