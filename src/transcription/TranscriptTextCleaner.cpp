/*
 * Filters recogniser segments in two steps, first cutting special tokens and then testing what is
 * left for speech.
 */
#include "transcription/TranscriptTextCleaner.h"

#include <QRegularExpression>

namespace quilo::TranscriptTextCleaner {

namespace {
const QRegularExpression& specialToken()
{
    static const QRegularExpression pattern(QStringLiteral(R"(<\|[^|]*\|>)"));
    return pattern;
}
const QRegularExpression& bracketedSpan()
{
    // The inner class excludes brackets, so only innermost spans match: "[a (b) c]" loses "(b)",
    // keeps its letters and counts as speech.
    static const QRegularExpression pattern(QStringLiteral(R"([\[\(\{][^\[\]\(\)\{\}]*[\]\)\}])"));
    return pattern;
}
}  // namespace

QString stripTokens(const QString& text)
{
    QString result = text;
    result.remove(specialToken());
    return result.trimmed();
}

bool isNonSpeech(const QString& text)
{
    QString rest = text;
    rest.remove(bracketedSpan());
    // Whole code points are tested, because half of a surrogate pair is never a letter.
    for (const char32_t c : rest.toUcs4())
        if (QChar::isLetterOrNumber(c)) return false;
    return true;
}

QString clean(const QStringList& segments)
{
    QStringList kept;
    for (const QString& segment : segments) {
        const QString stripped = stripTokens(segment);
        // "<|en|> Hi" is kept as "Hi", while "[music]" is dropped.
        if (stripped.isEmpty() || isNonSpeech(stripped)) continue;
        kept.append(stripped);
    }
    return kept.join(QLatin1Char(' ')).trimmed();
}

}  // namespace quilo::TranscriptTextCleaner
