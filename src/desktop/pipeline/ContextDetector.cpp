/*
 * Turns the provider's frontmost application into a context, mapping an empty id or name to none
 * so that a missing one never passes for a value.
 */
#include "desktop/pipeline/ContextDetector.h"

namespace quilo {

ContextDetector::Context ContextDetector::detect() const { return contextOf(m_provider.frontmostApplication()); }

ContextDetector::Context ContextDetector::contextOf(const std::optional<platform::FrontmostApplication>& app)
{
    if (!app) return {};
    Context context;
    if (!app->applicationId.isEmpty()) context.bundleIdentifier = app->applicationId;
    if (!app->name.isEmpty()) context.name = app->name;
    return context;
}

}  // namespace quilo
