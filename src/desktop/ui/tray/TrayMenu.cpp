/*
 * Builds the tray's menu from a model and a set of callbacks, and can later change its top line
 * alone. A fill starts by emptying the menu, then adds the status line, languages, recordings,
 * note, open and quit entries in that order. The entries hold their own copies of the callbacks
 * and data, so neither the model nor the actions need to outlive the call. The status line is
 * found again by the object name that the fill gave it.
 */
#include "desktop/ui/tray/TrayMenu.h"

#include "desktop/text/Strings.h"

#include <QAction>
#include <QMenu>

namespace quilo {

namespace {
// Marks the submenus made here, so that a refill removes those and leaves other child menus alone.
constexpr const char* kSubmenuProperty = "quiloTraySubmenu";

// Menus treat "&" as a mnemonic marker; data must show as typed.
QString plain(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The receiver is the top-level owner even for submenu entries: a refill may drop the submenu
// between the click and the queued call, and the call still runs. An empty run leaves an entry
// that does nothing when chosen.
QAction* addAction(QMenu& menu, QMenu& owner, const QString& title, const QString& objectName,
                   std::function<void()> run)
{
    QAction* action = menu.addAction(plain(title));
    action->setObjectName(objectName);
    if (run)
        QObject::connect(action, &QAction::triggered, &owner, [run = std::move(run)] { run(); }, Qt::QueuedConnection);
    return action;
}

QMenu* addSubmenu(QMenu& menu, const QString& title, const QString& objectName)
{
    auto* submenu = new QMenu(plain(title), &menu);
    submenu->setObjectName(objectName);
    submenu->setProperty(kSubmenuProperty, true);
    QAction* action = menu.addMenu(submenu);
    action->setObjectName(objectName + QStringLiteral("Item"));
    return submenu;
}

void addHeader(QMenu& menu, const char* key, const QString& objectName)
{
    QAction* header = menu.addAction(uiText(key));
    header->setObjectName(objectName);
    header->setEnabled(false);
}
}  // namespace

void fillTrayMenu(QMenu& menu, const TrayMenuModel& model, const TrayMenuActions& actions)
{
    menu.clear();
    // clear() deletes the entries but not the submenus, which are children of the menu. They are
    // detached at once, so a later search of the children misses them, and deleted from the event
    // loop, since one may still be in use.
    for (QMenu* old : menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!old->property(kSubmenuProperty).toBool()) continue;
        old->setParent(nullptr);
        old->deleteLater();
    }

    QAction* status = addAction(menu, menu, model.statusLine, QStringLiteral("trayStatusLine"), {});
    status->setEnabled(false);
    menu.addSeparator();

    if (model.languageEnabled) {
        QMenu* languages = addSubmenu(menu, model.languageTitle, QStringLiteral("trayLanguage"));
        // Refers to actions only during the fill; the function it returns owns copies of the
        // callback and the code.
        const auto choose = [&actions](const QString& code) -> std::function<void()> {
            if (!actions.selectLanguage) return {};
            return [select = actions.selectLanguage, code] { select(code); };
        };
        if (!model.recentLanguages.isEmpty()) {
            addHeader(*languages, "recent_languages", QStringLiteral("trayRecentLanguagesHeader"));
            for (const auto& entry : model.recentLanguages)
                addAction(*languages, menu, entry.name, QStringLiteral("trayRecentLanguage_") + entry.code,
                          choose(entry.code))
                    ->setData(entry.code);
            languages->addSeparator();
            addHeader(*languages, "all_languages", QStringLiteral("trayAllLanguagesHeader"));
        }
        // A language may stand in both lists, so the names differ: code "de" gives
        // trayRecentLanguage_de above and trayLanguage_de here. Only this list carries the check
        // mark.
        for (const auto& entry : model.allLanguages) {
            QAction* action = addAction(*languages, menu, entry.name, QStringLiteral("trayLanguage_") + entry.code,
                                        choose(entry.code));
            action->setData(entry.code);
            if (entry.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
    } else {
        // Has the same object name that addSubmenu gives the submenu's entry, so the language item
        // goes by one name in both cases.
        addAction(menu, menu, model.languageTitle, QStringLiteral("trayLanguageItem"), {})->setEnabled(false);
    }

    if (!model.recordings.isEmpty()) {
        menu.addSeparator();
        QMenu* recent = addSubmenu(menu, uiText("copy_recent"), QStringLiteral("trayRecentDictations"));
        for (const auto& entry : model.recordings) {
            std::function<void()> copy;
            if (actions.copyRecording) copy = [run = actions.copyRecording, content = entry.content] { run(content); };
            QAction* action =
                addAction(*recent, menu, entry.title, QStringLiteral("trayRecording_%1").arg(entry.tag), copy);
            action->setData(entry.content);
        }
    } else if (model.recordingsUnreadable) {
        // Reached only when there are no recordings to list; otherwise the list is shown and the
        // flag is ignored.
        menu.addSeparator();
        QMenu* recent = addSubmenu(menu, uiText("copy_recent"), QStringLiteral("trayRecentDictations"));
        addAction(*recent, menu, uiText("tray_library_unreadable"), QStringLiteral("trayLibraryUnreadable"), {})
            ->setEnabled(false);
    }
    addAction(menu, menu, uiText("save_last_to_notes"), QStringLiteral("traySaveLastToNotes"), actions.saveLastToNotes)
        ->setEnabled(model.saveLastEnabled);
    menu.addSeparator();
    addAction(menu, menu, uiText("open_app"), QStringLiteral("trayOpenApp"), actions.openApp);
    menu.addSeparator();
    addAction(menu, menu, uiText("quit"), QStringLiteral("trayQuit"), actions.quit);
}

bool setTrayStatusLine(QMenu& menu, const QString& text)
{
    QAction* status = menu.findChild<QAction*>(QStringLiteral("trayStatusLine"), Qt::FindDirectChildrenOnly);
    if (!status) return false;
    status->setText(plain(text));
    return true;
}

}  // namespace quilo
