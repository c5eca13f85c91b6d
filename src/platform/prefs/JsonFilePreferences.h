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
    // Why the file could not be used when it was read, once: the first call
    // after that reading answers it, every later one nothing.
    std::optional<PreferencesProblem> takeReadProblem();
    // Reads the file again (for tests and after outside edits).
    void reload();

    // The file's object; none (with the reason) when its bytes are not a JSON object.
    static std::optional<QJsonObject> parse(const QByteArray& bytes, QString* error = nullptr);
    // A stored JSON value as value() gives it: invalid for what no supported type reads back.
    static QVariant decodeValue(const QJsonValue& json);

Q_SIGNALS:
    // A change could not be saved: sent for the first such change of a run
    // only (the user is told once), and never after a file that could not
    // be read, whose notice has said so already.
    void saveFailed(const quilo::platform::PreferencesProblem& problem);

private:
    void save();
    void saveFailedBecause(PreferencesProblem::Kind kind, const QString& reason);
    // Moves the file that could not be used out of the way (`problem` says why, for the log).
    void moveAside(PreferencesProblem::Kind kind, const QString& problem);
    void cannotRead(const QString& reason);

    QString m_path;
    QJsonObject m_object;
    std::optional<PreferencesProblem> m_readProblem;
    // The file is there but could not be read: saving would replace what it holds.
    bool m_keepFile = false;
    bool m_saveFailureTold = false;
};

}  // namespace quilo::platform
