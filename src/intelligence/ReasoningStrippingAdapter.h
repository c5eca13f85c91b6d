#pragma once

#include "intelligence/LLMAdapter.h"

#include <memory>

namespace quilo {

// Some models put their reasoning between "<think>" and "</think>" in front of
// the answer; a dictation must never paste it.
namespace ReasoningHygiene {
// The answer without reasoning, trimmed; empty when reasoning never finished.
QString strip(const QString& answer);
}  // namespace ReasoningHygiene

// Wraps every adapter the factory builds: strips reasoning from each answer and
// reports an answer left empty as `empty`.
class ReasoningStrippingAdapter final : public LLMAdapter {
public:
    explicit ReasoningStrippingAdapter(std::shared_ptr<const LLMAdapter> wrapped) : m_wrapped(std::move(wrapped)) {}

    QCoro::Task<LLMResult> generate(QString system, QString user, CancellationToken cancel = {}) const override;
    QCoro::Task<ConnectionTest> testConnection(CancellationToken cancel = {}) const override;

    const std::shared_ptr<const LLMAdapter>& wrapped() const { return m_wrapped; }

private:
    std::shared_ptr<const LLMAdapter> m_wrapped;
};

}  // namespace quilo
