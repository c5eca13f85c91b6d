#include "desktop/model/Recording.h"

#include "core/Graphemes.h"

namespace quilo {

namespace {
constexpr qsizetype kPreviewLength = 100;  // user-perceived characters
}

QString recordPreview(const QString& content)
{
    if (graphemeCount(content) <= kPreviewLength) return content;
    return graphemePrefix(content, kPreviewLength) + QStringLiteral("...");
}

Recording Recording::make(const QString& content, const QString& language, std::optional<QUuid> appliedRuleId,
                          std::optional<QString> contextApp)
{
    Recording r;
    r.id = QUuid::createUuid();
    r.content = content;
    r.createdAt = currentStoreTime();
    r.language = language;
    r.appliedRuleId = appliedRuleId;
    r.contextApp = std::move(contextApp);
    return r;
}

QString Recording::preview() const { return recordPreview(content); }

void Recording::bindFields(platform::SqliteStatement& s, int first) const
{
    s.bind(first, encodeUuid(id));
    s.bind(first + 1, content);
    s.bind(first + 2, encodeDate(createdAt));
    s.bind(first + 3, language);
    if (appliedRuleId) s.bind(first + 4, encodeUuid(*appliedRuleId)); else s.bindNull(first + 4);
    s.bind(first + 5, contextApp);
}

Recording Recording::decode(RowDecoder& row)
{
    Recording r;
    r.rowId = row.rowId();
    r.id = row.uuid(0);
    r.content = row.text(1);
    r.createdAt = row.date(2);
    r.language = row.text(3);
    r.appliedRuleId = row.optionalUuid(4);
    r.contextApp = row.optionalText(5);
    return r;
}

}  // namespace quilo
