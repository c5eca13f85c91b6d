#pragma once

#include "desktop/model/SupportedLanguage.h"

namespace quilo {

// The languages whose English name, native name or code contains `query`,
// ignoring case (full Unicode lower-casing, whatever the user's locale), in
// the order of `languages`. A query with no characters returns the list
// unchanged; nothing is trimmed, so a single space is a query. Shared by the
// language picker and onboarding (which trims its query first).
QList<SupportedLanguage> filterLanguages(const QList<SupportedLanguage>& languages, const QString& query);

// The picker's recent group: the recent codes, most recent first, less the
// language in use and less codes that `available` does not offer, each as the
// first available language with exactly that code.
QList<SupportedLanguage> recentLanguageEntries(const QStringList& recentCodes, const QString& currentCode,
                                               const QList<SupportedLanguage>& available);

}  // namespace quilo
