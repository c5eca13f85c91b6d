#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/settings/SettingsSwitches.h"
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
    const QSet<QString> keys = usedInSources(
        QRegularExpression(QStringLiteral(R"re(\b(?:makeTextLabel|makePlaceholder|makeButton)\(\s*"([a-z0-9_]+)")re")));
    ASSERT_FALSE(keys.isEmpty());
    QStringList missing;
    for (const QString& key : keys)
        if (!quilo::hasUiText(key)) missing << key;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}

// The symbols the code names are shipped: those asked of shippedIcon() by
// name, and those of the settings page's switch table.
TEST(UiTextKeys, NamedIconsAreShipped)
{
    QSet<QString> names =
        usedInSources(QRegularExpression(QStringLiteral(R"re(shippedIcon\(\s*QStringLiteral\("([a-z0-9.]+)"\))re")));
    ASSERT_FALSE(names.isEmpty());
    ASSERT_FALSE(quilo::ui::settingsSwitches().empty());
    for (const quilo::ui::SettingsSwitch& row : quilo::ui::settingsSwitches())
        names.insert(QString::fromLatin1(row.symbol));
    QStringList missing;
    for (const QString& name : names)
        if (!quilo::ui::hasShippedIcon(name)) missing << name;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}

// Every English text is shown somewhere: a key the program never names is a
// leftover. A key counts as named when it is quoted in the sources, or when a
// quoted prefix ending in "_" builds it (texts chosen by a vendor or a state).
TEST(UiTextKeys, EveryEnglishTextIsUsed)
{
    const QSet<QString> quoted = usedInSources(QRegularExpression(QStringLiteral(R"re("([a-z0-9_]+))re")));
    const QSet<QString> whole = usedInSources(QRegularExpression(QStringLiteral(R"re("([a-z0-9_]+)")re")));
    QStringList unused;
    for (const QString& key : quilo::uiTextKeys()) {
        if (whole.contains(key)) continue;
        const bool built = std::any_of(quoted.begin(), quoted.end(), [&](const QString& prefix) {
            return prefix.size() > 2 && prefix.endsWith(QLatin1Char('_')) && key.startsWith(prefix);
        });
        if (!built) unused << key;
    }
    unused.sort();
    EXPECT_TRUE(unused.isEmpty()) << unused.join(QLatin1Char(' ')).toStdString();
}
