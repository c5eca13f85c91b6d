/*
 * Checks the UI texts against the source tree itself: the code is scanned for the keys it asks
 * for, and the English JSON tables are read for keys defined twice. Lookup and the spelling of
 * keys are checked through the text functions.
 */
#include "desktop/text/Strings.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

// Every key the code looks up has an English text.
TEST(Strings, EveryKeyUsedInCodeHasEnglishText)
{
    // Finds a literal key as the first argument of uiText or uiTextArg, bare or inside
    // QStringLiteral, also on the next line: uiText("app_name") gives app_name. A key held in a
    // variable is not matched.
    const QRegularExpression use(QStringLiteral(R"re(uiText(?:Arg)?\(\s*(?:QStringLiteral\()?\s*"([a-z0-9_]+)")re"));
    QSet<QString> missing;
    int used = 0;
    QDirIterator it(quilo::test::sourceDir() + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        for (auto m = use.globalMatch(source); m.hasNext();) {
            const QString key = m.next().captured(1);
            ++used;
            // Collected in a set and reported together with the file, so one run names all gaps
            // and not just the first.
            if (!quilo::hasUiText(key)) missing.insert(key + QStringLiteral(" (") + file.fileName() + QLatin1Char(')'));
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << QStringList(missing.values()).join(QStringLiteral("\n")).toStdString();
    // Guards the scan: with a wrong folder or pattern nothing would be found, and the check above
    // would pass for no reason.
    EXPECT_GT(used, 0);
}

TEST(Strings, LookupFallsBackToTheKey)
{
    EXPECT_EQ(quilo::uiText("app_name"), QStringLiteral("Quilo"));
    EXPECT_EQ(quilo::uiText("no_such_key_anywhere"), QStringLiteral("no_such_key_anywhere"));
    // The scan above recognises just these characters, so a key spelt with others would escape it.
    for (const QString& key : quilo::uiTextKeys())
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9_]+$")).match(key).hasMatch()) << key.toStdString();
}

// The tables are split by area; a key may live in one of them only.
TEST(Strings, NoKeyIsDefinedInTwoTables)
{
    QHash<QString, QString> seen;
    QStringList twice;
    QDirIterator it(quilo::test::sourceDir() + QStringLiteral("/src/desktop/text/en"), {QStringLiteral("*.json")},
                    QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A table that does not parse would yield an empty object and hide its keys from the
        // comparison.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << file.fileName().toStdString();
        for (const QString& key : doc.object().keys()) {
            // seen maps a key to the last file that had it, so the message can name both files.
            if (seen.contains(key))
                twice << key + QStringLiteral(" (") + seen.value(key) + QStringLiteral(", ") + file.fileName()
                        + QLatin1Char(')');
            seen.insert(key, file.fileName());
        }
    }
    EXPECT_TRUE(twice.isEmpty()) << twice.join(QLatin1Char('\n')).toStdString();
    // An empty or moved folder must fail instead of counting as free of duplicates.
    EXPECT_FALSE(seen.isEmpty());
}
