#pragma once

#include <QString>

namespace quilo {

// The outcome of one transcription.
struct DictationResult {
    QString content;        // what is delivered: the polished text, else the transcript
    QString transcription;  // the transcript exactly as the runtime returned it
    bool wasPolished = false;

    friend bool operator==(const DictationResult&, const DictationResult&) = default;
};

}  // namespace quilo
