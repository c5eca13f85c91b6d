#include "desktop/model/ModelDownloadFailure.h"

#include "desktop/text/Strings.h"
#include "transcription/WhisperModelManager.h"

namespace quilo {

QString modelDownloadFailureText(const WhisperModelDownloadError& error)
{
    if (error.kind == WhisperModelDownloadError::Kind::checksumMismatch)
        return uiText("model_download_checksum_failed");
    return uiText("onboarding_transcription_download_failed");
}

}  // namespace quilo
