#include "desktop/ai/KeychainStore.h"
#include "desktop/text/Strings.h"
#include "platform/secrets/LibsecretStore.h"
#include "support/AccessibleApplication.h"
#include "support/FileSizeLimit.h"
#include "support/LocalHttpServer.h"
#include "support/ScreenReader.h"
#include "support/ScreenReaderEvents.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

#include <atspi/atspi-constants.h>

using namespace quilo;
using namespace quilo::test;

namespace {

const QString kLaunchDone = QStringLiteral("LaunchWiring: launch steps done");
const QString kAccessible = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");

// An element a screen reader finds on screen.
struct Seen {
    AccessibleApplication::Element element;
    QString role, name;
};

// The program as a screen reader's user has it: started as a user starts it,
// driven with X keys alone and read over the session's accessibility bus.
class ScreenReaderSession : public ::testing::Test {
protected:
    using Element = AccessibleApplication::Element;

    // Starts the program on `seed`'s library, with the default model
    // installed, and waits until its window is read.
    void start(const LibrarySeed& seed)
    {
        ASSERT_TRUE(seedLibrary(home, seed));
        ASSERT_TRUE(installDefaultWhisperModel(home));
        program = std::make_unique<RunningProgram>(home, QStringList{kAccessible});
        ASSERT_TRUE(program->waitForLog(kLaunchDone)) << program->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windowOfProcess(program->pid()).has_value(); }, std::chrono::seconds(30)));
        reader = AccessibleApplication::ofProcess(program->pid(), std::chrono::seconds(20));
        ASSERT_TRUE(reader.has_value());
    }
    void TearDown() override
    {
        if (!program) return;
        program->terminate();
        EXPECT_TRUE(program->waitForExit()) << program->log().toStdString();
    }

    // What a screen reader says has the focus: "role: name".
    QString focused()
    {
        const auto element = reader->focused();
        return element ? said(*element) : QStringLiteral("nothing");
    }
    QString said(const Element& element)
    {
        return reader->roleName(element) + QStringLiteral(": ") + reader->name(element);
    }
    bool focusIs(const QString& expected)
    {
        return waitUntil([&] { return focused() == expected; }, std::chrono::seconds(10));
    }
    // Presses `key` until the focus is on `expected` (the first key of a
    // window may only bring it the keyboard); false after `presses` presses.
    // With `settle`, a key that brings a new screen is followed only once the
    // focus has stayed put that long (it may pass through the screen first).
    bool pressUntil(const char* key, const QString& expected, int presses = 12,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(0))
    {
        QString now = focused();
        for (int i = 0; i < presses && now != expected; ++i) {
            const QString before = now;
            keyboard.tap(key);
            // Until the key has moved the focus (a busy machine is given the
            // time it needs: a key pressed again meanwhile would go too far).
            waitUntil([&] { return (now = focused()) != before; }, std::chrono::seconds(5));
            QString last = now;
            QElapsedTimer still;
            still.start();
            waitUntil(
                [&] {
                    if ((now = focused()) != last) {
                        last = now;
                        still.restart();
                    }
                    return now == expected || still.elapsed() >= settle.count();
                },
                std::chrono::seconds(10));
        }
        return now == expected;
    }
    // From the page list, with its arrows, to the page with this title.
    void openPage(const char* titleKey)
    {
        static const char* const kPages[] = {"status",      "history",  "notes",    "rules",
                                             "corrections", "snippets", "settings", "how_to_use"};
        auto place = [](const QString& said) {
            for (int i = 0; i < int(std::size(kPages)); ++i)
                if (said == QStringLiteral("list item: ") + uiText(kPages[i])) return i;
            return 0;  // not on the list yet: the first key brings the keyboard there
        };
        const QString row = QStringLiteral("list item: ") + uiText(titleKey);
        const bool down = place(row) >= place(focused());
        ASSERT_TRUE(pressUntil(down ? "Down" : "Up", row)) << focused().toStdString();
    }
    // The question a delete asks, answered with Tab and Space: it opens on
    // its harmless answer.
    void confirmDelete()
    {
        ASSERT_TRUE(focusIs(QStringLiteral("push button: ") + uiText("cancel"))) << focused().toStdString();
        ASSERT_TRUE(pressUntil("Tab", QStringLiteral("push button: ") + uiText("delete"), 4))
            << focused().toStdString();
        keyboard.tap("space");
    }

    // What the active window shows a screen reader, depth first: every
    // element on screen (a long list's rows left unread).
    QList<Seen> shown()
    {
        QList<Seen> out;
        for (const Element& window : reader->children(reader->application())) {
            if (!reader->has(window, ATSPI_STATE_ACTIVE)) continue;
            QList<Element> stack{window};
            while (!stack.isEmpty() && out.size() < 2000) {
                const Element element = stack.takeLast();
                if (!reader->has(element, ATSPI_STATE_SHOWING)) continue;
                out.append({element, reader->roleName(element), reader->name(element)});
                const int count = reader->childCount(element);
                if (count > AccessibleApplication::kWalkedChildren) continue;
                for (int i = count - 1; i >= 0; --i)
                    if (auto below = reader->child(element, i)) stack.append(*below);
            }
        }
        return out;
    }
    // The program's windows as a screen reader has them, for a failure's
    // message: which one is active, which are shown, and the program's last
    // lines of log.
    QString windowsSaid()
    {
        QStringList out;
        for (const Element& window : reader->children(reader->application()))
            out << said(window) + (reader->has(window, ATSPI_STATE_ACTIVE) ? QStringLiteral(" [active]") : QString())
                    + (reader->has(window, ATSPI_STATE_SHOWING) ? QStringLiteral(" [showing]") : QString());
        const QStringList log = program->log().split(u'\n');
        return out.join(QStringLiteral(" | ")) + QStringLiteral("\nlast of the program's log:\n")
            + log.mid(std::max<qsizetype>(0, log.size() - 30)).join(u'\n');
    }
    // The names of the items of the list named `name` in the active window.
    QStringList itemsOf(const QString& name)
    {
        QStringList items;
        for (const Seen& list : shown())
            if (list.role == QStringLiteral("list") && list.name == name)
                for (const Element& item : reader->children(list.element)) items << said(item);
        return items;
    }

    ProgramHome home{ProgramHome::Runtime::ownFolder};
    std::unique_ptr<RunningProgram> program;
    std::optional<AccessibleApplication> reader;
    X11TestKeyboard keyboard;
};

