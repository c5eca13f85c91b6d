/*
 * Turns the stored dictation key name into the words shown on key caps. The name comes from the
 * same preference that HotKeyManager reads when it installs the capture. The note chord is built
 * from the translated words, not the keysym, so its comparisons must match the table's spelling of
 * the two Control keys.
 */
#include "desktop/pipeline/KeyCaps.h"

#include "desktop/pipeline/HotKeyManager.h"
#include "platform/keys/HotKeyEventSource.h"
#include "platform/prefs/Preferences.h"

#include <QHash>

namespace quilo {

QString KeyCaps::dictationKeyFromKeysym(const QString& keysymName)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("Control_R"), QStringLiteral("Right Ctrl")},
        {QStringLiteral("Control_L"), QStringLiteral("Left Ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("Right Alt")},
        {QStringLiteral("Alt_L"), QStringLiteral("Left Alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("AltGr")},
        {QStringLiteral("Super_R"), QStringLiteral("Right Super")},
        {QStringLiteral("Super_L"), QStringLiteral("Left Super")},
        {QStringLiteral("Shift_R"), QStringLiteral("Right Shift")},
        {QStringLiteral("Shift_L"), QStringLiteral("Left Shift")},
        {QStringLiteral("Menu"), QStringLiteral("Menu")},
        {QStringLiteral("Caps_Lock"), QStringLiteral("Caps Lock")},
        {QStringLiteral("Scroll_Lock"), QStringLiteral("Scroll Lock")},
        {QStringLiteral("Pause"), QStringLiteral("Pause")},
        {QStringLiteral("Insert"), QStringLiteral("Insert")},
    };
    const QString name = keysymName.trimmed();
    // A missing or blank preference arrives here as an empty name and shows the platform's default
    // key.
    if (name.isEmpty()) return dictationKeyFromKeysym(QString::fromLatin1(platform::kDefaultDictationKey));
    if (const auto it = names.constFind(name); it != names.constEnd()) return it.value();
    // The lookup is case-sensitive, and an unlisted name is shown with spaces for underscores:
    // Num_Lock becomes "Num Lock". Likewise control_r becomes "control r", which noteChord() does
    // not take for a Control key.
    QString readable = name;
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    return readable;
}

QString KeyCaps::dictationKey(const platform::Preferences& preferences)
{
    return dictationKeyFromKeysym(
        preferences.stringValue(QString::fromLatin1(HotKeyManager::kDictationKeyPreference)).value_or(QString()));
}

QString KeyCaps::noteChord(const platform::Preferences& preferences)
{
    const QString key = dictationKey(preferences);
    // With a Control key as the dictation key, the note's Control is the other one.
    if (key == QLatin1String("Right Ctrl")) return QStringLiteral("Left Ctrl + Right Ctrl");
    if (key == QLatin1String("Left Ctrl")) return QStringLiteral("Right Ctrl + Left Ctrl");
    // With Menu as the dictation key this gives "Ctrl + Menu".
    return QStringLiteral("Ctrl + ") + key;
}

}  // namespace quilo
