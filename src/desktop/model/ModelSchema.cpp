/*
 * Describes each model's table as an ordered list of columns and derives from that list both the
 * SQL text and the checked reading of rows. A field is known by its position in the list, and the
 * statements, their bound values and RowDecoder all count on the same order. A table cut down to a
 * schema version leaves out later columns, so statements built from it name only what such a store
 * has. Reading is strict: the decoder keeps the first problem it meets in a row and hands back
 * empty values from there on for cells that fail.
 */
#include "desktop/model/ModelSchema.h"

#include "desktop/model/SettingsFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>

namespace quilo {

namespace {
// Column names are the fields in snake case; "trigger" is an SQL keyword.
const TableSchema kRecording{"recording",
                             {
                                 {"id", "TEXT NOT NULL"},
                                 {"content", "TEXT NOT NULL"},
                                 {"created_at", "INTEGER NOT NULL"},
                                 {"language", "TEXT NOT NULL"},
                                 {"applied_rule_id", "TEXT"},
                                 {"context_app", "TEXT"},
                             }};
// The position in this list is the field number: content_hash is field 4, and a select returns it
// as result column 5, since row_id comes first. Moving an entry changes what every field number
// after it means. Only source_recording_id may be null.
const TableSchema kNote{"note",
                        {
                            {"id", "TEXT NOT NULL"},
                            {"content", "TEXT NOT NULL"},
                            {"created_at", "INTEGER NOT NULL"},
                            {"source_recording_id", "TEXT"},
                            {"content_hash", "TEXT NOT NULL"},
                        }};
const TableSchema kRule{"rule",
                        {
                            {"id", "TEXT NOT NULL"},
                            {"name", "TEXT NOT NULL"},
                            {"target", "TEXT NOT NULL"},
                            {"prompt", "TEXT NOT NULL"},
                            {"is_enabled", "INTEGER NOT NULL"},
                            {"created_at", "INTEGER NOT NULL"},
                            {"updated_at", "INTEGER NOT NULL"},
                        }};
const TableSchema kCorrection{"correction",
                              {
                                  {"id", "TEXT NOT NULL"},
                                  {"name", "TEXT NOT NULL"},
                                  {"prompt", "TEXT NOT NULL"},
                                  {"is_enabled", "INTEGER NOT NULL"},
                                  {"created_at", "INTEGER NOT NULL"},
                                  {"updated_at", "INTEGER NOT NULL"},
                              }};
const TableSchema kSnippet{"snippet",
                           {
                               {"id", "TEXT NOT NULL"},
                               {"trigger_text", "TEXT NOT NULL"},
                               {"expansion", "TEXT NOT NULL"},
                               {"is_enabled", "INTEGER NOT NULL"},
                               {"created_at", "INTEGER NOT NULL"},
                               {"updated_at", "INTEGER NOT NULL"},
                           }};
// The settings record's columns come from its field table.
const TableSchema& appSettingsTable()
{
    // Built at the first call rather than at program start, so it does not depend on another
    // source file's globals being initialized before this one's.
    static const TableSchema table = [] {
        TableSchema schema{"app_settings", {}};
        for (const SettingsField& field : appSettingsFields())
            schema.columns.append(ColumnSpec{field.column, field.declaration, field.sinceVersion});
        return schema;
    }();
    return table;
}

// Select and insert both take their column order from here, and update walks the same list, so a
// field keeps its place in all three.
QString columnList(const TableSchema& schema)
{
    QStringList names;
    for (const ColumnSpec& column : schema.columns) names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

// The words are chosen to follow "holds" in the message made by expect(), as in "holds nothing
// instead of a date" for a null cell.
QString typeName(platform::SqliteStatement::ColumnType type)
{
    using Type = platform::SqliteStatement::ColumnType;
    switch (type) {
    case Type::integer: return QStringLiteral("an integer");
    case Type::real: return QStringLiteral("a real number");
    case Type::text: return QStringLiteral("a text");
    case Type::blob: return QStringLiteral("binary data");
    case Type::null: return QStringLiteral("nothing");
    }
    return {};
}
}  // namespace

// The kind is database for every reason; only the cause tells a full disk from a store that cannot
// be written. Reasons without a counterpart keep the cause other, and SQLite's message is passed
// on in each case.
StoreError storeError(const platform::SqliteError& error)
{
    using Reason = platform::SqliteError::Reason;
    StoreError::Cause cause = StoreError::Cause::other;
    switch (error.reason) {
    case Reason::noSpace: cause = StoreError::Cause::noSpace; break;
    case Reason::fileSizeLimit: cause = StoreError::Cause::fileSizeLimit; break;
    case Reason::notWritable: cause = StoreError::Cause::notWritable; break;
    case Reason::readOnlyDisk: cause = StoreError::Cause::readOnlyDisk; break;
    case Reason::notADatabase: cause = StoreError::Cause::notALibrary; break;
    case Reason::other: break;
    }
    return {StoreError::Kind::database, error.message, cause};
}

const TableSchema& tableSchema(ModelKind kind, int schemaVersion)
{
    // Made once for every known version: contexts on any thread share them.
    using Tables = std::array<TableSchema, kAllModelKinds.size()>;
    // The version is itself the index, hence one entry more than there are versions; entry 0 stays
    // empty because the loop starts at 1. The one-argument overload called inside does not use
    // this array, so the initialization never enters itself.
    static const std::array<Tables, kLatestSchemaStep + 1> byVersion = [] {
        std::array<Tables, kLatestSchemaStep + 1> versions;
        for (int version = 1; version <= kLatestSchemaStep; ++version)
            for (ModelKind each : kAllModelKinds) {
                TableSchema& table = versions[std::size_t(version)][std::size_t(each)];
                table.table = tableSchema(each).table;
                // Columns are appended in their full-table order, but leaving one out moves those
                // after it forward, so a field number holds only for the table of its own version.
                for (const ColumnSpec& column : tableSchema(each).columns)
                    if (column.sinceVersion <= version) table.columns.append(column);
            }
        return versions;
    }();
    // A version below 1 gets the tables of version 1, and one above the latest step gets the
    // latest, so the index stays inside the array and off the empty entry 0.
    const int known = std::clamp(schemaVersion, 1, kLatestSchemaStep);
    return byVersion[std::size_t(known)][std::size_t(kind)];
}

const TableSchema& tableSchema(ModelKind kind)
{
    switch (kind) {
    case ModelKind::recording: return kRecording;
    case ModelKind::note: return kNote;
    case ModelKind::rule: return kRule;
    case ModelKind::correction: return kCorrection;
    case ModelKind::snippet: return kSnippet;
    case ModelKind::appSettings: return appSettingsTable();
    }
    return kRecording;
}

QString TableSchema::createSql(int schemaVersion) const
{
    // In SQLite an INTEGER PRIMARY KEY column is the table's own rowid, so looking up or ordering
    // by row_id needs no further index.
    QStringList parts{QStringLiteral("row_id INTEGER PRIMARY KEY")};
    for (const ColumnSpec& column : columns)
        if (column.sinceVersion <= schemaVersion)
            parts << QLatin1String(column.name) + QLatin1Char(' ') + QLatin1String(column.declaration);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(table), parts.join(QStringLiteral(", ")));
}

// Returns -1 when this table lacks the column, which is also the answer for a column newer than
// the version the table was cut down to. Check for it before passing the result to RowDecoder,
// which adds 1 and would read row_id.
int TableSchema::fieldIndex(const char* column) const
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (std::strcmp(columns[i].name, column) == 0) return int(i);
    return -1;
}

