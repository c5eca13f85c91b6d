// Data is shown as plain text in the shared dialogs and tooltips: a name or a
// vendor's message with markup in it reads as written, never bold, never a
// link that opens a browser.
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/PlainTextCheck.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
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
        EXPECT_TRUE(shownToolTip(widget->toolTip()).contains(QStringLiteral("<b>Bold</b>"))) << widget->toolTip().toStdString();
    }
    EXPECT_TRUE(sawTip);
    EXPECT_TRUE(richTextLabels(&pill).isEmpty()) << richTextLabels(&pill).join(u'|').toStdString();
}
