/*
 * Words a failed write of the preferences for the user. preferencesFailureDetail() puts the text
 * together: preferenceNames() turns the unsaved keys into labels, preferencesFailureReason() turns
 * the problem into one sentence, and the path with the system's reason comes last. A key without a
 * label is dropped from the names, and when none is left a general sentence stands in for them.
 */
#include "desktop/model/PreferencesFailure.h"

#include "desktop/model/PreferenceKeys.h"
#include "desktop/text/Strings.h"
#include "intelligence/LLMVendor.h"
#include "transcription/TranscriptionEngine.h"

#include <QLocale>
#include <optional>

namespace quilo {

namespace {
using Cause = platform::PreferencesProblem::Cause;

// "quilo.ai.field.<vendor>.<field>": the field's label and the vendor's name.
std::optional<QString> aiFieldName(const QString& key)
{
    // Undoes PreferenceKeys::aiField(), so the two must agree on the prefix and the separating
    // dot.
    const QString prefix = QString::fromLatin1(PreferenceKeys::aiFieldPrefix);
    if (!key.startsWith(prefix)) return std::nullopt;
    const QString rest = key.mid(prefix.size());
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    // Rejects both a missing dot (-1) and an empty vendor (0). The first dot splits the rest:
    // "abc.x.y" gives vendor "abc" and field "x.y", so a vendor identifier containing a dot would
    // not be found.
    if (dot <= 0) return std::nullopt;
    const std::optional<LLMVendor> vendor = LLMVendor::fromRawValue(rest.left(dot));
    if (!vendor) return std::nullopt;
    const QString fieldId = rest.mid(dot + 1);
    for (const LLMField& field : vendor->fields())
        if (field.id == fieldId)
            return uiTextArg("preference_name_ai_field", {uiText(field.labelKey), vendor->displayName()});
    // The vendor is known but has no field with this id, so the key is left unnamed.
    return std::nullopt;
}

// The fixed keys are compared whole; what remains is tried as a vendor field. A new preference the
// user can choose needs a line here, or a failed save of it will not be named.
std::optional<QString> preferenceName(const QString& key)
{
    if (key == QLatin1String(PreferenceKeys::showInDock)) return uiText("preference_name_show_in_dock");
    if (key == QLatin1String(PreferenceKeys::aiVendor)) return uiText("preference_name_ai_vendor");
    if (key == QLatin1String(PreferenceKeys::aiOllamaModel)) return uiText("preference_name_ollama_model");
    if (key == TranscriptionSettingsKeys::engine) return uiText("preference_name_transcription_engine");
    if (key == TranscriptionSettingsKeys::whisperModel) return uiText("preference_name_whisper_model");
    // Not a choice, but what the next start needs to tell the user that a key
    // they typed may not be the one the keyring holds.
    if (key == QLatin1String(PreferenceKeys::aiUnstoredSecrets)) return uiText("preference_name_unstored_keys");
    return aiFieldName(key);
}
}  // namespace

// The result can be shorter than `keys`, so the two lists must not be matched by index.
QStringList preferenceNames(const QStringList& keys)
{
    QStringList names;
    for (const QString& key : keys)
        if (const auto name = preferenceName(key)) names << *name;
    return names;
}

QString preferencesFailureReason(const platform::PreferencesProblem& problem)
{
    // The kind is tested before the cause, so an oversized file gets its own sentence whatever the
    // cause says.
    if (problem.kind == platform::PreferencesProblem::Kind::tooLarge) return uiText("preferences_write_too_large");
    switch (problem.cause) {
    case Cause::noSpace: return uiText("preferences_write_no_space");
    case Cause::fileSizeLimit: return uiText("preferences_write_size_limit");
    case Cause::readOnlyDisk: return uiText("preferences_write_read_only_disk");
    case Cause::notWritable: return uiText("preferences_write_not_writable");
    case Cause::folderInPlace: return uiText("preferences_write_folder_in_place");
    case Cause::fileInPlace: return uiText("preferences_write_file_in_place");
    case Cause::danglingLink: return uiText("preferences_write_dangling_link");
    // Leaves the switch for the general sentence below. With no default label, compilers can warn
    // when a new cause is not handled here.
    case Cause::other: break;
    }
    return uiText("preferences_write_other");
}

QString preferencesFailureDetail(const platform::PreferencesProblem& problem, UnsavedPreferences when)
{
    const bool atQuit = when == UnsavedPreferences::lostAtQuit;
    const QStringList names = preferenceNames(problem.unsaved);
    // The number of names, not of keys, picks the sentence: three unsaved keys of which one has a
    // label give the singular form. Several names are joined into one argument by the separators
    // of the user's locale.
    QString subject;
    if (names.isEmpty())
        subject = uiText(atQuit ? "preferences_lost_at_quit_any" : "preferences_not_saved_any");
    else if (names.size() == 1)
        subject = uiTextArg(atQuit ? "preferences_lost_at_quit_one" : "preferences_not_saved_one", names);
    else
        subject = uiTextArg(atQuit ? "preferences_lost_at_quit_many" : "preferences_not_saved_many",
                            {QLocale().createSeparatedList(names)});
    // The colon is added only when there is a reason to follow it.
    const QString details =
        problem.reason.isEmpty() ? problem.path : problem.path + QStringLiteral(": ") + problem.reason;
    return subject + QStringLiteral("\n\n") + preferencesFailureReason(problem) + QStringLiteral("\n\n")
        + uiTextArg("store_open_details", {details});
}

}  // namespace quilo
