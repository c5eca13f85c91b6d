#pragma once

#include <QString>
#include <QStringList>

namespace quilo {

// User-visible texts are lower-snake-case keys looked up at display time in the
// English tables (text/en/*.json, built in as resources). A key with no text
// shows as the key itself, so a gap is visible rather than blank.
QString uiText(const char* key);
QString uiText(const QString& key);

// uiText(key) with %1, %2, … filled in order.
QString uiTextArg(const char* key, const QStringList& args);

bool hasUiText(const QString& key);
QStringList uiTextKeys();

}  // namespace quilo
