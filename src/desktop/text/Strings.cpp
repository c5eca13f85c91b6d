/*
 * Answers text lookups from a single table in memory. The first lookup reads the JSON files of the
 * resource folder in name order and merges them into a static hash, which stays for the rest of
 * the run; the public functions all read from it.
 */
#include "desktop/text/Strings.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace quilo {

namespace {
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> out;
        // One table per area of the program; together they form the English texts.
        const QDir folder(QStringLiteral(":/text/en"));
        const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (files.isEmpty()) log(LogCategory::app).error("Strings: the English text table is missing from the program");
        for (const QString& name : files) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (out.contains(it.key()))
                    log(LogCategory::app).error("Strings: key {} is defined twice", pub(it.key()));
                // insert replaces, so for a key in two files the later file name wins. A value
                // that is not a string is stored as an empty text and still counts as defined.
                out.insert(it.key(), it.value().toString());
            }
        }
        return out;
    }();
    return texts;
}
}  // namespace

QString uiText(const QString& key)
{
    const auto& texts = table();
    const auto it = texts.constFind(key);
    return it == texts.constEnd() ? key : it.value();
}

QString uiText(const char* key) { return uiText(QString::fromLatin1(key)); }

QString uiTextArg(const char* key, const QStringList& args)
{
    QString text = uiText(key);
    // Each pass fills the lowest-numbered marker left: "%1 of %2" with 3 and 7 becomes "3 of %2",
    // then "3 of 7".
    for (const QString& arg : args) text = text.arg(arg);
    return text;
}

bool hasUiText(const QString& key) { return table().contains(key); }

QStringList uiTextKeys() { return table().keys(); }

}  // namespace quilo
