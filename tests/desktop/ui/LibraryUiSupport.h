#pragma once

#include "desktop/ui/library/LibraryList.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/UiFixture.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace quilo::test {

// Drives a library page as a user would: clicks, context menus, alerts.
class LibraryPageDriver {
public:
    LibraryPageDriver(QWidget* page, QString prefix) : m_page(page), m_prefix(std::move(prefix)) {}

    ui::LibraryList* list() const { return m_page->findChild<ui::LibraryList*>(name("list")); }
    QLineEdit* search() const { return m_page->findChild<QLineEdit*>(name("search")); }
    QLabel* empty() const { return m_page->findChild<QLabel*>(name("empty")); }
    QStackedWidget* detailPane() const { return m_page->findChild<QStackedWidget*>(name("detailPane")); }
    bool showsPlaceholder() const { return detailPane()->currentWidget()->objectName() == name("placeholder"); }
    QWidget* detail() const { return m_page->findChild<QWidget*>(name("detail")); }

    void click(const QUuid& id)
    {
        QListWidgetItem* item = list()->itemForId(id);
        ASSERT_NE(item, nullptr);
        list()->scrollToItem(item);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(item).center());
        QCoreApplication::processEvents();
    }

    // Opens the row's context menu and chooses the action ("copy", "delete").
    void chooseFromRowMenu(const QUuid& id, const char* action)
    {
        QListWidgetItem* item = list()->itemForId(id);
        ASSERT_NE(item, nullptr);
        const QPoint at = list()->visualItemRect(item).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list()->viewport(), &event);
        auto* menu = m_page->findChild<QMenu*>(name("rowMenu"));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QAction* chosen = menu->findChild<QAction*>(name("rowMenu.") + QLatin1String(action));
        ASSERT_NE(chosen, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        waitUntil([&] { return m_page->findChild<QMenu*>(name("rowMenu")) == nullptr; });
        QCoreApplication::processEvents();
    }

    void clickButton(const char* objectName)
    {
        auto* button = m_page->findChild<QPushButton*>(QString::fromLatin1(objectName));
        ASSERT_NE(button, nullptr) << objectName;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString name(const char* part) const { return m_prefix + QLatin1Char('.') + QLatin1String(part); }

private:
    QWidget* m_page;
    QString m_prefix;
};

// The window-modal message box with this object name, once it is on screen:
// just opened, its buttons may not have their size yet, and a click at a
// button's middle then misses it.
inline QMessageBox* waitForAlert(const QString& objectName)
{
    QMessageBox* found = nullptr;
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == objectName && box->isVisible() &&
                box->windowHandle() && box->windowHandle()->isExposed())
                found = box;
        return found != nullptr;
    });
    return found;
}

inline void clickAlertButton(QMessageBox* box, const char* buttonName)
{
    auto* button = box->findChild<QPushButton*>(QString::fromLatin1(buttonName));
    ASSERT_NE(button, nullptr) << buttonName;
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

}  // namespace quilo::test
