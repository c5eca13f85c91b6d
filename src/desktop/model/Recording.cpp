#include "desktop/model/Recording.h"

#include "core/Graphemes.h"

namespace quilo {

namespace {
constexpr qsizetype kPreviewLength = 100;  // user-perceived characters
}

QString recordPreview(const QString& content)
{
    // Only the start is read: a preview of megabytes of text costs what a short one does.
    const qsizetype cut = graphemePrefixLength(content, kPreviewLength);
    if (cut >= content.size()) return content;
    return content.left(cut) + QStringLiteral("...");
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
