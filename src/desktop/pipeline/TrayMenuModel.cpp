/*
 * Turns plain inputs into one complete menu model and keeps nothing between calls. The effective
 * language is resolved first, because the title, the filter on recent languages and the check mark
 * all depend on it. Recordings follow, cut to the limit and given short titles while their full
 * text stays in the entry.
 */
#include "desktop/pipeline/TrayMenuModel.h"

#include "core/Graphemes.h"
#include "transcription/TranscriptionEngine.h"

namespace quilo {

QString recordingMenuTitle(const QString& content)
{
    // Only the start is read, however long the text.
    const qsizetype end = graphemePrefixLength(content, TrayMenuModel::kRecordingTitleLength);
    // The prefix covers the whole text when it has 20 characters or fewer, so no dots are added; a
    // text of 21 shows its first 20 and "...".
    if (end == content.size()) return content;
    return content.left(end) + QStringLiteral("...");
}

bool operator==(const TrayMenuModel::RecordingEntry& a, const TrayMenuModel::RecordingEntry& b)
{
    // The same text of the same row is one shared string: not compared again letter by letter.
    const bool sameContent = a.content.size() == b.content.size()
        && (a.content.constData() == b.content.constData() || a.content == b.content);
    return a.rowId == b.rowId && a.tag == b.tag && a.title == b.title && sameContent;
}

TrayMenuModel makeTrayMenuModel(const TrayMenuInputs& inputs)
{
    TrayMenuModel model;
    model.statusLine = inputs.statusLine;

    model.effectiveLanguage =
        TranscriptionLanguagePolicy::resolvedLanguage(inputs.currentLanguage, inputs.availableCodes);
    const auto row = SupportedLanguage::find(model.effectiveLanguage);
    // A code that the language table does not know is shown as the code itself.
    model.languageTitle = row ? row->name : model.effectiveLanguage;
    model.languageEnabled = inputs.supportsLanguageSelection;

    if (model.languageEnabled) {
        QSet<QString> offered;
        for (const SupportedLanguage& language : inputs.supportedLanguages) offered.insert(language.code);
        for (const QString& code : inputs.recentLanguages) {
            // With "en" in effect, "en" and "de" offered, and "en", "de", "xx" recent, only "de"
            // is listed.
            if (code == model.effectiveLanguage || !offered.contains(code)) continue;
            if (const auto recent = SupportedLanguage::find(code))
                model.recentLanguages.append({recent->code, recent->name, false});
        }
        for (const SupportedLanguage& language : inputs.supportedLanguages)
            model.allLanguages.append({language.code, language.name, language.code == model.effectiveLanguage});
    }

    const qsizetype count = std::min<qsizetype>(inputs.recentRecordings.size(), TrayMenuModel::kMaxRecordings);
    for (qsizetype i = 0; i < count; ++i) {
        const Recording& recording = inputs.recentRecordings[i];
        model.recordings.append({recordingMenuTitle(recording.content), recording.content, int(i), recording.rowId});
    }
    // Rows that can be listed win over the error flag, which is passed on only when the list would
    // be empty.
    model.recordingsUnreadable = inputs.recordingsUnreadable && model.recordings.isEmpty();
    model.saveLastEnabled = !inputs.recentRecordings.isEmpty();
    return model;
}

}  // namespace quilo
