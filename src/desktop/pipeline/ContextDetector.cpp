#include "desktop/pipeline/ContextDetector.h"

namespace quilo {

ContextDetector::Context ContextDetector::detect() const
{
    const auto app = m_provider.frontmostApplication();
    if (!app) return {};
    Context context;
    if (!app->applicationId.isEmpty()) context.bundleIdentifier = app->applicationId;
    if (!app->name.isEmpty()) context.name = app->name;
    return context;
}

}  // namespace quilo
