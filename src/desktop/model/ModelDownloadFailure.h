#pragma once

#include <QString>

namespace quilo {

struct WhisperModelDownloadError;

// What the user is told when a model download failed. A file that arrived
// whole but is not the published model, a full disk, or a server that answers
// with an error status (the file is not there) are no matter of the
// connection: trying again at once would end the same way, so the text says
// what happened; a folder that cannot be made or written is named.
QString modelDownloadFailureText(const WhisperModelDownloadError& error);

}  // namespace quilo
