/*
 * Renders an engine error as text for logs, with the kind deciding what the two strings mean.
 */
#include "core/EngineError.h"

namespace quilo {

QString EngineError::debugDescription() const
{
    switch (kind) {
    case Kind::modelNotDownloaded: return QStringLiteral("EngineError.modelNotDownloaded(variant: %1)").arg(first);
    case Kind::engineUnavailable:
        // Both values go in by one call, so a "%2" inside the engine's name is not replaced.
        return QStringLiteral("EngineError.engineUnavailable(engine: %1, reason: %2)").arg(first, second);
    case Kind::localeUnsupported: return QStringLiteral("EngineError.localeUnsupported(locale: %1)").arg(first);
    case Kind::needsNewerOS: return QStringLiteral("EngineError.needsNewerOS(minimum: %1)").arg(first);
    case Kind::transcriptionFailed: return QStringLiteral("EngineError.transcriptionFailed(reason: %1)").arg(first);
    case Kind::emptyResult: return QStringLiteral("EngineError.emptyResult");
    }
    // Reached only by a kind outside the enumeration.
    return {};
}

}  // namespace quilo
