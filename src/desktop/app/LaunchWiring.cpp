#include "desktop/app/LaunchWiring.h"

#include "core/Log.h"
#include "desktop/model/DefaultCorrections.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/StoreHealthCheck.h"

namespace quilo {

LaunchWiring::LaunchWiring(ModelContainer& container, platform::Preferences& preferences, SettingsManager& settings)
    : m_container(container), m_preferences(preferences), m_settings(settings)
{
}

void LaunchWiring::runFoundationSteps()
{
    ModelContext& context = m_container.mainContext();
    seedDefaultCorrections(context, m_preferences);

    const AppSettings settings = AppSettings::resolve(context);
    m_settings.sync(settings, context.fetch<Rule>().value_or(QList<Rule>{}));

    m_storeHealthy = StoreHealthCheck::verifyStore(m_container);
    if (m_storeHealthy) StoreHealthCheck::backupStore();
    else log(LogCategory::app).error("Store health check FAILED on launch — data may be corrupted");

    log(LogCategory::app).info("LaunchWiring: foundation steps done, storeHealthy={}", m_storeHealthy);
}

}  // namespace quilo
