#pragma once

#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/library/LibraryList.h"
#include "desktop/ui/library/LibraryPage.h"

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

    // The text a row shows (a header's title, an item's preview).
    QString rowText(int row) const { return list()->model()->index(row, 0).data().toString(); }
    QString textOf(const QUuid& id) const { return list()->indexForId(id).data().toString(); }
    bool lists(const QUuid& id) const { return list()->indexForId(id).isValid(); }
    bool isSelected(const QUuid& id) const
    {
        const QModelIndex index = list()->indexForId(id);
        return index.isValid() && list()->selectionModel()->isSelected(index);
    }
    bool nothingSelected() const { return list()->selectionModel()->selectedIndexes().isEmpty(); }

    // Waits until the list shows the answer to the search field's text.
    void settle() const
    {
        auto* page = qobject_cast<ui::LibraryPage*>(m_page);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([page] { return !page->isSearching(); }));
        QCoreApplication::processEvents();
    }
    // Types into the search field as a user does and waits for the answer.
    void typeSearch(const QString& text) const
    {
        QTest::keyClicks(search(), text);
        settle();
    }
    void setSearch(const QString& text) const
    {
        search()->setText(text);
        settle();
    }

    void click(const QUuid& id)
    {
        const QModelIndex index = list()->indexForId(id);
        ASSERT_TRUE(index.isValid());
        list()->scrollTo(index);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
        QCoreApplication::processEvents();
    }

    // Opens the row's context menu and chooses the action ("copy", "delete").
    void chooseFromRowMenu(const QUuid& id, const char* action)
    {
        const QModelIndex index = list()->indexForId(id);
        ASSERT_TRUE(index.isValid());
        const QPoint at = list()->visualRect(index).center();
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
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == objectName && box->isVisible()
                && box->windowHandle() && box->windowHandle()->isExposed())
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
