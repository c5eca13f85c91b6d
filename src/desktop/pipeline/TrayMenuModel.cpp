#include "desktop/pipeline/TrayMenuModel.h"

#include "core/Graphemes.h"
#include "transcription/TranscriptionEngine.h"

namespace quilo {

QString recordingMenuTitle(const QString& content)
{
    if (graphemeCount(content) <= TrayMenuModel::kRecordingTitleLength) return content;
    return graphemePrefix(content, TrayMenuModel::kRecordingTitleLength) + QStringLiteral("...");
}

TrayMenuModel makeTrayMenuModel(const TrayMenuInputs& inputs)
{
    TrayMenuModel model;
    model.statusLine = inputs.statusLine;

    model.effectiveLanguage =
        TranscriptionLanguagePolicy::resolvedLanguage(inputs.currentLanguage, inputs.availableCodes);
    const auto row = SupportedLanguage::find(model.effectiveLanguage);
    model.languageTitle = row ? row->name : model.effectiveLanguage;
    model.languageEnabled = inputs.supportsLanguageSelection;

    if (model.languageEnabled) {
        QSet<QString> offered;
        for (const SupportedLanguage& language : inputs.supportedLanguages) offered.insert(language.code);
        for (const QString& code : inputs.recentLanguages) {
            if (code == model.effectiveLanguage || !offered.contains(code)) continue;
            if (const auto recent = SupportedLanguage::find(code))
                model.recentLanguages.append({recent->code, recent->name, false});
        }
        for (const SupportedLanguage& language : inputs.supportedLanguages)
            model.allLanguages.append({language.code, language.name, language.code == model.effectiveLanguage});
    }

    const qsizetype count = std::min<qsizetype>(inputs.recentRecordings.size(), TrayMenuModel::kMaxRecordings);
    for (qsizetype i = 0; i < count; ++i) {
        const QString& content = inputs.recentRecordings[i].content;
        model.recordings.append({recordingMenuTitle(content), content, int(i)});
    }
    model.saveLastEnabled = !inputs.recentRecordings.isEmpty();
    return model;
}

}  // namespace quilo
