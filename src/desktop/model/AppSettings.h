#pragma once

#include "desktop/model/StoreTypes.h"

namespace quilo {

class ModelContext;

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

    // The settings record of the store, always usable: the first row (lowest
    // row id), repaired and saved when it held legacy values; a new row with
    // defaults when there is none; and when the rows cannot be read at all,
    // they are deleted unread and replaced by a fresh row in the same save.
    // Main thread, with the main context.
    static AppSettings resolve(ModelContext& context);

    // Replaces the legacy language "auto" with the system default and drops
    // "auto" from the recent languages. True when it changed something; does not save.
    bool migrateLegacyAutoLanguage();
    // Sets the default prompt to the first 500 characters of `prompt`. True when
    // that changed it; does not save.
    bool applyDefaultPrompt(const QString& prompt);
    // Puts `code` first among the recent languages, without repeats, at most
    // five. Does not change `language` and does not save.
    void recordRecentLanguage(const QString& code);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace quilo
