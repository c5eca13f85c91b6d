#pragma once

#include "desktop/pipeline/DictationPanelPresenting.h"
#include "desktop/pipeline/LevelHistory.h"
#include "desktop/pipeline/PanelClock.h"

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace quilo {

// What the dictation panel's view reads, and its channel back to the
// presenter. Main thread.
class DictationPanelViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr auto kLevelSampleInterval = std::chrono::milliseconds(50);

    DictationPanelViewModel(DictationPanelState state, std::shared_ptr<PanelClock> clock, QObject* parent = nullptr);

    const DictationPanelState& state() const { return m_state; }
    void setState(const DictationPanelState& state);

    bool isHovered() const { return m_hovered; }
    // Emits hoveredChanged only when the value really changes.
    void setHovered(bool hovered);

    const LevelHistory& levels() const { return m_levels; }
    QDateTime listeningStartedAt() const { return m_listeningStartedAt; }
    PanelClock& clock() const { return *m_clock; }

    // Resets the levels and the elapsed time, then samples `provider` every
    // 50 ms (plus the time it takes) until stopped.
    void startLevelMonitoring(LevelProvider provider);
    void stopLevelMonitoring();
    bool isMonitoringLevels() const { return m_levelTask != nullptr; }

    // Set by the presenter, called by the view.
    std::function<void()> onClose;
    std::function<void(qreal)> onHeightChange;

Q_SIGNALS:
    void stateChanged();
    void hoveredChanged(bool hovered);
    void levelsChanged();
    void listeningStartedAtChanged();

private:
    void sampleLevel();

    DictationPanelState m_state;
    std::shared_ptr<PanelClock> m_clock;
    bool m_hovered = false;
    LevelHistory m_levels;
    QDateTime m_listeningStartedAt;
    LevelProvider m_provider;
    std::unique_ptr<ScheduledCall> m_levelTask;
};

}  // namespace quilo
