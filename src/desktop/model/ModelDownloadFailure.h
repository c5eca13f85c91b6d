#pragma once

#include <QString>

namespace quilo {

struct WhisperModelDownloadError;

// What the user is told when a model download failed. A file that arrived
// whole but is not the published model is no matter of the connection: trying
// again at once would fetch the same file, so the text says what happened.
QString modelDownloadFailureText(const WhisperModelDownloadError& error);

}  // namespace quilo
