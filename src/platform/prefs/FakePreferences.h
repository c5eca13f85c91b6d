/*
 * Keeps preferences in a hash and, as tests may rely on, signals a change only when a call alters
 * something.
 */
#pragma once

#include "platform/prefs/Preferences.h"

#include <QHash>

namespace quilo::platform {

// In-memory preferences for logic tests.
class FakePreferences final : public Preferences {
    Q_OBJECT
public:
    using Preferences::Preferences;

    QVariant value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QVariant& value) override
    {
        const auto it = m_values.constFind(key);
        // The type is compared as well, since variants of different types can be equal, such as
        // int 1 and double 1.0.
        if (it != m_values.constEnd() && it.value() == value && it.value().typeId() == value.typeId()) return;
        m_values.insert(key, value);
        Q_EMIT changed(key);
    }
    void remove(const QString& key) override
    {
        // Removing an absent key emits nothing.
        if (m_values.remove(key) > 0) Q_EMIT changed(key);
    }
    QStringList keys() const override { return m_values.keys(); }

private:
    QHash<QString, QVariant> m_values;
};

}  // namespace quilo::platform
