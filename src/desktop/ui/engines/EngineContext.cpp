/*
 * Fills a context with the application's shared settings and engine; the on-device availability is
 * asked afresh at each call.
 */
#include "desktop/ui/engines/EngineContext.h"

namespace quilo::ui {

EngineContext EngineContext::shared()
{
    EngineContext context;
    context.settings = &AISettings::shared();
    context.engine = &AIEngine::shared();
    context.ollamaActions = &OllamaRecoveryModel::defaultActions;
    context.onDeviceAvailability = [] { return AppleIntelligenceAdapter::availability(); };
    return context;
}

}  // namespace quilo::ui
