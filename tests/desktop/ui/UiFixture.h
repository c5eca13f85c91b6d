#pragma once

#include "desktop/model/LibraryListing.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/ui/library/LibraryList.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/prefs/FakePreferences.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace quilo::test {

// What a screen reader does to a switch or another checkable control: the
// Toggle action of its accessibility interface (no click, no key).
inline void accessibleToggle(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    QAccessibleActionInterface* actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << actions->actionNames().join(QLatin1Char(' ')).toStdString();
    actions->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
}

// The name a screen reader says for a widget.
inline QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return face ? face->text(QAccessible::Name) : QString();
}

inline const QTimeZone& berlinZone()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

inline QDateTime berlinTime(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), berlinZone());
}

// A library store in a temporary folder, a window state without coordinator,
// and a clock fixed at a chosen moment in Berlin.
class UiFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        ASSERT_TRUE(berlinZone().isValid());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/with-test-session";
    }
    void TearDown() override
    {
        // Pages and views the window let go of are deleted on a later turn of
        // the event loop, and they hold this fixture's state and store: they
        // go now, with the fixture, not while the next test runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StoreFixture::TearDown();
    }

    LibraryClock clock() const
    {
        const QDateTime fixed = now;
        return {[fixed] { return fixed; }, berlinZone()};
    }

    Recording addRecording(const QString& text, const QDateTime& createdAt)
    {
        Recording r = Recording::make(text, QStringLiteral("en"));
        r.createdAt = createdAt.toUTC();
        context().insert(r);
        EXPECT_TRUE(context().save().has_value());
        return r;
    }
    Note addNote(const QString& text, const QDateTime& createdAt)
    {
        Note n = Note::make(text);
        n.createdAt = createdAt.toUTC();
        context().insert(n);
        EXPECT_TRUE(context().save().has_value());
        return n;
    }

    // `record` made on a day whose long date is among the longest to show
    // (Wednesday, 24 September), so that a layout test does not depend on
    // the day it runs.
    template <typename T>
    static T onALongDate(T record)
    {
        record.createdAt = record.updatedAt = berlinTime(2025, 9, 24, 9, 30);
        return record;
    }

    // Any record, stored at once.
    template <typename T>
    void store(T record)
    {
        context().insert(record);
        ASSERT_TRUE(context().save().has_value());
    }

    // The main window of a user who has finished setup.
    std::unique_ptr<ui::WindowRoot> openMainWindow(ui::PageFactories pages = ui::defaultPageFactories())
    {
        state.setIsOnboarded(true);
        ui::WindowRootOptions options;
        options.pages = std::move(pages);
        options.clock = clock();
        options.quit = [] {};
        auto root = std::make_unique<ui::WindowRoot>(state, *container, preferences, options);
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return root;
    }

    template <typename T>
    static T* child(QWidget* root, const char* name)
    {
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }

    // The texts of a list, rows and headers in order.
    static QStringList listTexts(QAbstractItemView* list)
    {
        QStringList out;
        for (int i = 0; i < list->model()->rowCount(); ++i) out << list->model()->index(i, 0).data().toString();
        return out;
    }

    // The first row of the shown page's list that can be chosen, made current.
    static void selectFirstRow(QWidget* root)
    {
        QList<QListView*> lists;
        for (auto* list : root->findChildren<QListWidget*>()) lists << list;
        for (auto* list : root->findChildren<ui::LibraryList*>()) lists << list;
        for (QListView* list : lists) {
            if (!list->isVisible() || list->objectName() == QLatin1String("sidebar")) continue;
            for (int i = 0; i < list->model()->rowCount(); ++i) {
                const QModelIndex index = list->model()->index(i, 0);
                if (index.flags() & Qt::ItemIsSelectable) {
                    list->setCurrentIndex(index);
                    break;
                }
            }
        }
        QCoreApplication::processEvents();
    }

    // The clipboard as another X client reads it.
    static QString clipboardSeenByXclip()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        // Our process serves the selection: keep its event loop turning meanwhile.
        waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    // No visible text is a bare text key (what a key without an English text shows).
    static void expectNoBareKeys(QWidget* root)
    {
        static const QRegularExpression key(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
        QStringList bare;
        auto check = [&](const QString& text) {
            if (key.match(text).hasMatch()) bare << text;
        };
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root)) check(label->text());
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(root)) check(button->text());
        for (QLineEdit* edit : root->findChildren<QLineEdit*>()) check(edit->placeholderText());
        for (QListWidget* list : root->findChildren<QListWidget*>())
            for (const QString& text : listTexts(list)) check(text);
        for (ui::LibraryList* list : root->findChildren<ui::LibraryList*>())
            for (const QString& text : listTexts(list)) check(text);
        EXPECT_TRUE(bare.isEmpty()) << bare.join(QLatin1Char(' ')).toStdString();
    }

    // Saves a picture of the widget when QUILO_UI_SHOTS names a folder.
    static void shot(QWidget* widget, const QString& name)
    {
        const QString dir = qEnvironmentVariable("QUILO_UI_SHOTS");
        if (dir.isEmpty()) return;
        QCoreApplication::processEvents();
        QDir().mkpath(dir);
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    QDateTime now = berlinTime(2026, 4, 2, 12, 0);
    platform::FakePreferences preferences;
    ui::StandaloneWindowState state;
};

}  // namespace quilo::test
