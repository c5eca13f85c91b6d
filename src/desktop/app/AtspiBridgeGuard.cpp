#include "desktop/app/AtspiBridgeGuard.h"

#include "core/Log.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <cmath>
#include <optional>

namespace quilo {

namespace {

// The name Qt's bridge gives its connection to the accessibility bus, and
// the path under which it answers for every element.
const QString kBridgeConnection = QStringLiteral("a11y");
const QString kElementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kApplication = QStringLiteral("org.a11y.atspi.Application");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kTable = QStringLiteral("org.a11y.atspi.Table");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kValue = QStringLiteral("org.a11y.atspi.Value");

// The most text one call on the bus may put into a field that sets no
// limit of its own: a field of this program holds a prompt, a snippet or a
// note, and a field of millions of characters makes every later question
// about its text (where a range of it stands) take minutes.
constexpr qsizetype kMostTextFromTheBus = 64 * 1024;
// The longest range of a text whose place on the screen the bridge is let
// measure: a line, a sentence or a paragraph, as screen readers ask.
constexpr int kMostCharactersMeasured = 4096;

// What an element declares of one of its interfaces.
struct DeclaredMethod {
    QString signature;      // of the arguments it takes
    QStringList arguments;  // their names, in order
};
struct DeclaredInterface {
    QHash<QString, DeclaredMethod> methods;
    QHash<QString, QString> properties;  // name → type
    QStringList readable;                // in the order declared
    QSet<QString> writable;
};
using Declared = QHash<QString, DeclaredInterface>;

// Reads the interfaces out of the bridge's introspection of an element.
Declared parseIntrospection(const QString& xml)
{
    Declared declared;
    if (xml.trimmed().isEmpty()) return declared;
    // The bridge gives the interfaces alone, the bus wraps them in a node.
    QXmlStreamReader reader(
        xml.contains(QLatin1String("<node")) ? xml : QStringLiteral("<node>") + xml + QStringLiteral("</node>"));
    DeclaredInterface* interface = nullptr;
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == u"interface") interface = nullptr;
            if (reader.name() == u"method") method.clear();
            continue;
        }
        if (!reader.isStartElement()) continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = attributes.value(QLatin1String("name")).toString();
        if (reader.name() == u"interface") {
            interface = &declared[name];
        } else if (!interface) {
            continue;
        } else if (reader.name() == u"method") {
            method = name;
            interface->methods.insert(method, {});
        } else if (reader.name() == u"arg" && !method.isEmpty()) {
            const auto direction = attributes.value(QLatin1String("direction"));
            if (direction.isEmpty() || direction == u"in") {
                DeclaredMethod& declaredMethod = interface->methods[method];
                declaredMethod.signature += attributes.value(QLatin1String("type"));
                declaredMethod.arguments.append(name);
            }
        } else if (reader.name() == u"property") {
            const auto access = attributes.value(QLatin1String("access"));
            interface->properties.insert(name, attributes.value(QLatin1String("type")).toString());
            if (access == u"read" || access == u"readwrite") interface->readable.append(name);
            if (access == u"write" || access == u"readwrite") interface->writable.insert(name);
        }
    }
    return declared;
}

struct Refusal {
    QDBusError::ErrorType error;
    QString message;
};

Refusal invalid(QString message) { return {QDBusError::InvalidArgs, std::move(message)}; }

// The element the bridge answers for at `path`, as it finds it: the
// application at the root, any other by the number that ends its path.
QAccessibleInterface* elementAt(const QString& path)
{
    QAccessibleInterface* element = nullptr;
    if (path == kRootPath) {
        element = QAccessible::queryAccessibleInterface(qApp);
    } else if (const QStringList parts = path.split(QLatin1Char('/')); parts.size() == 6) {
        bool number = false;
        const QAccessible::Id id = parts.at(5).toUInt(&number);
        if (number) element = QAccessible::accessibleInterface(id);
    }
    return element && element->isValid() ? element : nullptr;
}

