/*
 * Turns a WhisperError into text in two forms: a log line that names the kind beside the raw
 * message, and an English sentence built around it.
 */
#include "transcription/whisper/Whisper.h"

namespace quilo::whisper {

namespace {
const char* kindName(WhisperError::Kind kind)
{
    switch (kind) {
    case WhisperError::Kind::cancelled: return "cancelled";
    case WhisperError::Kind::invalidModel: return "invalidModel";
    case WhisperError::Kind::io: return "io";
    case WhisperError::Kind::invalidArgument: return "invalidArgument";
    case WhisperError::Kind::internal: return "internal";
    }
    return "internal";
}
}  // namespace

QString WhisperError::debugDescription() const
{
    // Both places are filled in one call, so a "%1" or "%2" inside the message is left as it
    // stands.
    return QStringLiteral("WhisperError.%1(%2)").arg(QLatin1String(kindName(kind)), message);
}

QString WhisperError::localizedDescription() const
{
    switch (kind) {
    // The one sentence that leaves the message out; the others put it before their full stop.
    case Kind::cancelled: return QStringLiteral("The Whisper operation was cancelled.");
    case Kind::invalidModel: return QStringLiteral("The Whisper model file is not valid: %1.").arg(message);
    case Kind::io: return QStringLiteral("The Whisper model could not be read: %1.").arg(message);
    case Kind::invalidArgument: return QStringLiteral("Whisper cannot decode with these settings: %1.").arg(message);
    case Kind::internal: return QStringLiteral("Whisper failed: %1.").arg(message);
    }
    return message;
}

}  // namespace quilo::whisper
