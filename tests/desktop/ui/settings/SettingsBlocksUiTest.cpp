// The settings page's building blocks: headings, badges and link rows.
#include "desktop/ui/settings/SettingsBlocks.h"
#include "platform/workspace/UrlOpener.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::ui;

// Builds headings and link rows on their own, without a settings page, and checks what each shows
// or opens. A link row gets a simulated mouse click, and a fake opener records the address instead
// of opening it. Both tests walk a table of cases with a new widget for each.
TEST(SettingsBlocks, SectionHeadingIsUpperCaseWithAnOptionalBadge)
{
    struct Case {
        QString title;
        std::optional<QString> badge;
        QString shownTitle;
    };
    // Upper-casing can change the length: "Straße" has 6 letters and "STRASSE" 7, because ß
    // becomes SS. Digits and the dash stay as they are.
    const Case cases[] = {
        {QStringLiteral("General"), std::nullopt, QStringLiteral("GENERAL")},
        {QStringLiteral("ABOUT"), QStringLiteral("beta"), QStringLiteral("ABOUT")},
        {QStringLiteral("42 – 7"), std::nullopt, QStringLiteral("42 – 7")},
        {QStringLiteral("Straße"), std::nullopt, QStringLiteral("STRASSE")},
    };
    for (const Case& c : cases) {
        SettingsSection section(c.title, c.badge, new QLabel(QStringLiteral("row")));
        section.show();
        EXPECT_EQ(section.titleLabel()->text(), c.shownTitle);
        EXPECT_EQ(section.titleLabel()->textFormat(), Qt::PlainText);
        if (!c.badge) {
            EXPECT_EQ(section.badgeLabel(), nullptr);
            continue;
        }
        ASSERT_NE(section.badgeLabel(), nullptr);
        EXPECT_EQ(section.badgeLabel()->text(), c.badge->toUpper());
        // QRect::right() is x + width - 1, hence the extra 1: a title at 0 that is 50 wide has
        // right() 49, and a badge at 56 gives 56 - 49 - 1 = 6.
        EXPECT_EQ(section.badgeLabel()->x() - section.titleLabel()->geometry().right() - 1, 6) << "6 after the title";
    }
}

TEST(SettingsBlocks, LinkRowOpensOnlyAbsoluteAddresses)
{
    platform::FakeUrlOpener opener;
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {{"https://quilo.example/terms/", true}, {"/terms/", false}, {"not a url at all", false}};
    for (const Case& c : cases) {
        // Emptied for each case, or the first address would still be counted in the cases that
        // must open nothing.
        opener.opened.clear();
        SettingsLinkRow row(QStringLiteral("doc.text"), ColorRole::orange, QStringLiteral("Terms"),
                            QString::fromLatin1(c.url), opener);
        row.resize(400, row.sizeHint().height());
        row.show();
        EXPECT_EQ(row.height(), row.sizeHint().height());
        // The empty middle of the row is part of the link.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() / 2, row.height() / 2));
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0) << c.url;
        if (c.opens) {
            EXPECT_EQ(opener.opened.first(), QUrl(QString::fromLatin1(c.url)));
        }
    }
}