// What an argument of a call stands for, by its interface and the name the
// bridge declares for it: the bridge hands each to the element unchecked,
// and the elements read past the ends of their lists and texts with them,
// or loop over the range they name. An argument of no meaning known here
// (a name a later bridge brings) is not passed on: nobody has said what its
// values do to the element.
enum class Meaning {
    unknown,
    child,          // the index of one of the element's children
    action,         // the index of one of its actions
    offset,         // a place in its text: before a character, or at the end
    rangeStart,     // where a range of its text starts
    rangeEnd,       // where it ends, or -1: at the end of the text
    editEnd,        // where a range to edit ends
    selection,      // the index of a selection of its text
    coordinates,    // what a point is relative to: the screen, the window or the parent
    point,          // a point's x or y, in those coordinates: any number
    size,           // a width or a height on the screen: any number
    clip,           // how a range is clipped to a rectangle
    boundary,       // what a piece of text around an offset is: a character, a word, …
    granularity,    // the same, as the newer calls name it
    attributeName,  // the name of a text attribute: any text
    flag,           // yes or no
    localeType,     // which of the application's locales (messages, collation, …)
    row,            // a row of its table
    column,         // a column of its table
    cell,           // a cell of its table, by its index among the children
    length,         // how much of the text given along goes in
    insertedText,   // text that goes into the element
    value,          // the element's new value
};

Meaning meaningOf(const QString& interface, const QString& argument)
{
    struct Named {
        const QString& interface;
        const char* argument;
        Meaning meaning;
    };
    static const Named table[] = {
        {kAccessible, "index", Meaning::child},
        {kAction, "index", Meaning::action},
        {kApplication, "lctype", Meaning::localeType},
        {kComponent, "coord_type", Meaning::coordinates},
        {kComponent, "x", Meaning::point},
        {kComponent, "y", Meaning::point},
        {kComponent, "width", Meaning::size},
        {kComponent, "height", Meaning::size},
        {kText, "offset", Meaning::offset},
        {kText, "startOffset", Meaning::rangeStart},
        {kText, "endOffset", Meaning::rangeEnd},
        {kText, "selectionNum", Meaning::selection},
        {kText, "coordType", Meaning::coordinates},
        {kText, "x", Meaning::point},
        {kText, "y", Meaning::point},
        {kText, "width", Meaning::size},
        {kText, "height", Meaning::size},
        {kText, "xClipType", Meaning::clip},
        {kText, "yClipType", Meaning::clip},
        {kText, "type", Meaning::boundary},
        {kText, "granularity", Meaning::granularity},
        {kText, "attributeName", Meaning::attributeName},
        {kText, "includeDefaults", Meaning::flag},
        {kEditableText, "position", Meaning::offset},
        {kEditableText, "startPos", Meaning::rangeStart},
        {kEditableText, "endPos", Meaning::editEnd},
        {kEditableText, "length", Meaning::length},
        {kEditableText, "text", Meaning::insertedText},
        {kEditableText, "newContents", Meaning::insertedText},
        {kTable, "row", Meaning::row},
        {kTable, "column", Meaning::column},
        {kTable, "index", Meaning::cell},
        {kValue, "value", Meaning::value},
    };
    for (const Named& named : table)
        if (named.interface == interface && argument == QLatin1String(named.argument)) return named.meaning;
    return Meaning::unknown;
}

// AT-SPI's numbers: coordinate types (screen, window, parent), text
// boundaries (a character to the end of a line), granularities (a
// character to a paragraph), clip types (none to both) and locale types
// (messages to time).
constexpr int kLastCoordinateType = 2;
constexpr int kLastBoundary = 6;
constexpr int kLastGranularity = 4;
constexpr int kLastClipType = 3;
constexpr int kLastLocaleType = 5;

// How much more text the element takes: what its field allows beyond what
// stays of its text, or kMostTextFromTheBus.
qsizetype roomFor(QAccessibleInterface* element, qsizetype replaced)
{
    QAccessibleTextInterface* text = element->textInterface();
    const qsizetype stays = text ? std::max<qsizetype>(0, text->characterCount() - replaced) : 0;
    qsizetype most = kMostTextFromTheBus;
    if (auto* field = qobject_cast<QLineEdit*>(element->object())) most = std::min<qsizetype>(most, field->maxLength());
    return std::max<qsizetype>(0, most - stays);
}

