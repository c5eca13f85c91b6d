/*
 * Fills a QMenu from a TrayMenuModel and a set of callbacks through fillTrayMenu, then compares
 * the result with a plain text outline. The first test refills one menu with several models, so
 * each outline also shows that nothing of the earlier fill is left. The second triggers items
 * found by object name and waits on the event loop, because the callbacks arrive only on a later
 * turn, and one of them refills the menu.
 */
#include "desktop/text/Strings.h"
#include "desktop/ui/tray/TrayMenu.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
// The recordings are numbered from 0, so sampleModel(3) ends with "R&D note 2". Their short text
// and full text differ, which lets a test tell the label shown from the content copied.
TrayMenuModel sampleModel(int recordings)
{
    TrayMenuModel model;
    model.statusLine = QStringLiteral("Ready");
    model.languageTitle = QStringLiteral("German");
    model.effectiveLanguage = QStringLiteral("de");
    model.languageEnabled = true;
    model.recentLanguages = {{QStringLiteral("fr"), QStringLiteral("French"), false}};
    model.allLanguages = {{QStringLiteral("en"), QStringLiteral("English"), false},
                          {QStringLiteral("de"), QStringLiteral("German"), true}};
    for (int i = 0; i < recordings; ++i)
        model.recordings.append(
            {QStringLiteral("R&D note %1").arg(i), QStringLiteral("R&D note %1 in full").arg(i), i});
    model.saveLastEnabled = recordings > 0;
    return model;
}

// One line per item: "-" for a separator, "[x]" checked, "(off)" disabled, ">" a submenu.
QStringList outline(const QMenu& menu)
{
    // A separator ends its turn early; for other items the marks follow in a fixed order, so a
    // checked, disabled item would read "text [x] (off)".
    QStringList lines;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            lines << QStringLiteral("-");
            continue;
        }
        QString line = a->text();
        if (a->isChecked()) line += QStringLiteral(" [x]");
        if (!a->isEnabled()) line += QStringLiteral(" (off)");
        if (a->menu()) line += QStringLiteral(" >");
        lines << line;
    }
    return lines;
}
}  // namespace

TEST(TrayMenu, ItemsInOrderWithAndWithoutRecordings)
{
    QMenu menu;
    fillTrayMenu(menu, sampleModel(0), {});
    EXPECT_EQ(outline(menu),
              (QStringList{"Ready (off)", "-", "German >", uiText("save_last_to_notes") + " (off)", "-",
                           uiText("open_app"), "-", uiText("quit")}));

    // The menu still holds the items of the first fill. Were they kept, the outline would start
    // with them and the comparison would fail.
    fillTrayMenu(menu, sampleModel(2), {});
    EXPECT_EQ(outline(menu),
              (QStringList{"Ready (off)", "-", "German >", "-", uiText("copy_recent") + " >",
                           uiText("save_last_to_notes"), "-", uiText("open_app"), "-", uiText("quit")}));
    auto* languages = menu.findChild<QMenu*>(QStringLiteral("trayLanguage"));
    ASSERT_TRUE(languages);
    EXPECT_EQ(outline(*languages),
              (QStringList{uiText("recent_languages") + " (off)", "French", "-", uiText("all_languages") + " (off)",
                           "English", "German [x]"}));
    auto* recent = menu.findChild<QMenu*>(QStringLiteral("trayRecentDictations"));
    ASSERT_TRUE(recent);
    // Data shows as typed: "&" is not a mnemonic marker.
    EXPECT_EQ(recent->actions().at(1)->text(), QStringLiteral("R&&D note 1"));
    // Qt derives the icon text from the text by dropping mnemonic markers, so "R&&D" comes back as
    // "R&D".
    EXPECT_EQ(recent->actions().at(1)->iconText(), QStringLiteral("R&D note 1"));
    for (QAction* a : menu.actions()) EXPECT_TRUE(a->shortcut().isEmpty());

    TrayMenuModel fixed = sampleModel(0);
    fixed.languageEnabled = false;
    fixed.allLanguages.clear();
    fixed.recentLanguages.clear();
    fillTrayMenu(menu, fixed, {});
    // Index 2 follows the status line and a separator. The missing " >" shows a plain disabled
    // item in place of the submenu.
    EXPECT_EQ(outline(menu).at(2), QStringLiteral("German (off)"));
    // No event loop turn lies between the refill and this search, so the earlier submenu must
    // already be out of the menu's children.
    EXPECT_EQ(menu.findChild<QMenu*>(QStringLiteral("trayLanguage")), nullptr);

    // A library whose dictations cannot be read says so where they would be.
    TrayMenuModel unreadable = sampleModel(0);
    // The model has no recordings, which alone would leave the submenu out; this flag brings it
    // back with one disabled line.
    unreadable.recordingsUnreadable = true;
    fillTrayMenu(menu, unreadable, {});
    EXPECT_EQ(outline(menu),
              (QStringList{"Ready (off)", "-", "German >", "-", uiText("copy_recent") + " >",
                           uiText("save_last_to_notes") + " (off)", "-", uiText("open_app"), "-", uiText("quit")}));
    recent = menu.findChild<QMenu*>(QStringLiteral("trayRecentDictations"));
    ASSERT_TRUE(recent);
    EXPECT_EQ(outline(*recent), QStringList{uiText("tray_library_unreadable") + " (off)"});
}

