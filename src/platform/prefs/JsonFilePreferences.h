#pragma once

#include "platform/prefs/Preferences.h"

#include <QJsonObject>
#include <optional>

namespace quilo::platform {

// Preferences kept in one JSON object on disk, rewritten atomically (0600, in a
// 0700 folder) after every change. Flags, texts and numbers map to their JSON
// types; binary data and text lists are tagged objects, so types survive a round trip.
class JsonFilePreferences final : public Preferences {
    Q_OBJECT
public:
    // Preferences are a few kilobytes: a larger file is damaged (or not ours)
    // and is moved aside like one that does not parse, unread.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit JsonFilePreferences(QString path, QObject* parent = nullptr);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    QString path() const { return m_path; }
    // Where an unreadable file was moved when it was read, once: the first
    // call after that reading answers the path, every later one nothing.
    QString takeMovedAside();
    // Reads the file again (for tests and after outside edits).
    void reload();

    // The file's object; none (with the reason) when its bytes are not a JSON object.
    static std::optional<QJsonObject> parse(const QByteArray& bytes, QString* error = nullptr);
    // A stored JSON value as value() gives it: invalid for what no supported type reads back.
    static QVariant decodeValue(const QJsonValue& json);

private:
    void save();
    // Moves the file that could not be used out of the way (`problem` says why, for the log).
    void moveAside(const QString& problem);

    QString m_path;
    QJsonObject m_object;
    QString m_movedAside;
};

}  // namespace quilo::platform
