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
    void dismiss() override { ++dismissals; }
    void setCancelHandler(std::function<void()> handler) override { cancelHandler = std::move(handler); }
    QList<DictationPanelState> states;
    LevelProvider levelProvider;
    std::function<void()> cancelHandler;  // the user's close control
    int dismissals = 0;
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
inline void PrintTo(const AppState::RecordingStatus& status, std::ostream* os)
{
    *os << status.description().toStdString();
}
}  // namespace quilo