// A library with one row on every page that has a list.
LibrarySeed oneOfEach()
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.recordings = {QStringLiteral("A dictation")};
    seed.notes = {QStringLiteral("A note")};
    seed.corrections = {{QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")}};
    seed.snippets = {{QStringLiteral("brb"), QStringLiteral("be right back")}};
    seed.rules = {{QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Be polite.")}};
    return seed;
}

QString row(const QString& name) { return QStringLiteral("list item: ") + name; }
QString onRow(const QString& name) { return row(uiTextArg("list_row_name", {name, uiText("list_row_on")})); }
QString button(const char* key) { return QStringLiteral("push button: ") + uiText(key); }

// A screen reader that asks every question the program's elements declare,
// with the arguments at their edges, as a fuzzing client of the
// accessibility bus does: each element's interfaces and methods as its
// introspection gives them, each argument in turn at -1, at each count the
// element publishes and one past it, at the ends of the integers, at 2^30,
// and an empty and a megabyte string, the others left at zero; and a Set of
// every property it declares with a value of each kind. Each field is given
// text first (words, punctuation, a tab, a line break, an emoji, other
// scripts), and asked every question about the pieces of its text at every
// place, one past the end too, by every boundary type and granularity (see
// askAboutText). The calls go out
// without waiting one by one, and each must come back, as an answer or as
// the bus's error, within kAnswerBound: one left unanswered past it is a hang,
// or the program went. Elements alike (role, interfaces and counts) are
// asked once: the bridge answers them by the same road.
class BusSweep {
public:
    using Element = AccessibleApplication::Element;
    static constexpr int kAnswerBound = 60'000;  // ms: a hang, not a busy machine

    struct Asked {
        Element element;
        QStringList interfaces;
        QHash<QString, qint64> counts;  // ChildCount, CharacterCount, NRows, NColumns, NActions
    };

    BusSweep(AccessibleApplication& reader, qint64 pid) : m_reader(reader), m_pid(pid)
    {
        if (auto bus = accessibilityBus(std::chrono::seconds(10), QStringLiteral("quilo-test-bus-sweep"))) m_bus = *bus;
    }

    // Asks every element of the program's windows not asked before; the
    // elements asked, for asking them again once they are gone.
    QList<Asked> sweep(const QString& where)
    {
        QList<Asked> asked;
        QList<Element> stack{m_reader.application()};
        QSet<QString> visited;
        while (!stack.isEmpty() && m_faults.isEmpty()) {
            const Element element = stack.takeLast();
            if (visited.contains(element.path)) continue;
            visited.insert(element.path);
            const QList<Element> children = m_reader.children(element);
            if (children.size() <= AccessibleApplication::kWalkedChildren) {
                for (auto child = children.crbegin(); child != children.crend(); ++child) stack.append(*child);
            } else {
                stack.append(children.constLast());
                stack.append(children.constFirst());
            }
            if (auto one = askAll(element, where)) asked.append(*one);
        }
        collect();
        return asked;
    }

    // Asks `asked` again as a screen reader holding their old counts does,
    // at the last child, row, column and character it knew.
    void askAgain(const QList<Asked>& asked, const QString& where)
    {
        for (const Asked& one : asked) {
            const auto last = [&](const char* count) { return int(std::max<qint64>(0, one.counts.value(count) - 1)); };
            const QString what = where + QStringLiteral(" (again) ") + one.element.path;
            send(one.element, kAccessibleInterface, QStringLiteral("GetChildAtIndex"), {last("ChildCount")}, what);
            if (one.interfaces.contains(kTableInterface))
                for (const char* method : {"GetAccessibleAt", "GetRowExtentAt", "GetColumnExtentAt", "IsSelected"})
                    send(one.element, kTableInterface, QLatin1String(method), {last("NRows"), last("NColumns")}, what);
            if (one.interfaces.contains(kTextInterface)) {
                const int chars = int(one.counts.value("CharacterCount"));
                send(one.element, kTextInterface, QStringLiteral("GetText"), {0, chars}, what);
                send(one.element, kTextInterface, QStringLiteral("GetRangeExtents"), {0, chars, 0u}, what);
                send(one.element, kTextInterface, QStringLiteral("GetCharacterExtents"), {last("CharacterCount"), 0u},
                     what);
            }
        }
        collect();
    }

    // Asks every question about the pieces of `element`'s text, as it holds
    // it now, at every place of it from the start to one past the end, the
    // caret put there first: the text before, at and after the place by each
    // of AT-SPI's boundary types (a character, the start and end of a word,
    // of a sentence, of a line) and its string by each granularity (to a
    // paragraph), one past the last of each too; the character there, its
    // attributes and its place on the screen; the text and a selection from
    // and up to there. Of a long text (a page of the guide), the places of
    // its first and last lines alone.
    void askAboutText(const Element& element, const QString& where)
    {
        const int count = characterCount(element);
        constexpr int kEnds = 64;
        for (int offset = 0; offset <= count + 1; ++offset) {
            if (offset == kEnds && count + 1 - kEnds > offset) offset = count + 1 - kEnds;
            const QString at = where + QStringLiteral(" at %1 of %2: ").arg(offset).arg(count);
            const auto ask = [&](const char* method, const QList<QVariant>& args) {
                QStringList shown;
                for (const QVariant& arg : args) shown << describe(arg);
                send(element, kTextInterface, QLatin1String(method), args,
                     at + QLatin1String(method) + u'(' + shown.join(QStringLiteral(", ")) + u')');
            };
            ask("SetCaretOffset", {offset});
            for (uint type = 0; type <= kLastBoundary + 1; ++type)
                for (const char* method : {"GetTextBeforeOffset", "GetTextAtOffset", "GetTextAfterOffset"})
                    ask(method, {offset, type});
            for (uint granularity = 0; granularity <= kLastGranularity + 1; ++granularity)
                ask("GetStringAtOffset", {offset, granularity});
            ask("GetCharacterAtOffset", {offset});
            ask("GetAttributes", {offset});
            ask("GetAttributeValue", {offset, QStringLiteral("font-family")});
            ask("GetAttributeRun", {offset, false});
            ask("GetAttributeRun", {offset, true});
            ask("GetCharacterExtents", {offset, 0u});
            ask("GetText", {offset, -1});
            ask("GetText", {0, offset});
            ask("GetRangeExtents", {offset, -1, 0u});
            ask("SetSelection", {0, 0, offset});
            ask("AddSelection", {offset, count});
            ask("RemoveSelection", {0});
        }
        collect();
    }

    // The questions left unanswered, each with where it was asked.
    const QStringList& faults() const { return m_faults; }
    int calls() const { return m_calls; }

private:
    inline static const QString kAccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
    inline static const QString kTableInterface = QStringLiteral("org.a11y.atspi.Table");
    inline static const QString kTextInterface = QStringLiteral("org.a11y.atspi.Text");
    inline static const QString kEditableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
    // AT-SPI's last text boundary type (the end of a line) and granularity (a paragraph).
    static constexpr uint kLastBoundary = 6;
    static constexpr uint kLastGranularity = 4;
    // What a user types into a field, as every field is given it before its
    // text is asked about: words, spaces, a tab, punctuation, a line break,
    // an emoji and other scripts, ending in a word.
    inline static const QString kTypedText = QStringLiteral(u"Wörd, two.\tNaïve 😀 漢字 — Привет!\nNext line? Last");

    int characterCount(const Element& element)
    {
        const QDBusMessage answer = callNow(element, QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"), {kTextInterface, QStringLiteral("CharacterCount")});
        return answer.arguments().value(0).value<QDBusVariant>().variant().toInt();
    }

    // Gives the field `kTypedText` (or as much of it as it takes), asks
    // about its text, and puts back what it held.
    void askAboutTypedText(const Element& element, const QString& where)
    {
        const QString held =
            callNow(element, kTextInterface, QStringLiteral("GetText"), {0, -1}).arguments().value(0).toString();
        for (const QString& text : {kTypedText, kTypedText.left(8), kTypedText.left(2)}) {
            const QDBusMessage set =
                callNow(element, kEditableTextInterface, QStringLiteral("SetTextContents"), {text});
            if (set.type() == QDBusMessage::ReplyMessage && set.arguments().value(0).toBool()) break;
        }
        askAboutText(element, where);
        if (m_faults.isEmpty()) callNow(element, kEditableTextInterface, QStringLiteral("SetTextContents"), {held});
    }

    struct Method {
        QString interface, name, signature;
    };
    struct Property {
        QString interface, name;
        bool writable = false;
    };

    QDBusMessage callNow(const Element& element, const QString& interface, const QString& method,
                         const QList<QVariant>& args = {})
    {
        auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
        request.setArguments(args);
        return m_bus.call(request, QDBus::Block, kAnswerBound);
    }

    std::optional<Asked> askAll(const Element& element, const QString& where)
    {
        const QDBusMessage xml =
            callNow(element, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        const QDBusMessage all =
            callNow(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {QString()});
        for (const QDBusMessage& answer : {xml, all})
            if (answer.type() != QDBusMessage::ReplyMessage) {
                // An element gone since its parent listed it (a step or a
                // row made anew) answers with the bus's error: an answer.
                if (answer.errorName() != QDBusError::errorString(QDBusError::UnknownObject))
                    noteFault(where + u' ' + element.path + u": " + answer.errorName() + u' ' + answer.errorMessage());
                return std::nullopt;
            }
        QList<Method> methods;
        QList<Property> properties;
        QStringList interfaces;
        read(xml.arguments().value(0).toString(), methods, properties, interfaces);
        Asked asked{element, interfaces, {}};
        const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
        for (const char* count : {"ChildCount", "CharacterCount", "NRows", "NColumns", "NActions"})
            if (values.contains(QLatin1String(count)))
                asked.counts.insert(count, values.value(QLatin1String(count)).toLongLong());
        const QString role =
            callNow(element, kAccessibleInterface, QStringLiteral("GetRoleName")).arguments().value(0).toString();
        QStringList sortedCounts;
        for (auto count = asked.counts.cbegin(); count != asked.counts.cend(); ++count)
            sortedCounts << QStringLiteral("%1=%2").arg(count.key()).arg(count.value());
        sortedCounts.sort();
        QStringList sortedInterfaces = interfaces;
        sortedInterfaces.sort();
        const QString kind = role + u'|' + sortedInterfaces.join(u',') + u'|' + sortedCounts.join(u',');
        if (m_kinds.contains(kind)) return asked;
        m_kinds.insert(kind);

        const QString at = where + u' ' + role + u" at " + element.path;
        QList<qint64> edges{-1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), qint64(1) << 30};
        for (const qint64 count : asked.counts) edges << count << count + 1;
        // Every field holds text before it is asked about it (and what it
        // held again after).
        if (interfaces.contains(kEditableTextInterface) && interfaces.contains(kTextInterface))
            askAboutTypedText(element, at);
        else if (interfaces.contains(kTextInterface))
            askAboutText(element, at);
        for (const Method& method : methods) {
            for (int i = 0; i < method.signature.size(); ++i)
                for (const QVariant& value : valuesOf(method.signature.at(i), edges))
                    ask(element, method, asked.counts, i, value, at);
            // Every number at once at each edge.
            for (const qint64 edge : edges) ask(element, method, asked.counts, -1, edge, at);
        }
        const QString big(1 << 20, QLatin1Char('x'));
        for (const Property& property : properties) {
            QList<QVariant> setTo{QVariant(0)};
            if (property.writable)
                setTo = {QVariant(-1),
                         QVariant(std::numeric_limits<int>::max()),
                         QVariant(std::numeric_limits<double>::quiet_NaN()),
                         QVariant(1e300),
                         QVariant(QString()),
                         QVariant(big)};
            for (const QVariant& value : setTo)
                send(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                     {property.interface, property.name, QVariant::fromValue(QDBusVariant(value))},
                     at + QStringLiteral(": Set %1.%2 to %3").arg(property.interface, property.name, describe(value)));
        }
        return asked;
    }

    static QList<QVariant> valuesOf(QChar type, const QList<qint64>& edges)
    {
        QList<QVariant> values;
        switch (type.unicode()) {
        case 'i':
            for (const qint64 edge : edges) values << QVariant(int(std::clamp<qint64>(edge, INT_MIN, INT_MAX)));
            break;
        case 'u':
            for (const qint64 edge : edges) values << QVariant(uint(edge));
            break;
        case 'd':
            for (const qint64 edge : edges) values << QVariant(double(edge));
            values << QVariant(std::numeric_limits<double>::quiet_NaN()) << QVariant(1e300);
            break;
        case 's': values << QVariant(QString(1 << 20, QLatin1Char('x'))); break;
        case 'b': values << QVariant(true); break;
        default: break;
        }
        return values;
    }
    static QVariant zeroOf(QChar type)
    {
        switch (type.unicode()) {
        case 'i': return QVariant(0);
        case 'u': return QVariant(0u);
        case 'd': return QVariant(0.0);
        case 's': return QVariant(QString());
        case 'b': return QVariant(false);
        default: return {};
        }
    }

    // Asks `method` with argument `index` at `value` and the others at zero
    // (every number at `value` when `index` is -1).
    void ask(const Element& element, const Method& method, const QHash<QString, qint64>& counts, int index,
             const QVariant& value, const QString& at)
    {
        QList<QVariant> args;
        for (int i = 0; i < method.signature.size(); ++i) {
            const QChar type = method.signature.at(i);
            if (index == i) {
                args << value;
            } else if (index < 0 && (type == u'i' || type == u'u')) {
                const qint64 edge = value.toLongLong();
                args << (type == u'i' ? QVariant(int(std::clamp<qint64>(edge, INT_MIN, INT_MAX)))
                                      : QVariant(uint(edge)));
            } else {
                args << zeroOf(type);
            }
        }
        if (index < 0 && args == QList<QVariant>{}) return;
        // What would act on the program for real (press a button, choose a
        // row of the page list) is asked only past its ends.
        const auto outside = [&](const char* count) {
            for (const QVariant& arg : args)
                if (arg.metaType() == QMetaType::fromType<int>() && arg.toInt() >= 0
                    && arg.toInt() < counts.value(count))
                    return false;
            return true;
        };
        if (method.name == u"DoAction" && !outside("NActions")) return;
        if (method.name.contains(QLatin1String("RowSelection")) && !outside("NRows")) return;
        if (method.name.contains(QLatin1String("ColumnSelection")) && !outside("NColumns")) return;
        QStringList shown;
        for (const QVariant& arg : args) shown << describe(arg);
        send(element, method.interface, method.name, args,
             at + QStringLiteral(": %1.%2(%3)").arg(method.interface, method.name, shown.join(QStringLiteral(", "))));
    }

    static QString describe(const QVariant& value)
    {
        if (value.metaType() == QMetaType::fromType<QString>())
            return value.toString().size() > 16 ? QStringLiteral("<%1 characters>").arg(value.toString().size())
                                                : u'"' + value.toString() + u'"';
        return value.toString();
    }

    void send(const Element& element, const QString& interface, const QString& method, const QList<QVariant>& args,
              const QString& what)
    {
        // After a question left unanswered, the program is gone or deaf:
        // each further one would only wait out its bound.
        if (!m_faults.isEmpty()) return;
        auto request = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
        request.setArguments(args);
        qsizetype bytes = 0;
        for (const QVariant& arg : args) bytes += arg.toString().size() * 2;
        m_inFlight.append({what, m_bus.asyncCall(request, kAnswerBound)});
        ++m_calls;
        m_bytesInFlight += bytes;
        // Megabytes are sent a few at a time: the bus holds only so much for a program.
        if (m_inFlight.size() >= 256 || m_bytesInFlight > 8 * (1 << 20)) collect();
    }

    // Waits for every answer still to come.
    void collect()
    {
        for (auto& [what, call] : m_inFlight) {
            call.waitForFinished();
            const QDBusError::ErrorType error = call.error().type();
            if (call.isError()
                && (error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut
                    || error == QDBusError::Disconnected || error == QDBusError::ServiceUnknown))
                noteFault(what + u": " + call.error().name() + u' ' + call.error().message());
        }
        m_inFlight.clear();
        m_bytesInFlight = 0;
    }

    void noteFault(const QString& fault)
    {
        // The first is the one that counts: after it the program is gone, or deaf.
        if (m_faults.size() < 5) m_faults << fault;
    }

    static void read(const QString& xml, QList<Method>& methods, QList<Property>& properties, QStringList& interfaces)
    {
        QXmlStreamReader reader(xml);
        QString interface;
        Method* method = nullptr;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.name() == u"method") method = nullptr;
            if (!reader.isStartElement()) continue;
            const QString name = reader.attributes().value(QLatin1String("name")).toString();
            if (reader.name() == u"interface") {
                interface = name;
                if (!name.startsWith(QLatin1String("org.freedesktop.DBus"))) interfaces << name;
            } else if (interface.startsWith(QLatin1String("org.freedesktop.DBus"))) {
                continue;
            } else if (reader.name() == u"method") {
                methods.append({interface, name, {}});
                method = &methods.last();
            } else if (reader.name() == u"arg" && method
                       && reader.attributes().value(QLatin1String("direction")) != u"out") {
                method->signature += reader.attributes().value(QLatin1String("type"));
            } else if (reader.name() == u"property") {
                properties.append(
                    {interface, name, reader.attributes().value(QLatin1String("access")).contains(u"write")});
            }
        }
        // Those that take nothing have no edges to try.
        methods.removeIf([](const Method& m) { return m.signature.isEmpty(); });
    }

    AccessibleApplication& m_reader;
    qint64 m_pid;
    QDBusConnection m_bus{QStringLiteral("quilo-test-bus-sweep")};
    QList<std::pair<QString, QDBusPendingCall>> m_inFlight;
    qsizetype m_bytesInFlight = 0;
    QSet<QString> m_kinds;
    QStringList m_faults;
    int m_calls = 0;
};

}  // namespace

// A correction, snippet or rule deleted from its detail with the keyboard
// leaves the keyboard in the list, on the row that took its place, where the
// next key acts; the last one's delete leaves it on the row before, and the
// only one's on the button that creates another.
TEST_F(ScreenReaderSession, AfterADeleteInAnEditingListTheKeyboardGoesOnInTheList)
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.corrections = {{QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")},
                        {QStringLiteral("Beta"), QStringLiteral("Beta prompt")},
                        {QStringLiteral("Gamma"), QStringLiteral("Gamma prompt")}};
    seed.snippets = {{QStringLiteral("alpha"), QStringLiteral("Alpha text")},
                     {QStringLiteral("beta"), QStringLiteral("Beta text")}};
    seed.rules = {{QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Be polite.")}};
    ASSERT_NO_FATAL_FAILURE(start(seed));

    struct Case {
        const char* page;
        QString first;      // the row Tab enters the list on
        QString listed;     // the row chosen with the arrows, then deleted
        QString after;      // where the keyboard is then
        const char* next;   // a key, and where the focus is after it
        QString nextFocus;  // (none: no key)
    };
    const Case cases[] = {
        {"corrections", onRow(QStringLiteral("Alpha")), onRow(QStringLiteral("Beta")), onRow(QStringLiteral("Gamma")),
         "Up", onRow(QStringLiteral("Alpha"))},
        // Space turns the switch of the row the keyboard is on.
        {"snippets", onRow(QStringLiteral("alpha")), onRow(QStringLiteral("beta")), onRow(QStringLiteral("alpha")),
         "space", row(uiTextArg("list_row_name", {QStringLiteral("alpha"), uiText("list_row_off")}))},
        {"rules", onRow(QStringLiteral("Mail")), onRow(QStringLiteral("Mail")), button("create_rule"), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_NO_FATAL_FAILURE(openPage(c.page));
        ASSERT_TRUE(pressUntil("Tab", c.first)) << focused().toStdString();
        ASSERT_TRUE(focused() == c.listed || pressUntil("Down", c.listed, 4)) << focused().toStdString();
        ASSERT_TRUE(pressUntil("Tab", button("delete"))) << focused().toStdString();
        keyboard.tap("space");
        ASSERT_NO_FATAL_FAILURE(confirmDelete());
        EXPECT_TRUE(focusIs(c.after)) << focused().toStdString();
        if (c.next) {
            keyboard.tap(c.next);
            EXPECT_TRUE(focusIs(c.nextFocus)) << focused().toStdString();
        }
        // Round to the page list, for the next page.
        ASSERT_TRUE(pressUntil("Tab", row(uiText(c.page)), 24)) << focused().toStdString();
    }
}

// A dictation or note deleted from its row's menu (the menu key) or from the
// note's detail leaves the keyboard on the row after it (before it, after the
// last), and the arrows go on from there, over rows only; the last one's
// delete leaves the keyboard on the list.
TEST_F(ScreenReaderSession, AfterADeleteInTheLibraryTheKeyboardGoesOnToTheNextRow)
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.recordings = {QStringLiteral("First dictation"), QStringLiteral("Second dictation"),
                       QStringLiteral("Third dictation")};
    seed.notes = {QStringLiteral("First note"), QStringLiteral("Second note"), QStringLiteral("Third note")};
    ASSERT_NO_FATAL_FAILURE(start(seed));
    const QString menuDelete = QStringLiteral("menu item: ") + uiText("delete");
    auto deleteFromMenu = [&] {
        keyboard.tap("Menu");
        ASSERT_TRUE(pressUntil("Down", menuDelete, 3)) << focused().toStdString();
        keyboard.tap("Return");
    };

    ASSERT_NO_FATAL_FAILURE(openPage("history"));
    ASSERT_TRUE(pressUntil("Tab", row(QStringLiteral("Third dictation")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Down", row(QStringLiteral("Second dictation")), 2)) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(row(QStringLiteral("First dictation")))) << focused().toStdString();
    keyboard.tap("Up");
    EXPECT_TRUE(focusIs(row(QStringLiteral("Third dictation")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Tab", row(uiText("history")), 24)) << focused().toStdString();

    ASSERT_NO_FATAL_FAILURE(openPage("notes"));
    ASSERT_TRUE(pressUntil("Tab", row(QStringLiteral("Third note")))) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Down", row(QStringLiteral("Second note")), 2)) << focused().toStdString();
    ASSERT_TRUE(pressUntil("Tab", button("delete"))) << focused().toStdString();
    keyboard.tap("space");
    ASSERT_NO_FATAL_FAILURE(confirmDelete());
    EXPECT_TRUE(focusIs(row(QStringLiteral("First note")))) << focused().toStdString();
    // The last row's delete: the keyboard goes back a row.
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(row(QStringLiteral("Third note")))) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(deleteFromMenu());
    EXPECT_TRUE(focusIs(QStringLiteral("list: ") + uiText("notes"))) << focused().toStdString();
}

namespace {

// What a screen reader would stumble on in `seen`: an image without a name, a
// name with a drawn mark in it (a symbol character), an item of a list
// without a name, two buttons of one name.
QStringList stumbles(const QList<Seen>& seen)
{
    QStringList out;
    QMultiHash<QString, QString> buttons;
    for (const auto& e : seen) {
        const bool image = e.role == QStringLiteral("image") || e.role == QStringLiteral("graphic")
            || e.role == QStringLiteral("icon");
        if (image && e.name.trimmed().isEmpty()) out << QStringLiteral("an image without a name");
        if (std::any_of(e.name.cbegin(), e.name.cend(), [](QChar c) { return c.category() == QChar::Symbol_Other; }))
            out << QStringLiteral("a mark in a name: ") + e.role + QStringLiteral(": ") + e.name;
        if (e.role == QStringLiteral("list item") && e.name.trimmed().isEmpty())
            out << QStringLiteral("a list item without a name");
        if (e.role == QStringLiteral("push button") || e.role == QStringLiteral("radio button")
            || e.role == QStringLiteral("check box") || e.role == QStringLiteral("toggle button"))
            buttons.insert(e.name, e.role);
    }
    for (const QString& name : buttons.uniqueKeys())
        if (buttons.count(name) > 1) out << QStringLiteral("%1 buttons named %2").arg(buttons.count(name)).arg(name);
    return out;
}

// A key stored in the session's keyring as the program stores one.
bool storeSecret(const QString& account, const QByteArray& secret)
{
    const QString schema = QString::fromLatin1(platform::LibsecretStore::kSchemaName);
    QProcess p;
    p.start(
        QStringLiteral("secret-tool"),
        {QStringLiteral("store"), QStringLiteral("--label=Quilo test key"), QStringLiteral("xdg:schema"), schema,
         QStringLiteral("service"), QString::fromLatin1(KeychainStore::kService), QStringLiteral("account"), account});
    p.waitForStarted();
    p.write(secret);
    p.closeWriteChannel();
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

}  // namespace

// Every page of the main window, as a screen reader reads it, has no image
// without a name, no mark drawn into a name, no two buttons of one name; its
// lists hold their items, not the titles of their sections (the page list its
// pages, History its dictations); a choice box is tied to its label and named
// by its choice without the mark drawn in it; the engine sheet's tabs and the
// language popup are what the wizard's groups and lists are.
TEST_F(ScreenReaderSession, EveryPageIsNamedWithoutMarksAndItsListsHoldItemsOnly)
{
    ASSERT_TRUE(storeSecret(QStringLiteral("ai.anthropic.apiKey"), "sk-ant-test"));
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.recordings = {QStringLiteral("First dictation"), QStringLiteral("Second dictation")};
    seed.notes = {QStringLiteral("A note")};
    seed.corrections = {{QStringLiteral("Alpha"), QStringLiteral("Alpha prompt")}};
    seed.snippets = {{QStringLiteral("brb"), QStringLiteral("be right back")}};
    seed.rules = {{QStringLiteral("Mail"), QStringLiteral("org.example.Mail"), QStringLiteral("Be polite.")}};
    ASSERT_NO_FATAL_FAILURE(start(seed));

    const char* const pages[] = {"status",      "history",  "notes",    "rules",
                                 "corrections", "snippets", "settings", "how_to_use"};
    QStringList pageItems;
    for (const char* page : pages) pageItems << row(uiText(page));
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        ASSERT_NO_FATAL_FAILURE(openPage(page));
        QStringList problems;
        waitUntil([&] { return (problems = stumbles(shown())).isEmpty(); });
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        EXPECT_EQ(itemsOf(uiText("pages")), pageItems);
    }
    // The dictations alone, under no title of their day.
    ASSERT_NO_FATAL_FAILURE(openPage("history"));
    EXPECT_EQ(itemsOf(uiText("history")),
              QStringList({row(QStringLiteral("Second dictation")), row(QStringLiteral("First dictation"))}));

    // The language popup: named, and each language named once.
    ASSERT_NO_FATAL_FAILURE(openPage("status"));
    const QString languageButton =
        QStringLiteral("push button: ") + uiTextArg("status_language_button", {QStringLiteral("English")});
    ASSERT_TRUE(pressUntil("Tab", languageButton)) << focused().toStdString();
    keyboard.tap("space");
    QStringList languages;
    ASSERT_TRUE(waitUntil([&] { return !(languages = itemsOf(uiText("language"))).isEmpty(); }))
        << focused().toStdString() << "\nwindows: " << windowsSaid().toStdString();
    EXPECT_TRUE(languages.contains(row(QStringLiteral("English")))) << languages.join(u'|').toStdString();
    EXPECT_TRUE(languages.contains(row(QStringLiteral("Deutsch, German")))) << languages.join(u'|').toStdString();
    EXPECT_FALSE(languages.contains(row(uiText("all_languages")))) << languages.join(u'|').toStdString();
    QStringList windows;
    for (const Element& window : reader->children(reader->application()))
        if (reader->has(window, ATSPI_STATE_SHOWING)) windows << reader->name(window);
    EXPECT_TRUE(windows.contains(uiText("language"))) << windows.join(u'|').toStdString();
    keyboard.tap("Escape");
    ASSERT_TRUE(focusIs(languageButton)) << focused().toStdString();

    // The engine sheet: its tabs one stop whose arrows choose; the provider
    // box tied to its label and named by its choice, without the mark.
    ASSERT_TRUE(pressUntil("Tab", row(uiText("status")), 24)) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(openPage("settings"));
    ASSERT_TRUE(pressUntil("Tab", button("settings_ai_change"), 30)) << focused().toStdString();
    keyboard.tap("space");
    const QString cloudTab = QStringLiteral("radio button: ") + uiText("onboarding_ai_pane_cloud");
    const QString ollamaTab = QStringLiteral("radio button: ") + uiText("onboarding_ai_pane_ollama");
    ASSERT_TRUE(pressUntil("Tab", cloudTab)) << focused().toStdString();
    // Anthropic's key is stored: the box shows it with its mark once the keyring has answered.
    std::optional<Element> box;
    EXPECT_TRUE(waitUntil([&] {
        for (const Seen& e : shown())
            if (e.role == QStringLiteral("combo box") && e.name.startsWith(QStringLiteral("Anthropic")))
                box = e.element;
        return box && reader->name(*box).endsWith(uiTextArg("ai_vendor_set_up_name", {QString()}));
    })) << (box ? reader->name(*box).toStdString() : std::string("no provider box"));
    QStringList labels;
    if (box)
        for (const Element& label : reader->related(*box, ATSPI_RELATION_LABELLED_BY)) labels << reader->name(label);
    EXPECT_EQ(labels, QStringList{uiText("ai_cloud_provider_label").toUpper()});
    const QStringList problems = stumbles(shown());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();

    // One stop: Tab goes on into the pane, past the other tab, and back
    // comes to the chosen one; the arrows choose.
    keyboard.tap("Tab");
    EXPECT_TRUE(waitUntil([&] { return focused() != cloudTab; })) << focused().toStdString();
    EXPECT_FALSE(focused().startsWith(QStringLiteral("radio button"))) << focused().toStdString();
    keyboard.chord({"Shift_L"}, "Tab");
    EXPECT_TRUE(focusIs(cloudTab)) << focused().toStdString();
    auto chosenTab = [&] {
        QStringList chosen;
        for (const Seen& e : shown())
            if (e.role == QStringLiteral("radio button") && reader->has(e.element, ATSPI_STATE_CHECKED))
                chosen << e.name;
        return chosen;
    };
    keyboard.tap("Right");
    EXPECT_TRUE(focusIs(ollamaTab)) << focused().toStdString();
    EXPECT_TRUE(waitUntil([&] { return chosenTab() == QStringList{uiText("onboarding_ai_pane_ollama")}; }))
        << chosenTab().join(u'|').toStdString();
    keyboard.tap("Escape");
}

// The wizard's choices, each a group a screen reader hears as radio buttons:
// one stop of the keyboard (Tab goes on past the others), on the chosen one,
// whose arrows choose; the models of one name are told apart by their names.
TEST_F(ScreenReaderSession, TheWizardsChoicesAreOneStopWhoseArrowsChoose)
{
    ASSERT_NO_FATAL_FAILURE(start(LibrarySeed{}));
    auto radio = [](const QString& name) -> QString { return QStringLiteral("radio button: ") + name; };
    auto chosen = [&] {
        QStringList out;
        for (const Seen& e : shown())
            if (e.role == QStringLiteral("radio button") && reader->has(e.element, ATSPI_STATE_CHECKED)) out << e.name;
        return out;
    };
    // From the chosen one, the arrow `key` chooses the next, and Tab goes on
    // past the rest of the group; back, the keyboard is on the chosen one.
    auto arrowChooses = [&](const char* key, const QString& from, const QString& to) {
        ASSERT_TRUE(focusIs(radio(from))) << focused().toStdString();
        EXPECT_EQ(chosen(), QStringList{from});
        keyboard.tap(key);
        EXPECT_TRUE(focusIs(radio(to))) << focused().toStdString();
        EXPECT_TRUE(waitUntil([&] { return chosen() == QStringList{to}; })) << chosen().join(u'|').toStdString();
        keyboard.tap("Tab");
        EXPECT_TRUE(waitUntil([&] { return focused() != radio(to); })) << focused().toStdString();
        EXPECT_FALSE(focused().startsWith(QStringLiteral("radio button"))) << focused().toStdString();
        keyboard.chord({"Shift_L"}, "Tab");
        EXPECT_TRUE(focusIs(radio(to))) << focused().toStdString();
    };

    // How it works: its tabs.
    const auto screen = std::chrono::seconds(1);
    ASSERT_TRUE(pressUntil("Return", radio(uiText("onboarding_tool_dictation")), 3, screen)) << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        arrowChooses("Right", uiText("onboarding_tool_dictation"), uiText("onboarding_tool_notes")));

    // The transcription engines, then the models, each named apart.
    ASSERT_TRUE(pressUntil("Return", radio(uiText("onboarding_engine_whisper_name")), 6, screen))
        << focused().toStdString();
    EXPECT_EQ(chosen(), QStringList{uiText("onboarding_engine_whisper_name")});
    auto model = [](const char* name, const char* languages) {
        return uiTextArg("settings_model_row_name", {QString::fromLatin1(name), uiText(languages)});
    };
    const QString installed = model("Whisper Small", "onboarding_model_multilingual");
    ASSERT_TRUE(pressUntil("Return", radio(installed), 2, screen)) << focused().toStdString();
    QStringList models;
    for (const Seen& e : shown())
        if (e.role == QStringLiteral("radio button")) models << e.name;
    EXPECT_TRUE(models.contains(model("Whisper Small", "onboarding_model_english_only")))
        << models.join(u'|').toStdString();
    EXPECT_EQ(QSet<QString>(models.cbegin(), models.cend()).size(), models.size()) << models.join(u'|').toStdString();
    // Down chooses the next model that can be had (the machine may lack the
    // memory for one), and Up comes back to the installed one.
    keyboard.tap("Down");
    EXPECT_TRUE(waitUntil([&] { return focused() != radio(installed); })) << focused().toStdString();
    const QString next = focused();
    EXPECT_TRUE(waitUntil([&] { return radio(chosen().value(0)) == next; })) << chosen().join(u'|').toStdString();
    keyboard.tap("Up");
    EXPECT_TRUE(focusIs(radio(installed))) << focused().toStdString();
    EXPECT_TRUE(waitUntil([&] { return chosen() == QStringList{installed}; })) << chosen().join(u'|').toStdString();

    // The language models: the cloud's card is the chosen one here (no model on this computer).
    ASSERT_TRUE(pressUntil("Return", radio(uiText("onboarding_ai_card_cloud_name")), 8, screen))
        << focused().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        arrowChooses("Right", uiText("onboarding_ai_card_cloud_name"), uiText("onboarding_ai_card_ollama_name")));
}

// A screen reader holding a stale count of an element's children asks for
// one past the last (or for -1), a client asks where an element stands by a
// coordinate type AT-SPI does not have (beyond the screen, the window and the
// parent), and one asks for the application's setters as methods without the
// value they set: on every element of every page, with a row chosen so that
// its details show, each question gets the bus's error, the last child is
// still given, where an element stands by each of AT-SPI's coordinate types
// too, and the program stays up.
TEST_F(ScreenReaderSession, AQuestionPastAnElementsChildrenByAnUnknownCoordinateTypeOrWithoutASettersValueGetsAnError)
{
    ASSERT_NO_FATAL_FAILURE(start(oneOfEach()));
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const Element root = reader->application();
    const auto stillUp = [&] { return !reader->name(root).isEmpty(); };
    ASSERT_TRUE(stillUp());
    // Where an element stands, by each coordinate type (AT-SPI's are 0 to 2),
    // and a move asked by the unknown ones: once for each role.
    const QString component = QStringLiteral("org.a11y.atspi.Component");
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QSet<QString> placedRoles;
    const auto askWhereItStands = [&](const Element& element, const QString& what) {
        const QDBusMessage placed = reader->ask(element, component, QStringLiteral("GetExtents"), {0u});
        if (placed.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")) return;
        QStringList wrong;  // the calls answered otherwise than they should be
        for (const uint type : {0u, 1u, 2u, 3u, 7u, 1u << 31, 0xffffffffu}) {
            const bool known = type <= 2;
            QList<std::pair<const char*, QList<QVariant>>> calls = {{"Contains", {0, 0, type}},
                                                                    {"GetAccessibleAtPoint", {0, 0, type}},
                                                                    {"GetExtents", {type}},
                                                                    {"GetPosition", {type}}};
            if (!known) calls += {{"SetExtents", {0, 0, 1, 1, type}}, {"SetPosition", {0, 0, type}}};
            for (const auto& [method, args] : calls) {
                const QDBusMessage answer = reader->ask(element, component, QLatin1String(method), args);
                if (known ? answer.type() != QDBusMessage::ReplyMessage : answer.errorName() != invalidArgs)
                    wrong << QStringLiteral("%1 by %2: %3 %4")
                                 .arg(QLatin1String(method))
                                 .arg(type)
                                 .arg(answer.type() == QDBusMessage::ReplyMessage ? QStringLiteral("answered")
                                                                                  : answer.errorName(),
                                      answer.errorMessage());
                ASSERT_TRUE(stillUp()) << what.toStdString() << ": " << method << " by " << type;
            }
        }
        EXPECT_TRUE(wrong.isEmpty()) << what.toStdString() << ":\n" << wrong.join(u'\n').toStdString();
    };

    struct Page {
        const char* page;
        QString row;  // the row whose details show, when the page has a list
    };
    const Page pages[] = {{"status", {}},
                          {"history", row(QStringLiteral("A dictation"))},
                          {"notes", row(QStringLiteral("A note"))},
                          {"rules", onRow(QStringLiteral("Mail"))},
                          {"corrections", onRow(QStringLiteral("Alpha"))},
                          {"snippets", onRow(QStringLiteral("brb"))},
                          {"settings", {}},
                          {"how_to_use", {}}};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.page);
        ASSERT_NO_FATAL_FAILURE(openPage(page.page));
        if (!page.row.isEmpty()) ASSERT_TRUE(pressUntil("Tab", page.row)) << focused().toStdString();
        for (const char* setter : {"SetId", "SetToolkitName"}) {
            const QDBusMessage answer =
                reader->ask(root, QStringLiteral("org.a11y.atspi.Application"), QLatin1String(setter));
            EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << setter;
            ASSERT_TRUE(stillUp()) << setter;
        }
        int asked = 0;
        QList<Element> stack{root};
        while (!stack.isEmpty() && asked < 3000) {
            const Element element = stack.takeLast();
            const int count = reader->childCount(element);
            const QString what = reader->describe(element) + u" at " + element.path;
            if (const QString role = reader->roleName(element); !placedRoles.contains(role)) {
                placedRoles.insert(role);
                ASSERT_NO_FATAL_FAILURE(askWhereItStands(element, what));
            }
            for (const int index : {count, -1, count + 1000}) {
                const QDBusMessage answer =
                    reader->ask(element, accessible, QStringLiteral("GetChildAtIndex"), {index});
                EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))
                    << what.toStdString() << ", child " << index << " of " << count;
                ASSERT_TRUE(stillUp()) << what.toStdString() << ", child " << index << " of " << count;
            }
            if (count > 0 && count <= AccessibleApplication::kWalkedChildren) {
                EXPECT_TRUE(reader->child(element, count - 1)) << what.toStdString() << ": its last child";
                for (int i = count - 1; i >= 0; --i)
                    if (auto below = reader->child(element, i)) stack.append(*below);
            }
            ++asked;
        }
        EXPECT_GT(asked, 20) << reader->outline().join(u'\n').toStdString();
        // Round to the page list, for the next page.
        if (!page.row.isEmpty()) ASSERT_TRUE(pressUntil("Tab", row(uiText(page.page)), 24)) << focused().toStdString();
    }
    EXPECT_TRUE(program->isRunning());
}

// A screen reader, or a tool that tries one, asks the program's elements
// every question they declare with the arguments at their edges: a child,
// row, column or cell past the end, an offset or range past the text, a
// length of 2^30, a megabyte of text, a value the element does not take, a
// Set of a property with no setter or of the wrong type; and each field,
// with text set into it, the word, sentence or line at, before and after
// every place of its text, its end too. On every page (a row chosen so that
// its details show), sheet and dialog, the dictation panel and every setup
// step, each question is answered, as a reply or as the bus's error, and the
// program stays up; asked again with the counts it had, once the screen is
// made anew, an element gone or changed still answers.
TEST_F(ScreenReaderSession, EveryQuestionOnTheBusIsAnsweredWhateverItsArguments)
{
    ASSERT_NO_FATAL_FAILURE(start(oneOfEach()));
    ASSERT_TRUE(program->waitForLog(QStringLiteral("Engine preparation ready"), std::chrono::seconds(120)))
        << program->log().toStdString();
    BusSweep sweep(*reader, program->pid());
    QList<BusSweep::Asked> before;
    const auto sweepHere = [&](const QString& where) {
        sweep.askAgain(before, where);
        before = sweep.sweep(where);
        ASSERT_TRUE(sweep.faults().isEmpty() && program->isRunning())
            << sweep.faults().join(u'\n').toStdString() << "\n"
            << program->log().right(4000).toStdString();
    };
    const auto windows = [&] { return windowsOfProcess(program->pid()).size(); };
    // A sheet or dialog its button opens, asked and closed.
    const auto sweepSheet = [&](const char* buttonKey) {
        SCOPED_TRACE(buttonKey);
        const auto open = windows();
        ASSERT_TRUE(pressAccessibleButton(program->pid(), {uiText(buttonKey)}));
        ASSERT_TRUE(waitUntil([&] { return windows() > open; }, std::chrono::seconds(20)));
        ASSERT_NO_FATAL_FAILURE(sweepHere(QString::fromLatin1(buttonKey)));
        keyboard.tap("Escape");
        ASSERT_TRUE(waitUntil([&] { return windows() == open; }, std::chrono::seconds(20)));
    };

    struct Page {
        const char* page;
        QString row;                // the row whose details show, when the page has a list
        QList<const char*> sheets;  // the buttons that open its sheets and dialogs
    };
    const Page pages[] = {{"status", {}, {}},
                          {"history", row(QStringLiteral("A dictation")), {}},
                          {"notes", row(QStringLiteral("A note")), {"delete"}},
                          {"rules", onRow(QStringLiteral("Mail")), {"add_rule"}},
                          {"corrections", onRow(QStringLiteral("Alpha")), {"create_correction"}},
                          {"snippets", onRow(QStringLiteral("brb")), {"new_snippet"}},
                          {"settings", {}, {"settings_ai_change", "send_feedback"}},
                          {"how_to_use", {}, {}}};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.page);
        ASSERT_NO_FATAL_FAILURE(openPage(page.page));
        if (!page.row.isEmpty()) {
            ASSERT_TRUE(pressUntil("Tab", page.row)) << focused().toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(sweepHere(QString::fromLatin1(page.page)));
        for (const char* sheet : page.sheets) ASSERT_NO_FATAL_FAILURE(sweepSheet(sheet));
        // Round to the page list, for the next page.
        if (!page.row.isEmpty() || !page.sheets.isEmpty()) {
            ASSERT_TRUE(pressUntil("Tab", row(uiText(page.page)), 40)) << focused().toStdString();
        }
    }

    // The dictation panel, as it listens.
    keyboard.press("Control_R");
    const bool recording = program->waitForLog(QStringLiteral("recording started successfully"));
    if (recording) sweepHere(QStringLiteral("dictation panel"));
    keyboard.release("Control_R");
    ASSERT_TRUE(recording) << program->log().toStdString();
    ASSERT_FALSE(HasFatalFailure());

    // Every setup step, from Settings' way back into it.
    ASSERT_NO_FATAL_FAILURE(openPage("settings"));
    ASSERT_TRUE(pressAccessibleButton(program->pid(), {uiText("settings_rerun_setup_action")}));
    const QStringList onward{uiText("onboarding_get_started"), uiText("onboarding_continue"),
                             uiText("onboarding_continue_anyway")};
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(waitUntil([&] { return !shownAccessibleNamesOfProcess(program->pid()).isEmpty(); }));
        const QStringList screen = shownAccessibleNamesOfProcess(program->pid());
        ASSERT_NO_FATAL_FAILURE(sweepHere(QStringLiteral("setup step %1").arg(step)));
        if (!pressAccessibleButton(program->pid(), onward)) break;
        ASSERT_TRUE(waitUntil([&] { return shownAccessibleNamesOfProcess(program->pid()) != screen; },
                              std::chrono::seconds(20)));
    }
    ASSERT_NO_FATAL_FAILURE(sweepHere(QStringLiteral("after the last step")));
    EXPECT_GT(sweep.calls(), 1000);
    EXPECT_TRUE(program->isRunning());
    // No argument the bridge declares goes without a meaning the guard knows
    // (calls with it would all be refused).
    EXPECT_FALSE(program->log().contains(QStringLiteral("the meaning of its argument")))
        << program->log().toStdString();
}

// A user types words into History's and Notes' searches and into both fields
// of the New Snippet sheet (a line break in its expansion), and moves the
// caret to the end of a note's text (which the page shows, read only), with
// the keyboard; a screen reader asks, with the caret at the end, for the word
// and the sentence there: they are the last ones. Then every question about
// the pieces of the text at every place, one past the end too, by every
// boundary type and granularity, is answered, and the program stays up.
TEST_F(ScreenReaderSession, TheWordAndSentenceAtEveryPlaceOfTypedTextAreAnswered)
{
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    seed.recordings = {QStringLiteral("A dictation")};
    seed.notes = {QStringLiteral("First line, with words.\nA second sentence here. Last words")};
    seed.snippets = {{QStringLiteral("brb"), QStringLiteral("be right back")}};
    ASSERT_NO_FATAL_FAILURE(start(seed));
    BusSweep questions(*reader, program->pid());
    const KeyRepeatOff noRepeat;
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    // Presses Tab until the field named `name` has the keyboard.
    QStringList passed;  // where the keyboard went, for a failure's message
    const auto tabTo = [&](const QString& name) {
        const QString ending = QStringLiteral(": ") + name;
        QString now = focused();
        passed = {now};
        for (int i = 0; i < 24 && !now.endsWith(ending); ++i) {
            const QString before = now;
            keyboard.tap("Tab");
            waitUntil([&] { return (now = focused()) != before; }, std::chrono::seconds(5));
            passed << now;
        }
        return now.endsWith(ending);
    };
    // Presses Tab once, onto the text area named `name` (a screen reader
    // hears the view inside it as what has the keyboard).
    const auto tabToTextArea = [&](const QString& name) -> std::optional<Element> {
        keyboard.tap("Tab");
        std::optional<Element> area;
        waitUntil([&] {
            const auto view = reader->focused();
            area = view ? reader->parent(*view) : std::nullopt;
            return area && reader->roleName(*area) == u"text" && reader->name(*area) == name;
        });
        return area && reader->name(*area) == name ? area : std::nullopt;
    };
    // With the caret where the keys left it, at the end of the field's text,
    // the word and the sentence there; then every question at every place.
    const auto askAtTheEnd = [&](const QString& where, const QString& lastWord, const QString& lastSentence,
                                 std::optional<Element> field) {
        SCOPED_TRACE(where.toStdString());
        ASSERT_TRUE(field) << focused().toStdString();
        const QString held = reader->text(*field).value_or(QString());
        const QDBusMessage caret = reader->ask(*field, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"), {text, QStringLiteral("CaretOffset")});
        ASSERT_EQ(caret.arguments().value(0).value<QDBusVariant>().variant().toInt(), held.size())
            << held.toStdString();
        for (const uint type : {1u, 2u, 3u, 4u}) {
            const QString expected = type <= 2 ? lastWord : lastSentence;
            const QDBusMessage answer =
                reader->ask(*field, text, QStringLiteral("GetTextAtOffset"), {int(held.size()), type});
            ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage)
                << "type " << type << ": " << answer.errorMessage().toStdString() << "\n"
                << program->describe().toStdString();
            EXPECT_EQ(answer.arguments().value(0).toString(), expected) << "type " << type;
            EXPECT_EQ(answer.arguments().value(1).toInt(), held.size() - expected.size()) << "type " << type;
            EXPECT_EQ(answer.arguments().value(2).toInt(), held.size()) << "type " << type;
        }
        questions.askAboutText(*field, where);
        ASSERT_TRUE(questions.faults().isEmpty() && program->isRunning())
            << questions.faults().join(u'\n').toStdString() << "\n"
            << program->log().right(4000).toStdString();
    };
    // Types `typed` into the field that has the keyboard, and waits until it holds it.
    const auto type = [&](const QString& typed, std::optional<Element> field) {
        ASSERT_TRUE(field) << focused().toStdString();
        playKeys(typistKeys(typed, {std::chrono::milliseconds(12), std::chrono::milliseconds(8)}),
                 X11TestKeyboard::Device::xtest);
        ASSERT_TRUE(waitUntil([&] { return reader->text(*field) == typed; }))
            << reader->text(*field).value_or(QStringLiteral("(no text)")).toStdString();
    };

    for (const char* page : {"history", "notes"}) {
        ASSERT_NO_FATAL_FAILURE(openPage(page));
        const QString search = uiText(page == QLatin1String("history") ? "search_history" : "search_notes");
        ASSERT_TRUE(tabTo(search)) << passed.join(u'|').toStdString();
        const auto field = reader->focused();
        ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("Hello world. Two words"), field));
        ASSERT_NO_FATAL_FAILURE(askAtTheEnd(search, QStringLiteral("words"), QStringLiteral("Two words"), field));
        // Emptied again, for the note below and the way back to the page list.
        keyboard.chord({"Control_L"}, "a");
        keyboard.tap("BackSpace");
        ASSERT_TRUE(waitUntil([&] {
            const auto field = reader->focused();
            return field && reader->text(*field) == QString();
        }));
        ASSERT_TRUE(pressUntil("Tab", row(uiText(page)), 24)) << focused().toStdString();
    }

    // The note: its text read only, the caret taken to its end. The
    // keyboard goes to it after the note's Delete.
    ASSERT_NO_FATAL_FAILURE(openPage("notes"));
    ASSERT_TRUE(tabTo(uiText("delete"))) << passed.join(u'|').toStdString();
    const auto note = tabToTextArea(uiText("note_content"));
    ASSERT_TRUE(note) << focused().toStdString() << "\n" << reader->outline().join(u'\n').toStdString();
    keyboard.chord({"Control_L"}, "End");
    ASSERT_TRUE(waitUntil([&] {
        const QDBusMessage caret = reader->ask(*note, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"), {text, QStringLiteral("CaretOffset")});
        return caret.arguments().value(0).value<QDBusVariant>().variant().toInt()
            == reader->text(*note).value_or(QString()).size();
    }));
    ASSERT_NO_FATAL_FAILURE(
        askAtTheEnd(uiText("note_content"), QStringLiteral("words"), QStringLiteral("Last words"), note));
    ASSERT_TRUE(pressUntil("Tab", row(uiText("notes")), 24)) << focused().toStdString();

    // The New Snippet sheet: its trigger has the keyboard as it opens.
    ASSERT_NO_FATAL_FAILURE(openPage("snippets"));
    ASSERT_TRUE(pressAccessibleButton(program->pid(), {uiText("new_snippet")}));
    ASSERT_TRUE(tabTo(uiText("snippet_trigger"))) << passed.join(u'|').toStdString();
    const auto trigger = reader->focused();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("Hello world. Two words"), trigger));
    ASSERT_NO_FATAL_FAILURE(
        askAtTheEnd(uiText("snippet_trigger"), QStringLiteral("words"), QStringLiteral("Two words"), trigger));
    const auto expansion = tabToTextArea(uiText("snippet_expansion"));
    ASSERT_TRUE(expansion) << focused().toStdString() << "\n" << reader->outline().join(u'\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("Dear team,\nThanks. See you soon"), expansion));
    ASSERT_NO_FATAL_FAILURE(
        askAtTheEnd(uiText("snippet_expansion"), QStringLiteral("soon"), QStringLiteral("See you soon"), expansion));
    keyboard.tap("Escape");
    EXPECT_TRUE(program->isRunning());
}

