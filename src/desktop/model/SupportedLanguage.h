#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quilo {

// One of the 100 dictation languages. `code` is what the rest of the program
// stores and passes around; the names are what menus and pickers show.
struct SupportedLanguage {
    QString code;  // lower case, two or three letters; the entry's identity
    QString name;  // English name
    QString nativeName;

    QString id() const { return code; }

    // The fixed list, alphabetical by English name.
    static const QList<SupportedLanguage>& all();
    static const QSet<QString>& supportedCodes();
    // Exact, case-sensitive lookup ("EN" and "en-US" find nothing).
    static std::optional<SupportedLanguage> find(const QString& code);

    friend bool operator==(const SupportedLanguage&, const SupportedLanguage&) = default;
};

// The default language code for a list of preferred language tags: the first
// tag's part before any "-" when it is a supported code, else "en".
QString defaultLanguageFor(const QStringList& preferredLanguages);

// The user's preferred languages, most preferred first (from the system locale,
// which turns de_CH.UTF-8 into de-CH), unless a test replaced the provider.
QStringList preferredLanguages();
// For tests: an empty function restores the system's list.
void setPreferredLanguagesProvider(std::function<QStringList()> provider);

// defaultLanguageFor(preferredLanguages()), read afresh on every call.
QString systemDefaultLanguage();

}  // namespace quilo
