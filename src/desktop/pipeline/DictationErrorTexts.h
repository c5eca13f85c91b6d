#pragma once

#include "core/EngineError.h"
#include "desktop/pipeline/RecordingService.h"

#include <QString>

// What the user reads when a dictation fails, from the failure's kind.
namespace quilo::DictationErrorTexts {

QString forEngine(const EngineError& error);
QString forRecording(const RecordingError& error);
// The platform recorder's own failure keeps its own description.
QString forStart(const StartRecordingError& error);

}  // namespace quilo::DictationErrorTexts
