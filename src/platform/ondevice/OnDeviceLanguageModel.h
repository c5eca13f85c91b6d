#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <optional>

namespace quilo::platform {

// Why the operating system's own language model cannot be used.
struct OnDeviceUnavailability {
    enum class Kind {
        unsupportedSystem,  // the system has no on-device model (always so on Linux)
        deviceNotEligible,
        notEnabled,
        modelNotReady,
        other,  // a reason described by the system itself
    };
    Kind kind = Kind::unsupportedSystem;
    QString text;  // `other` only

    friend bool operator==(const OnDeviceUnavailability&, const OnDeviceUnavailability&) = default;
};

struct OnDeviceFailure {
    QString description;  // the system's own description; may be empty
};

// The operating system's language model. Each `respond` uses a session of its
// own that ends with the call.
class OnDeviceLanguageModel {
public:
    virtual ~OnDeviceLanguageModel() = default;

    // None when the model can be used.
    virtual std::optional<OnDeviceUnavailability> availability() const = 0;
    virtual QCoro::Task<std::expected<QString, OnDeviceFailure>> respond(QString instructions,
                                                                         QString prompt) const = 0;

    static const OnDeviceLanguageModel& shared();
    static void setShared(const OnDeviceLanguageModel* model);  // tests; not owned
};

// Linux has no on-device language model: always unavailable, never called.
class NoOnDeviceLanguageModel final : public OnDeviceLanguageModel {
public:
    std::optional<OnDeviceUnavailability> availability() const override { return OnDeviceUnavailability{}; }
    QCoro::Task<std::expected<QString, OnDeviceFailure>> respond(QString, QString) const override;
};

}  // namespace quilo::platform
