#pragma once

#include "desktop/model/Recording.h"
#include "desktop/model/SupportedLanguage.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quilo {

// What the tray menu shows, worked out from plain data so that it can be
// checked without a display. The menu itself is built from it whole.
struct TrayMenuModel {
    static constexpr int kMaxRecordings = 20;
    static constexpr qsizetype kRecordingTitleLength = 20;  // user-perceived characters

    struct LanguageEntry {
        QString code;
        QString name;
        bool checked = false;
        friend bool operator==(const LanguageEntry&, const LanguageEntry&) = default;
    };
    struct RecordingEntry {
        QString title;
        QString content;  // copied in full on click
        int tag = 0;      // position in the list, from 0
        qint64 rowId = 0;
        // Cheap for a text of megabytes: a shared text is not compared again.
        friend bool operator==(const RecordingEntry& a, const RecordingEntry& b);
    };

    QString statusLine;
    QString languageTitle;
    QString effectiveLanguage;
    bool languageEnabled = false;          // false: no submenu at all
    QList<LanguageEntry> recentLanguages;  // empty: no "recent" section
    QList<LanguageEntry> allLanguages;
    QList<RecordingEntry> recordings;  // empty: no recent-dictations item (but see below)
    // The library's dictations could not be read: the recent-dictations item
    // says so (with none listed) rather than going away as for an empty library.
    bool recordingsUnreadable = false;
    bool saveLastEnabled = false;
    friend bool operator==(const TrayMenuModel&, const TrayMenuModel&) = default;
};

struct TrayMenuInputs {
    QString statusLine;
    QString currentLanguage;       // the settings mirror's language
    QSet<QString> availableCodes;  // what the engine accepts
    bool supportsLanguageSelection = false;
    QList<SupportedLanguage> supportedLanguages;  // in table order
    QStringList recentLanguages;                  // most recent first
    QList<Recording> recentRecordings;            // newest first; at most the first 20 are used
    bool recordingsUnreadable = false;            // the library's dictations could not be read
};

TrayMenuModel makeTrayMenuModel(const TrayMenuInputs& inputs);

// The first 20 user-perceived characters, with "..." when the text is longer;
// it reads only the start of the text.
QString recordingMenuTitle(const QString& content);

}  // namespace quilo