QString TableSchema::selectSql() const
{
    return QStringLiteral("SELECT row_id, %1 FROM %2 ORDER BY row_id").arg(columnList(*this), QLatin1String(table));
}

// Same result columns in the same order as selectSql(), so one decoder can read rows from either.
QString TableSchema::selectRowSql() const
{
    return QStringLiteral("SELECT row_id, %1 FROM %2 WHERE row_id = ?").arg(columnList(*this), QLatin1String(table));
}

QString TableSchema::insertSql() const
{
    QStringList marks;
    // The loop runs through columns.size() inclusive, giving one mark more than there are columns,
    // for row_id. A note has five columns and gets six marks: row_id is parameter 1 and the fields
    // are 2 to 6.
    for (qsizetype i = 0; i <= columns.size(); ++i) marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (row_id, %2) VALUES (%3)")
        .arg(QLatin1String(table), columnList(*this), marks.join(QStringLiteral(", ")));
}

// Here the fields come first and row_id last, unlike in insertSql(): for a note the fields are
// parameters 1 to 5 and row_id is 6. Binding must start one place earlier than for an insert.
QString TableSchema::updateSql() const
{
    QStringList sets;
    for (const ColumnSpec& column : columns) sets << QLatin1String(column.name) + QStringLiteral(" = ?");
    return QStringLiteral("UPDATE %1 SET %2 WHERE row_id = ?")
        .arg(QLatin1String(table), sets.join(QStringLiteral(", ")));
}

