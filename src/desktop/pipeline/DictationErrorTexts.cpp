/*
 * Maps each failure to a text for the user by its kind alone. forStart takes whichever failure the
 * start error holds and passes a RecordingError on to forRecording.
 */
#include "desktop/pipeline/DictationErrorTexts.h"

#include "desktop/text/Strings.h"

namespace quilo::DictationErrorTexts {

QString forEngine(const EngineError& error)
{
    switch (error.kind) {
    case EngineError::Kind::modelNotDownloaded: return uiText("error_model_not_downloaded");
    case EngineError::Kind::engineUnavailable: return uiText("error_engine_unavailable");
    case EngineError::Kind::localeUnsupported: return uiText("error_language_unsupported");
    case EngineError::Kind::needsNewerOS: return uiText("error_engine_needs_newer_os");
    case EngineError::Kind::transcriptionFailed: return uiText("error_transcription_failed");
    case EngineError::Kind::emptyResult: return uiText("error_no_speech");
    }
    // Reached only when kind holds a value outside the cases above. Without a default label, the
    // compiler can warn when a new kind has no text.
    return uiText("error_transcription_failed");
}

QString forRecording(const RecordingError& error)
{
    switch (error.kind()) {
    case RecordingError::Case::microphonePermissionDenied: return uiText("error_mic_permission_denied");
    case RecordingError::Case::microphoneUnavailable: return uiText("error_mic_unavailable");
    default: return uiText("error_transcription_failed");
    }
}

QString forStart(const StartRecordingError& error)
{
    // get_if gives null when the variant holds another alternative, which then describes itself.
    if (const auto* recording = std::get_if<RecordingError>(&error)) return forRecording(*recording);
    return localizedDescription(error);
}

}  // namespace quilo::DictationErrorTexts
