#pragma once

#include <QString>

namespace quilo {

namespace platform {
class Preferences;
}

// Every preference the program keeps outside the database. Each reader supplies
// its own value for an absent key; nothing registers defaults.
struct PreferenceKeys {
    static constexpr const char* showInDock = "quilo.app.showInDock";                             // flag; absent: true
    static constexpr const char* correctionsDefaultsSeeded = "quilo.corrections.defaultsSeeded";  // flag; absent: false
    static constexpr const char* aiVendor = "quilo.ai.vendor";            // vendor's stored identifier
    static constexpr const char* aiOllamaModel = "quilo.ai.ollamaModel";  // text; absent: empty
    static constexpr const char* aiFieldPrefix = "quilo.ai.field.";       // + vendor + "." + field
    static constexpr const char* transcriptionEngine = "quilo.transcription.engine";
    static constexpr const char* transcriptionWhisperModel = "quilo.transcription.whisperModel";
    static constexpr const char* cachedUpdate = "cachedUpdate";  // binary data
    // Credential accounts whose newest typed value the keyring had not stored
    // when the program quit (list of texts; absent: none). Names only, never values.
    static constexpr const char* aiUnstoredSecrets = "quilo.ai.unstoredSecrets";

    // The key of one non-secret configuration field of a vendor.
    static QString aiField(const QString& vendorId, const QString& fieldId);
    // The credential account of one secret field of a vendor (never a preference).
    static QString aiSecretAccount(const QString& vendorId, const QString& fieldId);
};

// Whether the program shows its window in the task bar: a stored flag as it
// stands; true when the key is absent or holds anything but a flag.
bool showInDockPreference(const platform::Preferences& preferences);

}  // namespace quilo
