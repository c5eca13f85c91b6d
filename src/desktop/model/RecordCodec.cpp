/*
 * Translates each stored record type to and from its table row. For the five plain records, `bind`
 * writes fields at fixed offsets from `first` and `decode` reads them back by the same zero-based
 * positions, so the two must change together with the table's column order. The settings record
 * instead walks `appSettingsFields()` and finds each column by name, which lets it work with a
 * store whose schema lacks some of them. `rowId` is never bound here; it only comes back from the
 * row when decoding.
 */
#include "desktop/model/RecordCodec.h"

#include "desktop/model/AppSettings.h"
#include "desktop/model/Correction.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsFields.h"
#include "desktop/model/Snippet.h"

#include <QSet>

namespace quilo {

namespace {
// Rows repeat a handful of languages and applications: each such text is
// held once, shared by every row that names it, where a year of dictations
// would otherwise hold a copy per row. The few values met stay for the run.
QString sharedText(QString text)
{
    // These limits bound the cache to 512 texts of at most 256 UTF-16 units, 131,072 units in all
    // per thread.
    constexpr qsizetype kMostKept = 512;
    constexpr qsizetype kLongestKept = 256;
    // One set per thread, so lookups need no lock, and a text is shared only among rows decoded on
    // the same thread.
    thread_local QSet<QString> kept;
    // Long texts leave before the lookup, so they are neither hashed nor kept.
    if (text.size() > kLongestKept) return text;
    // Returning the kept string shares its buffer through Qt's implicit sharing, and the freshly
    // decoded copy is released.
    if (const auto it = kept.constFind(text); it != kept.constEnd()) return *it;
    // Once the set is full nothing is evicted: texts already kept are still shared, and new ones
    // pass through as their own copies.
    if (kept.size() < kMostKept) kept.insert(text);
    return text;
}
}  // namespace

template <>
void RecordCodec<Recording>::bind(const Recording& r, platform::SqliteStatement& s, int first, const TableSchema&)
{
    // Column n goes to parameter first + n: with `first` = 1, the rule id in column 4 is parameter
    // 5.
    s.bind(first, encodeUuid(r.id));
    s.bind(first + 1, r.content);
    s.bind(first + 2, encodeDate(r.createdAt));
    s.bind(first + 3, r.language);
    // A missing id is stored as NULL, which `decode` reads back through `optionalUuid` as an empty
    // optional.
    if (r.appliedRuleId)
        s.bind(first + 4, encodeUuid(*r.appliedRuleId));
    else
        s.bindNull(first + 4);
    s.bind(first + 5, r.contextApp);
}

template <>
Recording RecordCodec<Recording>::decode(RowDecoder& row)
{
    Recording r;
    r.rowId = row.rowId();
    r.id = row.uuid(0);
    r.content = row.text(1);
    r.createdAt = row.date(2);
    r.language = sharedText(row.text(3));
    r.appliedRuleId = row.optionalUuid(4);
    // Only a present value goes through the cache; otherwise `contextApp` stays empty, distinct
    // from an empty text.
    if (auto app = row.optionalText(5)) r.contextApp = sharedText(std::move(*app));
    return r;
}

template <>
void RecordCodec<Note>::bind(const Note& n, platform::SqliteStatement& s, int first, const TableSchema&)
{
    s.bind(first, encodeUuid(n.id));
    s.bind(first + 1, n.content);
    s.bind(first + 2, encodeDate(n.createdAt));
    if (n.sourceRecordingId)
        s.bind(first + 3, encodeUuid(*n.sourceRecordingId));
    else
        s.bindNull(first + 3);
    // The hash is stored as the record carries it; it is not recomputed from `content`, here or in
    // `decode`.
    s.bind(first + 4, n.contentHash);
}

template <>
Note RecordCodec<Note>::decode(RowDecoder& row)
{
    Note n;
    n.rowId = row.rowId();
    n.id = row.uuid(0);
    n.content = row.text(1);
    n.createdAt = row.date(2);
    n.sourceRecordingId = row.optionalUuid(3);
    n.contentHash = row.text(4);
    return n;
}

template <>
void RecordCodec<Rule>::bind(const Rule& r, platform::SqliteStatement& s, int first, const TableSchema&)
{
    s.bind(first, encodeUuid(r.id));
    s.bind(first + 1, r.name);
    s.bind(first + 2, r.target);
    s.bind(first + 3, r.prompt);
    s.bind(first + 4, r.isEnabled);
    s.bind(first + 5, encodeDate(r.createdAt));
    // Both dates are written as they stand in the record, so whoever edits a rule must set
    // `updatedAt` before storing it.
    s.bind(first + 6, encodeDate(r.updatedAt));
}

template <>
Rule RecordCodec<Rule>::decode(RowDecoder& row)
{
    Rule r;
    r.rowId = row.rowId();
    r.id = row.uuid(0);
    r.name = row.text(1);
    r.target = row.text(2);
    r.prompt = row.text(3);
    r.isEnabled = row.flag(4);
    r.createdAt = row.date(5);
    r.updatedAt = row.date(6);
    return r;
}

template <>
void RecordCodec<Correction>::bind(const Correction& c, platform::SqliteStatement& s, int first, const TableSchema&)
{
    s.bind(first, encodeUuid(c.id));
    s.bind(first + 1, c.name);
    s.bind(first + 2, c.prompt);
    s.bind(first + 3, c.isEnabled);
    s.bind(first + 4, encodeDate(c.createdAt));
    s.bind(first + 5, encodeDate(c.updatedAt));
}

template <>
Correction RecordCodec<Correction>::decode(RowDecoder& row)
{
    Correction c;
    c.rowId = row.rowId();
    c.id = row.uuid(0);
    c.name = row.text(1);
    c.prompt = row.text(2);
    c.isEnabled = row.flag(3);
    c.createdAt = row.date(4);
    c.updatedAt = row.date(5);
    return c;
}

// `s` is the statement here, but the record being filled in `decode` below.
template <>
void RecordCodec<Snippet>::bind(const Snippet& snippet, platform::SqliteStatement& s, int first, const TableSchema&)
{
    s.bind(first, encodeUuid(snippet.id));
    s.bind(first + 1, snippet.trigger);
    s.bind(first + 2, snippet.expansion);
    s.bind(first + 3, snippet.isEnabled);
    s.bind(first + 4, encodeDate(snippet.createdAt));
    s.bind(first + 5, encodeDate(snippet.updatedAt));
}

template <>
Snippet RecordCodec<Snippet>::decode(RowDecoder& row)
{
    Snippet s;
    s.rowId = row.rowId();
    s.id = row.uuid(0);
    s.trigger = row.text(1);
    s.expansion = row.text(2);
    s.isEnabled = row.flag(3);
    s.createdAt = row.date(4);
    s.updatedAt = row.date(5);
    return s;
}

namespace {
// Merges several lambdas into one callable: it inherits from each and brings their call operators
// into one overload set, from which `std::visit` picks by the type of the member pointer.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
}  // namespace

// The settings record follows its field table, column by column.
template <>
void RecordCodec<AppSettings>::bind(const AppSettings& a, platform::SqliteStatement& s, int first,
                                    const TableSchema& schema)
{
    for (const SettingsField& field : appSettingsFields()) {
        // Looked up by name because the store's table may have fewer columns than the field list,
        // which would shift fixed positions.
        const int column = schema.fieldIndex(field.column);
        if (column < 0) continue;  // a column of a later version than the store's
        const int index = first + column;
        // For a string list the exact non-template overload wins over the generic one, so it is
        // encoded as text first; the other member types are bound directly.
        std::visit(Overloaded{
                       [&](QStringList AppSettings::* member) { s.bind(index, encodeTextList(a.*member)); },
                       [&](auto member) { s.bind(index, a.*member); },
                   },
                   field.member);
    }
}

template <>
AppSettings RecordCodec<AppSettings>::decode(RowDecoder& row)
{
    AppSettings a;
    a.rowId = row.rowId();
    for (const SettingsField& field : appSettingsFields()) {
        // A store of an earlier version has not got the column yet: the field keeps its default.
        const int index = row.schema().fieldIndex(field.column);
        if (index < 0) continue;
        // One overload per alternative of `SettingsField::Member`, without a generic fallback: a
        // new alternative does not compile until its way of reading is added here.
        std::visit(Overloaded{
                       [&](QString AppSettings::* member) { a.*member = row.text(index); },
                       [&](QStringList AppSettings::* member) { a.*member = row.textList(index); },
                       [&](qint64 AppSettings::* member) { a.*member = row.integer(index); },
                       [&](bool AppSettings::* member) { a.*member = row.flag(index); },
                   },
                   field.member);
    }
    return a;
}

}  // namespace quilo