// Started where the microphone and the display work, the program says
// nothing a screen reader hears of a permission missing: not at the start,
// before the check that decides it has run, nor as the status page is made
// anew; it says it is ready once it is.
TEST_F(ScreenReaderSession, AStartWhereEverythingWorksReadsOutNoFailure)
{
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    ASSERT_NO_FATAL_FAILURE(start(seed));
    ASSERT_TRUE(program->waitForLog(QStringLiteral("Engine preparation ready"), std::chrono::seconds(120)))
        << program->log().toStdString();
    const QString ready = uiText("status_ready");
    EXPECT_TRUE(waitUntil([&] { return events.told(program->pid(), ready); }, std::chrono::seconds(30)))
        << events.transcript(program->pid()).toStdString();
    // The page made anew: its check runs again.
    ASSERT_NO_FATAL_FAILURE(openPage("history"));
    ASSERT_NO_FATAL_FAILURE(openPage("status"));
    events.catchUp(reader->application());
    for (const char* failure : {"microphone_missing_source", "microphone_missing_refused",
                                "accessibility_missing_display", "accessibility_missing_wayland",
                                "accessibility_missing_record", "accessibility_missing_xtest", "setup_required"})
        EXPECT_FALSE(events.told(program->pid(), uiText(failure))) << failure << "\n"
                                                                   << events.transcript(program->pid()).toStdString();
}

