/*
 * Holds the panel's state and samples the microphone level through a chain of single calls on the
 * clock, each sample scheduling the next. A non-null m_levelTask means monitoring is on; dropping
 * it ends the chain.
 */
#include "desktop/pipeline/DictationPanelViewModel.h"

#include <QPointer>

namespace quilo {

DictationPanelViewModel::DictationPanelViewModel(DictationPanelState state, std::shared_ptr<PanelClock> clock,
                                                 QObject* parent)
    : QObject(parent), m_state(std::move(state)), m_clock(std::move(clock)), m_listeningStartedAt(m_clock->now())
{}

void DictationPanelViewModel::setState(const DictationPanelState& state)
{
    // Equality looks only at the payload of the current kind: two transcribing states with
    // different raw texts count as the same, and nothing is emitted.
    if (state == m_state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

void DictationPanelViewModel::setHovered(bool hovered)
{
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    Q_EMIT hoveredChanged(hovered);
}

void DictationPanelViewModel::startLevelMonitoring(LevelProvider provider)
{
    m_levelTask.reset();
    m_levels = LevelHistory(m_levels.capacity());
    Q_EMIT levelsChanged();
    m_listeningStartedAt = m_clock->now();
    Q_EMIT listeningStartedAtChanged();
    m_provider = std::move(provider);
    // An empty provider still clears the levels and the start time, but leaves monitoring off.
    if (!m_provider) return;
    // The first sample is taken on the next turn of the event loop, as the
    // later ones are taken after their pause.
    m_levelTask = m_clock->callAfter(std::chrono::milliseconds(0), [self = QPointer(this)] {
        if (self) self->sampleLevel();
    });
}

void DictationPanelViewModel::stopLevelMonitoring()
{
    m_levelTask.reset();
    m_provider = nullptr;
}

void DictationPanelViewModel::sampleLevel()
{
    if (!m_levelTask || !m_provider) return;
    const float level = m_provider();
    // The provider may have stopped the monitoring meanwhile.
    if (!m_levelTask) return;
    m_levels.push(level);
    Q_EMIT levelsChanged();
    // A listener of levelsChanged may have stopped the monitoring too; scheduling now would start
    // it again.
    if (!m_levelTask) return;
    m_levelTask = m_clock->callAfter(kLevelSampleInterval, [self = QPointer(this)] {
        if (self) self->sampleLevel();
    });
}

}  // namespace quilo
