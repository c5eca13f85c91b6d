/*
 * Chooses the language model the program uses: the one given to setShared, else the platform
 * factory's.
 */
#include "platform/ondevice/OnDeviceLanguageModel.h"

#include "platform/PlatformFactory.h"

namespace quilo::platform {

namespace {
const OnDeviceLanguageModel* gShared = nullptr;
}

QCoro::Task<std::expected<QString, OnDeviceFailure>> NoOnDeviceLanguageModel::respond(QString, QString) const
{
    co_return std::unexpected(OnDeviceFailure{QStringLiteral("unavailable on this system")});
}

const OnDeviceLanguageModel& OnDeviceLanguageModel::shared()
{
    if (gShared) return *gShared;
    return PlatformFactory::onDeviceLanguageModel();
}

// Null brings the factory's model back; a model set here must outlive its use.
void OnDeviceLanguageModel::setShared(const OnDeviceLanguageModel* model) { gShared = model; }

}  // namespace quilo::platform
