#pragma once

#include "desktop/model/ModelSchema.h"

namespace quilo {

// The one settings record of the library. Its identity is the row (`rowId`);
// when the store holds several rows, the one with the lowest row id counts.
struct AppSettings {
    static constexpr ModelKind kind = ModelKind::appSettings;
    static constexpr qsizetype kMaxDefaultPromptLength = 500;  // user-perceived characters
    static constexpr qsizetype kMaxRecentLanguages = 5;
    static constexpr const char* kDefaultPrompt = "Rewrite this clearly and professionally";

    qint64 rowId = 0;
    QString language;
    QStringList recentLanguages;
    QString defaultPrompt = QString::fromLatin1(kDefaultPrompt);
    QString activationKey = QStringLiteral("fn");
    qint64 maxRecordingDuration = 180;
    bool audioFeedback = true;
    bool launchAtLogin = false;
    QString resultsWindowPositionRaw = QStringLiteral("center");
    QString themeRaw = QStringLiteral("system");
    bool onboardingCompleted = false;
    bool skipPolishingForDefault = true;
    bool autoCopyToClipboard = true;
    bool muteAudioWhileRecording = true;
    bool snippetsEnabled = true;

    // A new record with every default; the language is the system's default language.
    static AppSettings makeDefault();

    void bindFields(platform::SqliteStatement& statement, int first) const;
    static AppSettings decode(RowDecoder& row);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace quilo
