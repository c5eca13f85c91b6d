/*
 * Keeps a SettingsManager in step with the stored settings and rules. feedSettingsMirror hangs a
 * link object on the context and syncs once; from then on the link turns the context's
 * modelChanged signal into the same sync.
 */
#include "desktop/model/SettingsMirrorFeed.h"

#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"

#include <QPointer>

namespace quilo {

void syncSettingsMirror(ModelContext& context, SettingsManager& mirror)
{
    const AppSettings settings = AppSettings::resolve(context);
    // A rule that cannot be read is left out; the others still apply.
    auto rules = context.fetch<Rule>({.skipUndecodable = true});
    if (!rules) {
        log(LogCategory::rules).error("syncSettingsManager: could not read the rules - {}", rules.error());
        // The mirror gets its own rules back, so new settings still reach it when the rules cannot
        // be read.
        mirror.sync(settings, mirror.rules());
        return;
    }
    mirror.sync(settings, *rules);
}

namespace {
// Lives as a child of the context; one per mirror.
class SettingsMirrorFeedLink : public QObject {
public:
    SettingsMirrorFeedLink(ModelContext& context, SettingsManager& mirror) : QObject(&context), m_mirror(&mirror)
    {
        // deleteLater waits for the event loop; until then the QPointer, cleared when the mirror
        // dies, stops a late signal from syncing it.
        connect(&mirror, &QObject::destroyed, this, &QObject::deleteLater);
        connect(&context, &ModelContext::modelChanged, this, [this, &context](ModelKind kind) {
            if ((kind == ModelKind::appSettings || kind == ModelKind::rule) && m_mirror)
                syncSettingsMirror(context, *m_mirror);
        });
    }
    SettingsManager* mirror() const { return m_mirror.data(); }

private:
    QPointer<SettingsManager> m_mirror;
};
}  // namespace

void feedSettingsMirror(ModelContext& context, SettingsManager& mirror)
{
    // A link whose mirror has died reports null, so it never matches a live one.
    for (QObject* child : context.children())
        if (auto* link = dynamic_cast<SettingsMirrorFeedLink*>(child); link && link->mirror() == &mirror) return;
    new SettingsMirrorFeedLink(context, mirror);
    syncSettingsMirror(context, mirror);
}

}  // namespace quilo
