#pragma once

#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/DictationPanelPresenting.h"
#include "desktop/pipeline/StatusIconPresenting.h"

#include <QList>
#include <ostream>

namespace quilo::test {

// Stands in for the floating panel: remembers every state it was shown.
class FakePanel : public DictationPanelPresenting {
public:
    void setLevelProvider(LevelProvider provider) override { levelProvider = std::move(provider); }
    void show(const DictationPanelState& state) override { states.append(state); }
    void dismiss() override {}
    QList<DictationPanelState> states;
    LevelProvider levelProvider;
};

// Stands in for the tray icon: remembers each change of state.
class FakeIcon : public StatusIconPresenting {
public:
    void setState(StatusVisualState state) override
    {
        if (states.isEmpty() || states.last() != state) states.append(state);
    }
    QList<StatusVisualState> states;
};

}  // namespace quilo::test

namespace quilo {
// Readable statuses in test failures.
inline void PrintTo(const AppState::RecordingStatus& status, std::ostream* os) { *os << status.description().toStdString(); }
}  // namespace quilo
