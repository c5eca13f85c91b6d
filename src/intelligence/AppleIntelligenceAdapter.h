#pragma once

#include "intelligence/LLMAdapter.h"
#include "platform/ondevice/OnDeviceLanguageModel.h"

#include <memory>

namespace quilo {

// Rewrites with the operating system's own language model, so that nothing
// leaves the machine. Linux has none: the model always reports itself
// unavailable, and the factory never builds this adapter there.
class AppleIntelligenceAdapter final : public LLMAdapter {
public:
    using Unavailability = platform::OnDeviceUnavailability;
    static constexpr qsizetype kMaxInputCharacters = 6000;

    explicit AppleIntelligenceAdapter(
        const platform::OnDeviceLanguageModel& model = platform::OnDeviceLanguageModel::shared())
        : m_model(&model)
    {}
    static const VendorDescription& description();

    static std::optional<Unavailability> availability(
        const platform::OnDeviceLanguageModel& model = platform::OnDeviceLanguageModel::shared());
    // The adapter, already stripping reasoning, when the model can be used.
    static std::shared_ptr<const LLMAdapter> makeIfAvailable(
        const platform::OnDeviceLanguageModel& model = platform::OnDeviceLanguageModel::shared());

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    QCoro::Task<LLMResult> respond(QString instructions, QString prompt) const;
    static QString generationFailureMessage(const QString& description);
    // The English text of a reason (not localised).
    static QString unavailabilityText(const Unavailability& reason);

private:
    const platform::OnDeviceLanguageModel* m_model;
};

}  // namespace quilo