// The question the bridge would be asked, and what it answers for the element.
class Call {
public:
    Call(const QDBusMessage& message, const QDBusConnection& connection, QAccessibleInterface* element)
        : m_message(message), m_connection(connection), m_element(element)
    {}

    // Why the argument `index`, which stands for `meaning`, must not reach the element, if it must not.
    std::optional<Refusal> check(Meaning meaning, int index, const DeclaredMethod& method) const
    {
        const QVariant argument = m_message.arguments().value(index);
        const QString what = QStringLiteral("%1 (%2)").arg(m_message.member(), method.arguments.value(index));
        const auto within = [&](qint64 number, qint64 first, qint64 last, const QString& of) -> std::optional<Refusal> {
            if (number >= first && number <= last) return std::nullopt;
            if (last < first) return invalid(QStringLiteral("%1: %2 of none %3").arg(what).arg(number).arg(of));
            return invalid(
                QStringLiteral("%1: %2 is not within %3 to %4 %5").arg(what).arg(number).arg(first).arg(last).arg(of));
        };
        const qint64 number = argument.toLongLong();
        switch (meaning) {
        case Meaning::unknown:
            return Refusal{QDBusError::InvalidArgs,
                           QStringLiteral("%1: an argument whose meaning is not known here").arg(what)};
        case Meaning::point:
        case Meaning::size:
        case Meaning::attributeName:
        case Meaning::flag: return std::nullopt;
        case Meaning::value: return checkValue(argument.toDouble());
        case Meaning::child: return within(number, 0, m_element->childCount() - 1, QStringLiteral("(its children)"));
        case Meaning::action: return within(number, 0, actionCount() - 1, QStringLiteral("(its actions)"));
        case Meaning::offset:
        case Meaning::rangeStart:
        case Meaning::editEnd: return within(number, 0, characterCount(), QStringLiteral("(the places in its text)"));
        case Meaning::rangeEnd:
            if (number == -1) return std::nullopt;
            return within(number, 0, characterCount(), QStringLiteral("(the places in its text, or -1)"));
        case Meaning::selection: {
            // The first is there to set when the text has none.
            QAccessibleTextInterface* text = m_element->textInterface();
            return within(number, 0, std::max(1, text ? text->selectionCount() : 0) - 1,
                          QStringLiteral("(its selections)"));
        }
        case Meaning::coordinates:
            return within(number, 0, kLastCoordinateType, QStringLiteral("(AT-SPI's coordinate types)"));
        case Meaning::clip: return within(number, 0, kLastClipType, QStringLiteral("(AT-SPI's clip types)"));
        case Meaning::localeType: return within(number, 0, kLastLocaleType, QStringLiteral("(AT-SPI's locale types)"));
        case Meaning::boundary: return within(number, 0, kLastBoundary, QStringLiteral("(AT-SPI's text boundaries)"));
        case Meaning::granularity:
            return within(number, 0, kLastGranularity, QStringLiteral("(AT-SPI's text granularities)"));
        case Meaning::row: return within(number, 0, rowCount() - 1, QStringLiteral("(its rows)"));
        case Meaning::column: return within(number, 0, columnCount() - 1, QStringLiteral("(its columns)"));
        case Meaning::cell: {
            // The bridge reads the index as a child's (its row and column)
            // and as row × columns + column (its extents): it must be both.
            const qint64 cells = qint64(rowCount()) * columnCount();
            if (auto refused = within(number, 0, std::min<qint64>(cells, m_element->childCount()) - 1,
                                      QStringLiteral("(its cells)")))
                return refused;
            QAccessibleInterface* child = m_element->child(int(number));
            const bool cellOrHeader = child
                && (child->tableCellInterface() || child->role() == QAccessible::RowHeader
                    || child->role() == QAccessible::ColumnHeader);
            if (!cellOrHeader) return invalid(QStringLiteral("%1: child %2 is not a cell").arg(what).arg(number));
            return std::nullopt;
        }
        case Meaning::length: {
            const QString text = argumentNamed(method, QStringLiteral("text")).toString();
            return within(number, 0, text.size(), QStringLiteral("(the characters of the text given)"));
        }
        case Meaning::insertedText: {
            QString text = argument.toString();
            // Where a length comes along, that much of the text goes in.
            if (const QVariant length = argumentNamed(method, QStringLiteral("length")); length.isValid())
                text.truncate(std::max(0, length.toInt()));
            const bool replacesAll = method.arguments.value(index) == u"newContents";
            const qsizetype room = roomFor(m_element, replacesAll ? characterCount() : 0);
            if (text.size() <= room) return std::nullopt;
            return invalid(QStringLiteral("%1: %2 characters, where the field takes %3 more")
                               .arg(what)
                               .arg(text.size())
                               .arg(room));
        }
        }
        return std::nullopt;
    }

