/*
 * Turns the kind of a failed download into one text for the user, filling in the path for folder,
 * disk and link failures and the status number for a refusal by the server.
 */
#include "desktop/model/ModelDownloadFailure.h"

#include "desktop/text/Strings.h"
#include "transcription/WhisperModelManager.h"

namespace quilo {

QString modelDownloadFailureText(const WhisperModelDownloadError& error)
{
    using Kind = WhisperModelDownloadError::Kind;
    switch (error.kind) {
    case Kind::checksumMismatch: return uiText("model_download_checksum_failed");
    case Kind::noSpace: return uiText("model_download_no_space");
    case Kind::fileSizeLimit: return uiText("model_download_size_limit");
    case Kind::io: return uiTextArg("model_download_folder_failed", {error.path});
    case Kind::readOnlyDisk: return uiTextArg("model_download_read_only_disk", {error.path});
    case Kind::linkLeadsNowhere: return uiTextArg("model_download_link_leads_nowhere", {error.path});
    case Kind::httpStatus: return uiTextArg("model_download_server_refused", {QString::number(error.status)});
    // Every kind without a case above ends here, so a new kind shows this general text until it
    // gets its own.
    default: return uiText("onboarding_transcription_download_failed");
    }
}

}  // namespace quilo
