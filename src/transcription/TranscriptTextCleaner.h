#pragma once

#include <QString>
#include <QStringList>

namespace quilo {

// Turns the recogniser's segment texts into the transcript: special tokens go,
// segments without speech outside brackets go, the rest is joined with blanks.
namespace TranscriptTextCleaner {
QString clean(const QStringList& segments);
// After removing the innermost bracketed spans, no letter or digit is left.
bool isNonSpeech(const QString& text);
QString stripTokens(const QString& text);
}  // namespace TranscriptTextCleaner

}  // namespace quilo