    // Why `value` is not one the element takes, if it is not.
    std::optional<Refusal> checkValue(double value) const
    {
        QAccessibleValueInterface* element = m_element->valueInterface();
        if (!element) return invalid(QStringLiteral("The element takes no value"));
        const double least = element->minimumValue().toDouble();
        const double most = element->maximumValue().toDouble();
        if (!std::isfinite(value)) return invalid(QStringLiteral("%1 is not a number it takes").arg(value));
        if (least <= most && (value < least || value > most))
            return invalid(QStringLiteral("%1 is not within %2 to %3").arg(value).arg(least).arg(most));
        return std::nullopt;
    }

private:
    QVariant argumentNamed(const DeclaredMethod& method, const QString& name) const
    {
        const qsizetype index = method.arguments.indexOf(name);
        return index < 0 ? QVariant() : m_message.arguments().value(index);
    }
    int characterCount() const
    {
        QAccessibleTextInterface* text = m_element->textInterface();
        return text ? text->characterCount() : 0;
    }
    int rowCount() const
    {
        QAccessibleTableInterface* table = m_element->tableInterface();
        return table ? table->rowCount() : 0;
    }
    int columnCount() const
    {
        QAccessibleTableInterface* table = m_element->tableInterface();
        return table ? table->columnCount() : 0;
    }
    // As the bridge counts them (it adds those of a value to the element's
    // own): its own answer to a Get of NActions, asked within the process.
    int actionCount() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(m_connection.baseService(), m_message.path(), kProperties,
                                                          QStringLiteral("Get"));
        get.setArguments({kAction, QStringLiteral("NActions")});
        const QDBusMessage answer = m_connection.call(get);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return 0;
        return answer.arguments().constFirst().value<QDBusVariant>().variant().toInt();
    }

    const QDBusMessage& m_message;
    const QDBusConnection& m_connection;
    QAccessibleInterface* m_element;
};

// Whether a value of D-Bus type `given` serves for a property of type
// `declared`: the same type, or any integer for a number of type d.
bool serves(const QString& given, const QString& declared)
{
    static const QString integers = QStringLiteral("ynqiuxt");
    return given == declared || (declared == u"d" && given.size() == 1 && integers.contains(given));
}

// Says, once for each, that the bridge declares an argument whose meaning
// the guard does not know: every call with it is refused until it is given one.
void tellOfUnknownArgument(const QString& interface, const QString& method, const QString& argument)
{
    static QSet<QString> told;
    const QString name = interface + u'.' + method + u'(' + argument + u')';
    if (told.contains(name)) return;
    told.insert(name);
    log(LogCategory::app)
        .notice("AtspiBridgeGuard: calls of {} are refused: the meaning of its argument {} is not known",
                pub(interface + u'.' + method), pub(argument));
}