// On a full disk (no file of the program may grow), a setting switched three
// times is refused three times, and Launch at Login four times, each while
// the notice of the first failure is still open: a screen reader hears why
// at each one, not only at the first while the switch flips back unexplained.
TEST_F(ScreenReaderSession, AFailureToldAgainAfterANewActionIsReadOutAgain)
{
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    ASSERT_NO_FATAL_FAILURE(start(seed));
    ASSERT_NO_FATAL_FAILURE(openPage("settings"));
    const auto switchNamed = [&](const QString& name) -> std::optional<Element> {
        for (const char* role : {"check box", "toggle button", "push button"})
            if (auto found = reader->find(QLatin1String(role), name)) return found;
        return std::nullopt;
    };
    ASSERT_TRUE(setFileSizeLimitOf(program->pid(), 0));
    struct Case {
        const char* switchKey;
        const char* failureKey;
        int times;
    };
    for (const Case& c : {Case{"mute_audio_while_recording", "settings_save_failed", 3},
                          Case{"launch_at_login", "launch_at_login_failed", 4}}) {
        SCOPED_TRACE(c.switchKey);
        const auto toggle = switchNamed(uiText(c.switchKey));
        ASSERT_TRUE(toggle) << reader->outline().join(u'\n').toStdString();
        const QString failure = uiText(c.failureKey);
        events.catchUp(*toggle);
        const int before = events.timesTold(program->pid(), failure);
        for (int i = 1; i <= c.times; ++i) {
            ASSERT_TRUE(reader->doAction(*toggle, QStringLiteral("Toggle")));
            EXPECT_TRUE(waitUntil(
                [&] {
                    events.catchUp(*toggle);
                    return events.timesTold(program->pid(), failure) - before >= i;
                },
                std::chrono::seconds(30)))
                << "toggle " << i << "\n"
                << events.transcript(program->pid()).toStdString() << "\n"
                << program->log().right(3000).toStdString();
        }
        events.catchUp(*toggle);
        EXPECT_EQ(events.timesTold(program->pid(), failure) - before, c.times)
            << events.transcript(program->pid()).toStdString();
    }
}

