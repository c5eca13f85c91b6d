#pragma once

#include "desktop/text/Strings.h"
#include "desktop/ui/PlainTextCheck.h"
#include "support/StoreFault.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quilo::test {

// The window over `parent` that says a write of the library failed: its title,
// what was not saved (`subject`), then why, all plain text. Closed again with
// its one button.
inline void expectStoreFailureTold(QWidget* parent, const char* objectName, const char* titleKey,
                                   const QString& subject, const StoreFault& fault)
{
    // A sheet that closed as if saved is gone by now.
    const QPointer<QWidget> over(parent);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(over) << "the window to tell it over is gone";
    ASSERT_TRUE(waitUntil([&] {
        box = over ? over->findChild<QMessageBox*>(QString::fromLatin1(objectName)) : nullptr;
        return box != nullptr || !over;
    }));
    ASSERT_TRUE(over) << "the window to tell it over is gone";
    ASSERT_NE(box, nullptr) << "no window told the user";
    EXPECT_EQ(box->text(), uiText(titleKey));
    const QString detail = box->informativeText();
    EXPECT_TRUE(detail.startsWith(subject)) << detail.toStdString();
    fault.expectWhy(detail);
    EXPECT_TRUE(richTextInBox(box).isEmpty()) << richTextInBox(box).join(u'|').toStdString();
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("alert.ok"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(parent->findChild<QMessageBox*>(QString::fromLatin1(objectName)), nullptr);
}

}  // namespace quilo::test