// Why `call` must not reach the bridge, if it must not: the bridge takes
// every argument it reads on trust.
std::optional<Refusal> refusal(const Declared& declared, const QDBusMessage& call, const QDBusConnection& connection)
{
    if (declared.isEmpty())
        return Refusal{QDBusError::UnknownObject, QStringLiteral("No element at %1").arg(call.path())};
    QAccessibleInterface* element = elementAt(call.path());
    if (!element) return Refusal{QDBusError::UnknownObject, QStringLiteral("No element at %1").arg(call.path())};
    const Call asked(call, connection, element);
    const QString member = call.member();
    const QString signature = call.signature();
    if (call.interface() == kProperties) {
        if (member == u"GetAll") {
            if (signature != u"s") return invalid(QStringLiteral("GetAll takes (s), not (%1)").arg(signature));
            const QString of = call.arguments().constFirst().toString();
            if (!of.isEmpty() && !declared.contains(of))
                return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(of)};
            return std::nullopt;
        }
        if (member != u"Get" && member != u"Set")
            return Refusal{QDBusError::UnknownMethod, QStringLiteral("No method %1 of %2").arg(member, kProperties)};
        const QString wanted = member == u"Get" ? QStringLiteral("ss") : QStringLiteral("ssv");
        if (signature != wanted)
            return invalid(QStringLiteral("%1 takes (%2), not (%3)").arg(member, wanted, signature));
        const QString of = call.arguments().at(0).toString();
        const QString property = call.arguments().at(1).toString();
        const auto interface = declared.constFind(of);
        if (interface == declared.cend())
            return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(of)};
        // The bridge answers a property by its accessor, Get or Set and the
        // name: one that names a method would run it with the wrong
        // arguments. A Get of a property it serves without declaring it
        // goes through (unanswered, it gets the bus's error below); a Set
        // needs a declared property with a setter.
        const bool declaredProperty = interface->properties.contains(property);
        if (!declaredProperty && (member == u"Set" || interface->methods.contains(member + property)))
            return Refusal{QDBusError::UnknownProperty, QStringLiteral("No property %1 of %2").arg(property, of)};
        if (member == u"Get") return std::nullopt;
        if (!interface->writable.contains(property))
            return Refusal{QDBusError::PropertyReadOnly,
                           QStringLiteral("Property %1 of %2 is read-only").arg(property, of)};
        const QVariant value = call.arguments().at(2).value<QDBusVariant>().variant();
        const QString type = QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
        const QString& declaredType = interface->properties.value(property);
        if (!serves(type, declaredType))
            return invalid(
                QStringLiteral("Property %1 of %2 is of type %3, not %4").arg(property, of, declaredType, type));
        if (of == kValue) return asked.checkValue(value.toDouble());
        return std::nullopt;
    }
    const auto interface = declared.constFind(call.interface());
    if (interface == declared.cend())
        return Refusal{QDBusError::UnknownInterface, QStringLiteral("No interface %1 here").arg(call.interface())};
    const auto method = interface->methods.constFind(member);
    if (method == interface->methods.cend()) {
        // Beside what it declares, the bridge answers a few calls that take
        // nothing (GetInterfaces, a property's reader). A property's setter
        // called so (SetId) would read the value it was not given.
        if (!signature.isEmpty() || member.startsWith(u"Set"))
            return Refusal{QDBusError::UnknownMethod,
                           QStringLiteral("No method %1 (%2) of %3").arg(member, signature, call.interface())};
        return std::nullopt;
    }
    if (method->signature != signature)
        return invalid(QStringLiteral("%1 takes (%2), not (%3)").arg(member, method->signature, signature));
    // The bridge declares it, and answers it with a list of a type it never
    // made known to the bus library, which sends nothing.
    if (call.interface() == kText && member == u"GetBoundedRanges")
        return Refusal{QDBusError::NotSupported, QStringLiteral("GetBoundedRanges has no answer here")};
    for (const QString& argument : method->arguments)
        if (meaningOf(call.interface(), argument) == Meaning::unknown)
            tellOfUnknownArgument(call.interface(), member, argument);
    for (int i = 0; i < method->arguments.size(); ++i)
        if (auto refused = asked.check(meaningOf(call.interface(), method->arguments.at(i)), i, *method))
            return refused;
    // The bridge measures a range character by character, each measured
    // along its whole line: a long range of a long line takes minutes.
    if (call.interface() == kText && member == u"GetRangeExtents") {
        const int characters = element->textInterface() ? element->textInterface()->characterCount() : 0;
        const int start = call.arguments().at(0).toInt();
        const int end = call.arguments().at(1).toInt() == -1 ? characters : call.arguments().at(1).toInt();
        if (end - start > kMostCharactersMeasured)
            return invalid(QStringLiteral("GetRangeExtents: a range of %1 characters, where at most %2 are measured")
                               .arg(end - start)
                               .arg(kMostCharactersMeasured));
    }
    return std::nullopt;
}

