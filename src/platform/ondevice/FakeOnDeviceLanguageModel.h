#pragma once

#include "platform/ondevice/OnDeviceLanguageModel.h"

#include <QStringList>

namespace quilo::platform {

// Plays any availability and any answer, and records what it was asked.
class FakeOnDeviceLanguageModel final : public OnDeviceLanguageModel {
public:
    std::optional<OnDeviceUnavailability> unavailability;
    std::expected<QString, OnDeviceFailure> answer = QStringLiteral("OK");
    mutable QList<QPair<QString, QString>> calls;  // instructions, prompt

    std::optional<OnDeviceUnavailability> availability() const override { return unavailability; }
    QCoro::Task<std::expected<QString, OnDeviceFailure>> respond(QString instructions, QString prompt) const override
    {
        calls.append({instructions, prompt});
        co_return answer;
    }
};

}  // namespace quilo::platform
