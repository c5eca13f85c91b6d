/*
 * Narrows language lists by linear scans that keep no state: one tests typed text against the
 * languages, the other looks up remembered codes one at a time.
 */
#include "desktop/model/LanguageFilter.h"

namespace quilo {

QList<SupportedLanguage> filterLanguages(const QList<SupportedLanguage>& languages, const QString& query)
{
    if (query.isEmpty()) return languages;
    // QString::toLower maps by the Unicode tables alone, never by the locale.
    const QString needle = query.toLower();
    QList<SupportedLanguage> out;
    for (const SupportedLanguage& language : languages) {
        // One matching field is enough, even mid-word: "DE" becomes "de" and finds the code "de"
        // as well as a language named "Nederlands".
        if (language.name.toLower().contains(needle) || language.nativeName.toLower().contains(needle)
            || language.code.toLower().contains(needle))
            out.append(language);
    }
    return out;
}

QList<SupportedLanguage> recentLanguageEntries(const QStringList& recentCodes, const QString& currentCode,
                                               const QList<SupportedLanguage>& available)
{
    QList<SupportedLanguage> out;
    for (const QString& code : recentCodes) {
        if (code == currentCode) continue;
        // Codes compare exactly, case included, and a code listed twice in `recentCodes` gives two
        // entries.
        const auto it = std::find_if(available.begin(), available.end(),
                                     [&](const SupportedLanguage& l) { return l.code == code; });
        if (it != available.end()) out.append(*it);
    }
    return out;
}

}  // namespace quilo