// What a text is split into when a piece of it around an offset is asked
// for by AT-SPI's boundary type (GetTextAtOffset) or granularity
// (GetStringAtOffset), where it is a word or a sentence.
std::optional<QAccessible::TextBoundaryType> wordOrSentence(const QDBusMessage& call)
{
    if (call.interface() != kText || call.arguments().size() != 2) return std::nullopt;
    const uint kind = call.arguments().at(1).toUInt();
    if (call.member() == u"GetTextAtOffset") {
        // Word start and end, sentence start and end.
        if (kind == 1 || kind == 2) return QAccessible::WordBoundary;
        if (kind == 3 || kind == 4) return QAccessible::SentenceBoundary;
    } else if (call.member() == u"GetStringAtOffset") {
        if (kind == 1) return QAccessible::WordBoundary;
        if (kind == 2) return QAccessible::SentenceBoundary;
    }
    return std::nullopt;
}

// Answers a question about the word or sentence at the end of an element's
// text, which the element cannot answer: Qt 6.4's elements look for the end
// of the piece by stepping to the next boundary until one that begins or
// ends a word or sentence, and past the end of the text there is none, so
// the search goes on for ever. The piece at the end is the last one, the
// one the last character belongs to, as the element answers for that
// character. False when the call is not such a question (the bridge
// answers it).
bool answerPieceAtTheEnd(const QDBusMessage& call, const QDBusConnection& connection)
{
    const auto kind = wordOrSentence(call);
    if (!kind) return false;
    QAccessibleInterface* element = elementAt(call.path());
    QAccessibleTextInterface* text = element ? element->textInterface() : nullptr;
    if (!text) return false;
    // The text as the element searches it; an empty one it answers at once.
    const qsizetype end = text->text(0, text->characterCount()).size();
    if (end == 0 || call.arguments().at(0).toLongLong() < end) return false;
    int start = -1;
    int stop = -1;
    const QString piece = text->textAtOffset(int(end - 1), *kind, &start, &stop);
    if (call.isReplyRequired()) connection.send(call.createReply({piece, start, stop}));
    return true;
}

// Takes the bridge's place on the bus: see guardAccessibilityBridge().
class BridgeGuard : public QDBusVirtualObject {
public:
    explicit BridgeGuard(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), m_bridge(bridge) {}

    QDBusVirtualObject* bridge() const { return m_bridge; }

    QString introspect(const QString& path) const override { return m_bridge ? m_bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (!m_bridge) return false;
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() == kIntrospectable)
            return m_bridge->handleMessage(message, connection);
        const Declared& declared = declaredAt(message.path());
        if (const auto refused = refusal(declared, message, connection)) {
            log(LogCategory::app)
                .debug("AtspiBridgeGuard: refused {}.{} ({}) at {}: {}", pub(message.interface()),
                       pub(message.member()), pub(message.signature()), pub(message.path()), pub(refused->message));
            if (message.isReplyRequired()) connection.send(message.createErrorReply(refused->error, refused->message));
            return true;
        }
        if (message.interface() == kProperties && message.member() == u"GetAll") {
            answerGetAll(declared, message, connection);
            return true;
        }
        if (message.interface() == kValue && message.member() == u"SetCurrentValue") {
            // The bridge reads this call's value where a Set of the property
            // has it, past the end of its arguments: it is answered as that Set.
            elementAt(message.path())->valueInterface()->setCurrentValue(message.arguments().constFirst());
            if (message.isReplyRequired()) connection.send(message.createReply());
            return true;
        }
        if (answerPieceAtTheEnd(message, connection)) return true;
        if (!m_bridge->handleMessage(message, connection)) return answerUnanswered(message, connection);
        // The bridge takes the application's Id without a word.
        if (message.interface() == kProperties && message.member() == u"Set" && message.isReplyRequired()
            && message.arguments().at(0).toString() == kApplication)
            connection.send(message.createReply());
        return true;
    }

