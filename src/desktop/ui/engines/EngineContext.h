#pragma once

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/OllamaRecoveryModel.h"
#include "intelligence/AppleIntelligenceAdapter.h"

#include <functional>

namespace quilo::ui {

// What the engine views work on: the shared settings and engine, how a new
// Ollama pane reaches the server, and the on-device model's availability.
// The application uses `shared()`; tests hand in their own.
struct EngineContext {
    AISettings* settings = nullptr;
    AIEngine* engine = nullptr;
    std::function<OllamaRecoveryModel::Actions()> ollamaActions;
    std::function<std::optional<AppleIntelligenceAdapter::Unavailability>()> onDeviceAvailability;

    static EngineContext shared();
};

}  // namespace quilo::ui