QString TableSchema::deleteSql() const
{
    return QStringLiteral("DELETE FROM %1 WHERE row_id = ?").arg(QLatin1String(table));
}
QString TableSchema::deleteAllSql() const { return QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)); }

// --- RowDecoder ---

void RowDecoder::fail(int field, const QString& problem)
{
    // The first failure is kept, because later ones in the same row would hide where the trouble
    // began.
    if (m_failure) return;
    m_failure = StoreError{StoreError::Kind::undecodableRow,
                           QStringLiteral("%1 row %2 cannot be read: column %3 %4")
                               .arg(QLatin1String(m_schema.table))
                               .arg(rowId())
                               .arg(QLatin1String(m_schema.columns.value(field).name), problem)};
}

// SQLite lets a cell hold another type than its column declares, so the actual type is checked
// before reading; otherwise SQLite would quietly convert, turning a text such as "abc" into 0.
bool RowDecoder::expect(int field, Type type, const char* what)
{
    const Type actual = m_statement.columnType(field + 1);
    if (actual == type) return true;
    fail(field, QStringLiteral("holds %1 instead of %2").arg(typeName(actual), QLatin1String(what)));
    return false;
}

// An empty result may be a stored empty text or a failure; only the recorded failure tells them
// apart.
QString RowDecoder::text(int field)
{
    return expect(field, Type::text, "a text") ? m_statement.columnText(field + 1) : QString();
}

std::optional<QString> RowDecoder::optionalText(int field)
{
    if (m_statement.columnType(field + 1) == Type::null) return std::nullopt;
    return text(field);
}

QUuid RowDecoder::uuid(int field)
{
    if (!expect(field, Type::text, "a UUID")) return {};
    const QString value = m_statement.columnText(field + 1);
    const QUuid uuid = QUuid::fromString(value);
    // QUuid::fromString() also takes forms such as braces and gives a null UUID for text it cannot
    // parse. Encoding the result again and comparing refuses both, while capital letters in the
    // stored text are accepted.
    if (value.size() != 36 || encodeUuid(uuid) != value.toLower()) {
        fail(field, QStringLiteral("holds no UUID"));
        return {};
    }
    return uuid;
}

std::optional<QUuid> RowDecoder::optionalUuid(int field)
{
    if (m_statement.columnType(field + 1) == Type::null) return std::nullopt;
    return uuid(field);
}

QDateTime RowDecoder::date(int field)
{
    if (!expect(field, Type::integer, "a date")) return {};
    // The years 1 to 9999 (UTC): beyond them days and seconds between dates
    // overflow, and such a row would sort and group as nonsense.
    constexpr qint64 kFirst = -62'135'596'800'000;  // 0001-01-01T00:00:00Z
    constexpr qint64 kLast = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
    const qint64 milliseconds = m_statement.columnInt64(field + 1);
    if (milliseconds < kFirst || milliseconds > kLast) {
        fail(field, QStringLiteral("holds %1, a date outside the years 1 to 9999").arg(milliseconds));
        return {};
    }
    return decodeDate(milliseconds);
}

qint64 RowDecoder::integer(int field)
{
    return expect(field, Type::integer, "an integer") ? m_statement.columnInt64(field + 1) : 0;
}

bool RowDecoder::flag(int field)
{
    if (!expect(field, Type::integer, "a flag")) return false;
    const qint64 value = m_statement.columnInt64(field + 1);
    // Any other number is refused rather than taken as true, so a 2 fails the row.
    if (value != 0 && value != 1) {
        fail(field, QStringLiteral("holds %1 instead of a flag").arg(value));
        return false;
    }
    return value == 1;
}

QStringList RowDecoder::textList(int field)
{
    if (!expect(field, Type::text, "a list of texts")) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(m_statement.columnText(field + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        fail(field, QStringLiteral("holds no list of texts"));
        return {};
    }
    QStringList list;
    // One entry that is not a text fails the whole list; an empty array is valid and gives an
    // empty list.
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) {
            fail(field, QStringLiteral("holds a list with an entry that is not a text"));
            return {};
        }
        list << value.toString();
    }
    return list;
}

// --- encodings ---

qint64 encodeDate(const QDateTime& date) { return date.toMSecsSinceEpoch(); }
// Only the moment is stored, not its time zone: noon at UTC+2 comes back as 10:00 UTC.
QDateTime decodeDate(qint64 milliseconds) { return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC); }

QString encodeTextList(const QStringList& list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

}  // namespace quilo