private:
    // An element's declarations, read once for each set of interfaces.
    const Declared& declaredAt(const QString& path)
    {
        const QString xml = m_bridge->introspect(path);
        auto known = m_declared.constFind(xml);
        if (known == m_declared.cend()) known = m_declared.insert(xml, parseIntrospection(xml));
        return *known;
    }

    // A call the bridge declares but leaves without an answer (one it does
    // not carry out, a question it finds no answer to) gets the bus's error,
    // rather than keeping its caller waiting.
    static bool answerUnanswered(const QDBusMessage& call, const QDBusConnection& connection)
    {
        log(LogCategory::app)
            .debug("AtspiBridgeGuard: the bridge did not answer {}.{} ({}) at {}", pub(call.interface()),
                   pub(call.member()), pub(call.signature()), pub(call.path()));
        if (call.isReplyRequired())
            connection.send(call.createErrorReply(QDBusError::NotSupported,
                                                  QStringLiteral("%1 has no answer here").arg(call.member())));
        return true;
    }

    // Every readable property of the interface asked for (of every interface
    // when none is named), each as the bridge answers a Get of it: the call
    // goes to this process's own name, which the bus library delivers within
    // the process, at once, through this guard.
    static void answerGetAll(const Declared& declared, const QDBusMessage& call, const QDBusConnection& connection)
    {
        const QString asked = call.arguments().constFirst().toString();
        QVariantMap values;
        for (auto interface = declared.cbegin(); interface != declared.cend(); ++interface) {
            if (!asked.isEmpty() && interface.key() != asked) continue;
            for (const QString& property : interface->readable) {
                QDBusMessage get = QDBusMessage::createMethodCall(connection.baseService(), call.path(), kProperties,
                                                                  QStringLiteral("Get"));
                get.setArguments({interface.key(), property});
                const QDBusMessage answer = connection.call(get);
                if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                    values.insert(property, answer.arguments().constFirst().value<QDBusVariant>().variant());
            }
        }
        if (call.isReplyRequired()) connection.send(call.createReply(QVariant::fromValue(values)));
    }

    QPointer<QDBusVirtualObject> m_bridge;
    QHash<QString, Declared> m_declared;  // by the introspection they were read from
};

// Puts the guard in the bridge's place, once the bridge is on the bus.
void takeTheBridgesPlace()
{
    QDBusConnection bus(kBridgeConnection);
    if (!bus.isConnected()) return;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kElementsPath));
    if (!bridge || dynamic_cast<BridgeGuard*>(bridge)) return;
    // Lives as long as the bridge; the bus forgets it as it goes.
    auto* guard = new BridgeGuard(bridge);
    bus.unregisterObject(kElementsPath);
    if (!bus.registerVirtualObject(kElementsPath, guard, QDBusConnection::SubPath)) {
        delete guard;
        bus.registerVirtualObject(kElementsPath, bridge, QDBusConnection::SubPath);
        log(LogCategory::app).error("AtspiBridgeGuard: could not take the accessibility bridge's place on the bus");
        return;
    }
    log(LogCategory::app).debug("AtspiBridgeGuard: the accessibility bridge's calls are checked");
}

// The bridge comes on the bus right after it turns accessibility on.
class BridgeActivation : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active) QTimer::singleShot(0, qApp, &takeTheBridgesPlace);
    }
};

}  // namespace

void guardAccessibilityBridge()
{
    static BridgeActivation* observer = nullptr;
    if (observer || !qApp) return;
    observer = new BridgeActivation;
    QAccessible::installActivationObserver(observer);
    // The bridge may be on already, or come up as the event loop starts.
    QTimer::singleShot(0, qApp, &takeTheBridgesPlace);
}

}  // namespace quilo
