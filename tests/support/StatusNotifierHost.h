#pragma once

#include <QDBusMessage>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace quilo::test {

// A tray host on the session bus, as a desktop panel would be: it registers
// org.kde.StatusNotifierWatcher with a host, so Qt programs export their tray
// icon and menu over D-Bus, and reads them back from there.
class StatusNotifierHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    StatusNotifierHost();
    ~StatusNotifierHost() override;
    bool isValid() const { return m_valid; }

    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // One node of an exported menu.
    struct MenuNode {
        int id = 0;
        QVariantMap properties;
        QList<MenuNode> children;

        QString label() const;  // without mnemonic markers
        bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
        bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
        bool isSeparator() const
        {
            return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        }
        bool checked() const { return properties.value(QStringLiteral("toggle-state")).toInt() == 1; }
        // The visible children; a child by its label.
        QList<MenuNode> items() const;
        std::optional<MenuNode> item(const QString& label) const;
        // "label", "-" for separators, " [x]" checked, " (off)" disabled, " >" submenu.
        QStringList outline() const;
    };

    // The service of the item registered last, or empty.
    QString itemService() const { return m_items.isEmpty() ? QString() : m_items.last(); }
    std::optional<QVariant> itemProperty(const QString& name) const;
    // The largest picture of the item's icon.
    QImage icon() const;
    QString toolTipTitle() const;
    std::optional<MenuNode> menu() const;
    bool click(int id) const;

    // From now on, every picture the item announces is kept, in order.
    bool watchIcon();
    QList<QImage> iconHistory() const { return m_iconHistory; }

    // From now on, the menu's change messages are counted as they arrive:
    // layout updates (LayoutUpdated) and entry updates (ItemsPropertiesUpdated).
    bool watchMenu();
    int menuLayoutUpdates() const { return m_layoutUpdates; }
    int menuItemUpdates() const { return m_itemUpdates; }
    // Returns once every message the item sent before this call has been counted.
    void settleMenuMessages();

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

private Q_SLOTS:
    void iconChanged();
    void menuLayoutUpdated(const QDBusMessage&);
    void menuItemsUpdated(const QDBusMessage&);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
    bool m_valid = false;
    QList<QImage> m_iconHistory;
    int m_layoutUpdates = 0;
    int m_itemUpdates = 0;
};

}  // namespace quilo::test
