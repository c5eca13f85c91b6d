#pragma once

#include "platform/login/LoginItem.h"

#include <QStringList>

namespace quilo::platform {

// The login item as an XDG autostart entry: "<config home>/autostart/<id>.desktop"
// starting this very executable. An entry of the same name in a system
// configuration folder starts the program too unless the user's entry hides it,
// so turning the item off then writes a hiding entry instead of removing one.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `executable` must be an absolute path. `configHome` and `systemConfigDirs`
    // default to $XDG_CONFIG_HOME (else ~/.config) and $XDG_CONFIG_DIRS (else /etc/xdg).
    XdgAutostartLoginItem(QString applicationId, QString executable, QString configHome = {},
                          QStringList systemConfigDirs = {});

    bool isRegistered() const override;
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;

    QString entryPath() const;
    // The entry's text for this executable.
    QString entryText() const;

    // One argument of an Exec key: quoted when it holds a reserved character,
    // with '%' doubled, then escaped as a desktop-entry string value.
    static QString execArgument(const QString& argument);

    static constexpr const char* kApplicationId = "com.quilo.desktop";

private:
    bool systemEntryStartsProgram() const;
    std::expected<void, LoginItemError> write(const QString& text);

    QString m_applicationId;
    QString m_executable;
    QString m_configHome;
    QStringList m_systemConfigDirs;
};

}  // namespace quilo::platform
