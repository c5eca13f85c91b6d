// Every message the program shows goes through MessageLabel, which a screen
// reader hears as it appears: a label that says a message some other way is
// found here, in the sources, whether or not a test ever shows it.
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

struct Source {
    QString path;  // under src/
    QString text;
};

QList<Source> widgetSources()
{
    QList<Source> out;
    const QString root = quilo::test::sourceDir() + QStringLiteral("/src/");
    QDirIterator it(root + QStringLiteral("desktop/ui"), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        out.append({file.fileName().mid(root.size()), QString::fromUtf8(file.readAll())});
    }
    return out;
}

int lineOf(const QString& text, qsizetype at) { return int(text.left(at).count(QLatin1Char('\n'))) + 1; }

// What a label of the program is made with, as a plain label: the makers of
// labels that a screen reader does not hear as they change.
const QRegularExpression kPlainLabel(QStringLiteral(
    R"re(\b(?:makeLabel|makeTextLabel|makeElidedLabel|makeSelectableLabel|plainLabel|new\s+(?:QLabel|ElidedLabel|OneLineLabel))\b)re"));

// Where a label's variable is made, in `text` before `before`.
QString madeWith(const QString& text, const QString& variable, qsizetype before)
{
    const QRegularExpression made(
        QStringLiteral(R"re(\b%1\s*=\s*([^;]*);)re").arg(QRegularExpression::escape(variable)));
    QString last;
    for (auto m = made.globalMatch(text.left(before)); m.hasNext();) last = m.next().captured(1);
    return last;
}

}  // namespace

// A label drawn in a message's colour (red, orange: a failure, a warning) or
// named as a message (a failure, problem, error, warning, notice, message or
// status line) is a MessageLabel, or a part of a widget announced as an alert
// as a whole; the list below holds the few that say a lasting property
// rather than a message, each with why.
TEST(MessageLabels, EveryLabelThatSaysAMessageIsAMessageLabel)
{
    // file, then the text key, variable or object name: what it is
    const QSet<QString> notMessages{
        // A model's tag, part of its row like its size, read with it.
        QStringLiteral("ui/engines/TranscriptionSettingsSection.cpp:onboarding_model_needs_ram"),
        // A counter of the characters typed, red past the limit: said with its
        // field, and the form's Save is off; an alert on every key would drown the typing.
        QStringLiteral("ui/corrections/CorrectionEditorSheet.cpp:m_counter"),
        QStringLiteral("ui/rules/RuleEditor.cpp:m_counter"),
        // A destructive button's red text.
        QStringLiteral("ui/common/Widgets.cpp:button"),
    };
    const auto exempt = [&](const Source& source, const QString& what) {
        return notMessages.contains(source.path.mid(QStringLiteral("desktop/").size()) + u':' + what);
    };

    QStringList found;
    const QList<Source> sources = widgetSources();
    ASSERT_GT(sources.size(), 20) << quilo::test::sourceDir().toStdString();
    const QRegularExpression coloured(QStringLiteral(
        R"re(\b(makeLabel|makeTextLabel|makeElidedLabel|plainLabel)\(([^;]*?)(ColorRole::(?:red|orange)|panelstyle::(?:red|orange))[^;]*;)re"));
    const QRegularExpression recoloured(
        QStringLiteral(R"re(\bsetTextColorRole\(\s*(\w+)[^;]*ColorRole::(?:red|orange)[^;]*;)re"));
    const QRegularExpression named(QStringLiteral(R"re(\b(\w+)->setObjectName\(\s*QStringLiteral\("([^"]+)"\)\))re"));
    // A name of a message, in the part of an object name after its page's.
    const QRegularExpression messageWord(
        QStringLiteral("failure|failed|error|problem|warning|notice|message|notkept|status|reason"),
        QRegularExpression::CaseInsensitiveOption);
    const auto namesAMessage = [&](const QString& name) {
        return messageWord.match(name.contains(u'.') ? name.section(u'.', 1) : name).hasMatch();
    };
    const QRegularExpression announced(QStringLiteral(R"re(\bannounceAsAlert\(\s*(\w+)\s*\))re"));
    const QRegularExpression key(QStringLiteral(R"re("([a-z0-9_]+)")re"));
    for (const Source& source : sources) {
        if (source.path.endsWith(u"common/MessageLabel.cpp")) continue;
        for (auto m = coloured.globalMatch(source.text); m.hasNext();) {
            const auto match = m.next();
            if (exempt(source, key.match(match.captured(2)).captured(1))) continue;
            found << QStringLiteral("%1:%2: a label in a message's colour: %3")
                         .arg(source.path)
                         .arg(lineOf(source.text, match.capturedStart()))
                         .arg(match.captured(0).simplified().left(100));
        }
        for (auto m = recoloured.globalMatch(source.text); m.hasNext();) {
            const auto match = m.next();
            const QString variable = match.captured(1);
            if (exempt(source, variable)) continue;
            // A message label's own colour.
            const QString made = madeWith(source.text, variable, match.capturedStart());
            if (made.contains(u"MessageLabel") || source.text.contains(u"MessageLabel* " + variable)) continue;
            found << QStringLiteral("%1:%2: %3 is given a message's colour")
                         .arg(source.path)
                         .arg(lineOf(source.text, match.capturedStart()))
                         .arg(variable);
        }
        // The object names of the widgets announced as alerts.
        QStringList alerts;
        for (auto m = announced.globalMatch(source.text); m.hasNext();) {
            const QString variable = m.next().captured(1);
            const QRegularExpression itsName(
                variable == u"this" ? QStringLiteral(R"re(\n\s*setObjectName\(\s*QStringLiteral\("([^"]+)"\))re")
                                    : QStringLiteral(R"re(\b%1->setObjectName\(\s*QStringLiteral\("([^"]+)"\))re")
                                          .arg(QRegularExpression::escape(variable)));
            for (auto n = itsName.globalMatch(source.text); n.hasNext();) alerts << n.next().captured(1);
        }
        for (auto m = named.globalMatch(source.text); m.hasNext();) {
            const auto match = m.next();
            const QString variable = match.captured(1), name = match.captured(2);
            if (!namesAMessage(name) || exempt(source, name)) continue;
            const QString made = madeWith(source.text, variable, match.capturedStart());
            if (!kPlainLabel.match(made).hasMatch()) continue;
            // A picture beside a message says nothing of its own.
            if (source.text.contains(variable + QStringLiteral("->setPixmap("))) continue;
            // Announced itself, or a part of a widget announced as a whole.
            if (std::any_of(alerts.cbegin(), alerts.cend(),
                            [&](const QString& alert) { return name.startsWith(alert); }))
                continue;
            found << QStringLiteral("%1:%2: the label %3 is made as a plain label: %4")
                         .arg(source.path)
                         .arg(lineOf(source.text, match.capturedStart()))
                         .arg(name, made.simplified().left(80));
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
