#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace quilo::platform {

// The program's small preferences outside the database (the design's "user
// defaults"). Values are typed: a flag stays a flag and a text stays a text, so
// readers can tell "stored as a flag" from "stored as something else".
// Supported value types: bool, QString, qint64/int, double, QByteArray, QStringList.
// Main thread only.
class Preferences : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // An invalid QVariant when the key is absent.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }

    // Typed readers: none when the key is absent or holds another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<qint64> intValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;

    // The preferences file of this user (created on first use).
    static Preferences& shared();
    // Tests and the launch wiring may replace the shared instance (not owned).
    static void setShared(Preferences* preferences);

Q_SIGNALS:
    void changed(const QString& key);
};

}  // namespace quilo::platform
