#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {
// Every match of `pattern`'s first group in the program's sources.
QSet<QString> usedInSources(const QRegularExpression& pattern)
{
    QSet<QString> found;
    QDirIterator it(quilo::test::sourceDir() + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto m = pattern.globalMatch(source); m.hasNext();) found.insert(m.next().captured(1));
    }
    return found;
}
}  // namespace

// The label, placeholder and button factories take text keys: each one used has an English text.
TEST(UiTextKeys, KeysGivenToTheFactoriesHaveEnglishTexts)
{
    const QSet<QString> keys = usedInSources(QRegularExpression(
        QStringLiteral(R"re(\b(?:makeTextLabel|makePlaceholder|makeButton)\(\s*"([a-z0-9_]+)")re")));
    ASSERT_FALSE(keys.isEmpty());
    QStringList missing;
    for (const QString& key : keys)
        if (!quilo::hasUiText(key)) missing << key;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}

// Every symbol the code names is shipped.
TEST(UiTextKeys, NamedIconsAreShipped)
{
    const QSet<QString> names = usedInSources(QRegularExpression(
        QStringLiteral(R"re(shippedIcon\(\s*QStringLiteral\("([a-z0-9.]+)"\))re")));
    ASSERT_FALSE(names.isEmpty());
    QStringList missing;
    for (const QString& name : names)
        if (!quilo::ui::hasShippedIcon(name)) missing << name;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}
