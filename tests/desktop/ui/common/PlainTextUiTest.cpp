// Data is shown as plain text in the shared dialogs, tooltips and the window: a name or a
// vendor's message with markup in it reads as written, never bold, never a
// link that opens a browser.
#include "desktop/model/Correction.h"
#include "desktop/model/Rule.h"
#include "desktop/model/Snippet.h"
#include "desktop/pipeline/MainWindowTab.h"
#include "desktop/ui/PlainTextCheck.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/prefs/Preferences.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;

TEST(PlainText, TheDialogHelpersShowDataAsWritten)
{
    QWidget parent;
    parent.show();

    QMessageBox* confirm = ui::confirmDestructive(&parent, QStringLiteral("plain.confirm"),
                                                  {"delete_correction", "delete_correction_confirmation"}, [] {});
    ui::setPlainInformativeText(confirm, QStringLiteral("Delete ") + kMarkup + QStringLiteral("?"));
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("Delete ") + kMarkup + QStringLiteral("?"));
    EXPECT_TRUE(richTextInBox(confirm).isEmpty()) << richTextInBox(confirm).join(u'|').toStdString();
    confirm->close();

    // The failure's detail is an error text from elsewhere: data too.
    QMessageBox* failure = ui::showFailure(&parent, QStringLiteral("plain.failure"), "delete_correction", kMarkup);
    EXPECT_EQ(failure->informativeText(), kMarkup);
    EXPECT_TRUE(richTextInBox(failure).isEmpty()) << richTextInBox(failure).join(u'|').toStdString();
    bool sawDetail = false;
    for (QLabel* label : failure->findChildren<QLabel*>()) sawDetail |= label->text() == kMarkup;
    EXPECT_TRUE(sawDetail);
    failure->close();

    // Preferences that could not be used: each alert names the file (and
    // where it was kept), whatever its folder is called.
    const QString file = QStringLiteral("/home/") + kMarkup + QStringLiteral("/.config/quilo/preferences.json");
    const QString kept = file + QStringLiteral(".unreadable-20261214-101500");
    EXPECT_EQ(ui::tellAboutPreferences(&parent, nullptr), nullptr) << "nothing went wrong: nothing to tell";
    using Kind = platform::PreferencesProblem::Kind;
    const platform::PreferencesProblem problems[] = {
        {Kind::damaged, file, kept, {}},
        {Kind::notAFile, file, kept, {}},
        {Kind::unreadable, file, {}, QStringLiteral("Permission denied")},
        {Kind::tooLarge, file, {}, {}},
        {Kind::notSaved, file, {}, QStringLiteral("No space left on device")},
    };
    for (const platform::PreferencesProblem& problem : problems) {
        SCOPED_TRACE(int(problem.kind));
        QMessageBox* box = ui::tellAboutPreferences(&parent, &problem);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->informativeText().contains(problem.movedTo.isEmpty() ? file : kept))
            << box->informativeText().toStdString();
        if (!problem.reason.isEmpty()) {
            EXPECT_TRUE(box->informativeText().contains(problem.reason));
        }
        EXPECT_TRUE(richTextInBox(box).isEmpty()) << richTextInBox(box).join(u'|').toStdString();
        box->close();
    }
}

TEST(PlainText, TooltipsShowDataAsWritten)
{
    for (const QString& text : {kMarkup, QStringLiteral("plain words"), QStringLiteral("a < b && c > d"),
                                QStringLiteral("<qt>whole document</qt>")})
        EXPECT_EQ(shownToolTip(ui::plainToolTip(text)), text) << text.toStdString();

    // A vendor's answer shown by the connection test.
    const ConnectionTest failed = ConnectionTest::providerError(kMarkup);
    ui::ConnectionTestPill pill(failed);
    bool sawTip = false;
    for (QWidget* widget : pill.findChildren<QWidget*>()) {
        if (widget->toolTip().isEmpty()) continue;
        sawTip = true;
        EXPECT_TRUE(shownToolTip(widget->toolTip()).contains(QStringLiteral("<b>Bold</b>")))
            << widget->toolTip().toStdString();
    }
    EXPECT_TRUE(sawTip);
    EXPECT_TRUE(richTextLabels(&pill).isEmpty()) << richTextLabels(&pill).join(u'|').toStdString();
}

namespace {

// The main window with markup in every kind of record.
class PlainTextWindow : public UiFixture {
protected:
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }
    // Every label and tooltip of every window on screen, by where it was found.
    static QStringList richTextOnScreen(const QString& where)
    {
        QStringList found;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            for (const QString& label : richTextLabels(window)) found << where + QStringLiteral(" label ") + label;
            for (const QString& tip : richToolTips(window)) found << where + QStringLiteral(" tooltip ") + tip;
        }
        return found;
    }
    static QList<QMessageBox*> openBoxes()
    {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes << box;
        return boxes;
    }
};

}  // namespace

// Every page of the window, its chosen row's detail, its delete question and
// its editor, with markup in every name, trigger, application, dictation and
// note: no label and no tooltip anywhere renders it.
TEST_F(PlainTextWindow, EveryPageDialogAndTooltipShowsDataAsWritten)
{
    addRecording(kMarkup, now.addSecs(-60));
    addNote(kMarkup, now.addSecs(-30));
    store(Rule::make(kMarkup, QStringLiteral("<b>org.example.App</b>"), kMarkup));
    store(Correction::make(kMarkup, kMarkup));
    store(Snippet::make(QStringLiteral("<b>sig</b>"), kMarkup));
    auto root = openMainWindow();
    for (MainWindowTab tab : kAllMainWindowTabs) {
        const QString name = QString::fromLatin1(mainWindowTabRawValue(tab));
        SCOPED_TRACE(name.toStdString());
        state.setMainWindowTab(tab);
        settle();
        selectFirstRow(root.get());
        settle();
        EXPECT_TRUE(richTextOnScreen(name).isEmpty()) << richTextOnScreen(name).join(u'\n').toStdString();
        // The detail's own dialogs: the delete question, then the editor.
        for (const char* action : {".detail.delete", ".detail.edit"}) {
            QPushButton* button = nullptr;
            for (auto* candidate : root->findChildren<QPushButton*>())
                if (candidate->isVisible() && candidate->objectName().endsWith(QLatin1String(action)))
                    button = candidate;
            if (!button) continue;
            const QString where = name + QLatin1String(action);
            button->click();
            settle();
            EXPECT_TRUE(richTextOnScreen(where).isEmpty()) << richTextOnScreen(where).join(u'\n').toStdString();
            for (QMessageBox* box : openBoxes()) box->reject();
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
            for (auto* dialog : root->findChildren<QDialog*>())
                if (dialog->isVisible()) dialog->reject();
            settle();
        }
    }
}
