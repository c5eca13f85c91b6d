#pragma once

#include "desktop/ai/EngineTestState.h"
#include "intelligence/AppleIntelligenceAdapter.h"

#include <QWidget>

namespace quilo::ui {

// The operating system's own language model: whether it can be used, and if
// so a test that makes it the engine. Linux has no such model, so there the
// pane only says why. A failed test shows its outcome in a pill, like the other panes.
class AppleIntelligencePane : public QWidget {
    Q_OBJECT
public:
    AppleIntelligencePane(EngineTestState& testState,
                          std::optional<AppleIntelligenceAdapter::Unavailability> unavailability, AISettings& settings,
                          AIEngine& engine, QWidget* parent = nullptr);

    bool isInUse() const;
    void runTest();

private:
    void updateTestRow();

    EngineTestState& m_testState;
    AISettings& m_settings;
    AIEngine& m_engine;
};

}  // namespace quilo::ui