TEST(TrayMenu, ActionsRunLaterAndMayRebuildTheMenu)
{
    QMenu menu;
    QStringList calls;
    TrayMenuActions actions;
    // The lambda holds the menu and the callbacks by reference, so the refill inside it passes on
    // the complete set assigned below.
    actions.selectLanguage = [&](const QString& code) {
        calls << "language " + code;
        fillTrayMenu(menu, sampleModel(1), actions);  // the handler rebuilds the menu that held it
    };
    actions.copyRecording = [&](const QString& content) { calls << "copy " + content; };
    actions.saveLastToNotes = [&] { calls << "save"; };
    actions.openApp = [&] { calls << "open"; };
    actions.quit = [&] { calls << "quit"; };
    fillTrayMenu(menu, sampleModel(3), actions);

    // The pointer turns null when the submenu is destroyed, which lets the test watch for its end
    // without touching a dead object.
    const QPointer<QMenu> oldLanguages = menu.findChild<QMenu*>(QStringLiteral("trayLanguage"));
    menu.findChild<QAction*>(QStringLiteral("trayRecentLanguage_fr"))->trigger();
    menu.findChild<QAction*>(QStringLiteral("trayRecording_2"))->trigger();
    menu.findChild<QAction*>(QStringLiteral("traySaveLastToNotes"))->trigger();
    menu.findChild<QAction*>(QStringLiteral("trayOpenApp"))->trigger();
    menu.findChild<QAction*>(QStringLiteral("trayQuit"))->trigger();
    EXPECT_TRUE(calls.isEmpty()) << "handlers run on a later turn";
    test::waitUntil([&] { return calls.size() == 5; });
    // The calls keep the order of the triggers. The language handler has by then refilled the menu
    // with one recording, yet the text of recording 2 still arrives in full.
    EXPECT_EQ(calls, (QStringList{"language fr", "copy R&D note 2 in full", "save", "open", "quit"}));

    // The rebuilt menu holds one language submenu and one recordings submenu, no leftovers.
    test::waitUntil([&] { return oldLanguages.isNull(); }, std::chrono::seconds(2));
    EXPECT_TRUE(oldLanguages.isNull());
    EXPECT_EQ(menu.findChildren<QMenu*>(QStringLiteral("trayLanguage")).size(), 1);
    EXPECT_EQ(menu.findChildren<QMenu*>(QStringLiteral("trayRecentDictations")).size(), 1);
    // The handler refilled from sampleModel(1), so one entry is left of the three.
    EXPECT_EQ(menu.findChild<QMenu*>(QStringLiteral("trayRecentDictations"))->actions().size(), 1);
}