// A model download started from Settings with the keyboard fails (the
// connection drops): the failure is read out as it appears, and the keyboard,
// whose button went as the section was made anew, stays in the section, on
// that model's Download button again, never passing out of it.
TEST_F(ScreenReaderSession, AFailedDownloadInSettingsIsReadOutAndTheKeyboardStaysOnItsModel)
{
    LocalHttpServer hub;
    hub.setHandler([](const RecordedRequest&) {
        ScriptedReply dropped;
        dropped.raw = QByteArray();
        return dropped;
    });
    ScreenReaderEvents events;
    ASSERT_TRUE(events.listening());
    ASSERT_TRUE(writePreferences(
        home,
        QJsonDocument(QJsonObject{{QStringLiteral("quilo.models.hubURL"), hub.url(QStringLiteral("/hub/"))}})
            .toJson()));
    LibrarySeed seed;
    seed.onboardingCompleted = true;
    ASSERT_NO_FATAL_FAILURE(start(seed));
    ASSERT_NO_FATAL_FAILURE(openPage("settings"));
    const QString download = QStringLiteral("push button: ") + uiTextArg("settings_model_download_name", {QString()});
    for (int i = 0; i < 40 && !focused().startsWith(download); ++i) {
        const QString before = focused();
        keyboard.tap("Tab");
        waitUntil([&] { return focused() != before; }, std::chrono::seconds(5));
    }
    const QString button = focused();
    ASSERT_TRUE(button.startsWith(download)) << button.toStdString();
    const auto pressed = reader->focused();
    ASSERT_TRUE(pressed);
    events.catchUp(*pressed);
    events.clear();

    keyboard.tap("space");
    ASSERT_TRUE(program->waitForLog(QStringLiteral("Model download failed"))) << program->log().toStdString();
    const QString failed = uiText("onboarding_transcription_download_failed");
    EXPECT_TRUE(waitUntil([&] { return events.told(program->pid(), failed); }))
        << events.transcript(program->pid()).toStdString();
    EXPECT_TRUE(focusIs(button)) << focused().toStdString();
    const QString model = button.mid(download.size());
    for (const ScreenReaderEvents::Event& event : events.of(program->pid())) {
        if (event.kind == u"focus" && event.on && !event.role.isEmpty()) {
            EXPECT_TRUE(event.name.endsWith(model)) << "the keyboard left the model for " << event.role.toStdString()
                                                    << ": " << event.name.toStdString() << "\n"
                                                    << events.transcript(program->pid()).toStdString();
        }
    }
}
