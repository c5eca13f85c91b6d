/*
 * Holds the built-in correction prompts and installs them into an empty library. Seeding passes
 * through the preference flag, then the stored corrections, then a single save, and the flag is
 * written last so that it records a finished outcome.
 */
#include "desktop/model/DefaultCorrections.h"

#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/PreferenceKeys.h"
#include "platform/prefs/Preferences.h"

namespace quilo {

const QList<DefaultCorrection>& defaultCorrections()
{
    static const QList<DefaultCorrection> list{
        {"Fix grammar",
         "Fix grammar, spelling, and punctuation while preserving the original meaning, language, and tone."},
        {"Make it casual",
         "Rewrite the text in a natural, casual tone while preserving the original meaning and language."},
        {"Make it polite",
         "Rewrite the text in a polite, respectful tone while preserving the original meaning and language."},
    };
    return list;
}

void seedDefaultCorrections(ModelContext& context, platform::Preferences& defaults)
{
    const QString flagKey = QLatin1String(PreferenceKeys::correctionsDefaultsSeeded);
    // A flag that was never written counts as not seeded.
    if (defaults.boolValue(flagKey).value_or(false)) return;

    const auto existing = context.fetch<Correction>();
    if (!existing) {
        log(LogCategory::corrections).error("Failed to install default corrections: {}", existing.error());
        return;
    }
    // Setting the flag here too means that a user who later deletes every correction does not get
    // the defaults back at the next launch.
    if (!existing->isEmpty()) {
        defaults.setValue(flagKey, true);
        log(LogCategory::corrections).debug("Default corrections skipped: existing corrections found");
        return;
    }

    for (const DefaultCorrection& entry : defaultCorrections()) {
        Correction correction = Correction::make(QString::fromUtf8(entry.name), QString::fromUtf8(entry.prompt));
        context.insert(correction);
    }
    // One save covers all the inserts. Returning before the flag is set keeps the next launch
    // eligible to try again.
    if (auto saved = context.save(); !saved) {
        log(LogCategory::corrections).error("Failed to install default corrections: {}", saved.error());
        return;
    }
    defaults.setValue(flagKey, true);
    log(LogCategory::corrections).info("Installed {} default corrections", defaultCorrections().size());
}

}  // namespace quilo
