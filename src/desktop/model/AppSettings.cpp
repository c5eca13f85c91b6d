#include "desktop/model/AppSettings.h"

#include "desktop/model/SupportedLanguage.h"

namespace quilo {

AppSettings AppSettings::makeDefault()
{
    AppSettings settings;
    settings.language = systemDefaultLanguage();
    return settings;
}

void AppSettings::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, language);
    s.bind(first + 1, encodeTextList(recentLanguages));
    s.bind(first + 2, defaultPrompt);
    s.bind(first + 3, activationKey);
    s.bind(first + 4, maxRecordingDuration);
    s.bind(first + 5, audioFeedback);
    s.bind(first + 6, launchAtLogin);
    s.bind(first + 7, resultsWindowPositionRaw);
    s.bind(first + 8, themeRaw);
    s.bind(first + 9, onboardingCompleted);
    s.bind(first + 10, skipPolishingForDefault);
    s.bind(first + 11, autoCopyToClipboard);
    s.bind(first + 12, muteAudioWhileRecording);
    s.bind(first + 13, snippetsEnabled);
}

AppSettings AppSettings::decode(RowDecoder& row)
{
    AppSettings a;
    a.rowId = row.rowId();
    a.language = row.text(0);
    a.recentLanguages = row.textList(1);
    a.defaultPrompt = row.text(2);
    a.activationKey = row.text(3);
    a.maxRecordingDuration = row.integer(4);
    a.audioFeedback = row.flag(5);
    a.launchAtLogin = row.flag(6);
    a.resultsWindowPositionRaw = row.text(7);
    a.themeRaw = row.text(8);
    a.onboardingCompleted = row.flag(9);
    a.skipPolishingForDefault = row.flag(10);
    a.autoCopyToClipboard = row.flag(11);
    a.muteAudioWhileRecording = row.flag(12);
    a.snippetsEnabled = row.flag(13);
    return a;
}

}  // namespace quilo
