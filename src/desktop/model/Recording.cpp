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

}  // namespace quilo
