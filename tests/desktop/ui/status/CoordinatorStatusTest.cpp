/*
 * Checks that the window state built over a coordinator translates its recording status into the
 * window's own type. A small QObject stands in for the coordinator. Each case is set on it,
 * travels through the change signal, and is read back from the state, while a spy counts the
 * signals passed on.
 */
#include "desktop/ui/window/MainWindowState.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using Status = ui::MainWindowState::DictationStatus;

namespace {
// The coordinator's shape as the window reads it: its status cases by name,
// in its own order.
class ShapedCoordinator : public QObject {
    Q_OBJECT
public:
    struct RecordingStatus {
        // Here error has the value 0 and idle 1, so translating by number would depend on both
        // enums sharing one order.
        enum class Kind { error, idle, recording, processing };
        Kind kind = Kind::idle;
        QString message;
    };
    bool isOnboarded() const { return true; }
    void setIsOnboarded(bool) {}
    bool storeHealthy() const { return true; }
    MainWindowTab mainWindowTab() const { return MainWindowTab::status; }
    void setMainWindowTab(MainWindowTab) {}
    RecordingStatus recordingStatus() const { return status; }
    void set(RecordingStatus s)
    {
        // Assigned before the signal, so a slot that reads the status gets the new one.
        status = s;
        Q_EMIT recordingStatusChanged();
    }
    RecordingStatus status;

Q_SIGNALS:
    void isOnboardedChanged();
    void storeHealthyChanged();
    void mainWindowTabChanged();
    void recordingStatusChanged();
};
}  // namespace

TEST(CoordinatorWindowState, RecordingStatusIsReadByTheNamesOfItsCases)
{
    ShapedCoordinator coordinator;
    ui::CoordinatorWindowState<ShapedCoordinator> state(coordinator);
    QSignalSpy changed(&state, &ui::MainWindowState::recordingStatusChanged);
    using Kind = ShapedCoordinator::RecordingStatus::Kind;
    struct Case {
        ShapedCoordinator::RecordingStatus given;
        Status expected;
    };
    const Case cases[] = {
        {{Kind::idle, {}}, {Status::Kind::idle, {}}},
        {{Kind::recording, {}}, {Status::Kind::recording, {}}},
        {{Kind::processing, {}}, {Status::Kind::processing, {}}},
        {{Kind::error, QStringLiteral("No microphone")}, {Status::Kind::error, QStringLiteral("No microphone")}},
    };
    for (const Case& c : cases) {
        coordinator.set(c.given);
        EXPECT_EQ(state.recordingStatus(), c.expected);
    }
    // One for each case, including the first, although idle was already the status.
    EXPECT_EQ(changed.size(), 4);
}

#include "CoordinatorStatusTest.moc"
