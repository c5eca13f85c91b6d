#pragma once

#include "intelligence/LLMAdapter.h"

#include <QHash>
#include <memory>

namespace quilo {

// The sixteen polishing engines. The raw value is stored in the preferences
// and in credential account names, so it must never change.
class LLMVendor {
public:
    enum Case {
        appleIntelligence,
        ollama,
        anthropic,
        openAI,
        gemini,
        xai,
        groq,
        deepseek,
        mistral,
        openRouter,
        fireworks,
        together,
        bedrock,
        azureOpenAI,
        customOpenAI,
        customAnthropic,
    };
    enum class Pane { onDevice, ollama, cloud };

    constexpr LLMVendor(Case c) : m_case(c) {}
    constexpr Case value() const { return m_case; }

    static const QList<LLMVendor>& allCases();
    static QList<LLMVendor> cloudVendors();
    // Exactly one of the raw values (case-sensitive), else none.
    static std::optional<LLMVendor> fromRawValue(const QString& rawValue);

    QString rawValue() const;
    QString displayName() const;
    QString tagline() const;  // a text key
    const QList<LLMField>& fields() const;
    std::optional<QString> defaultModel() const;
    Pane pane() const;
    bool isCloud() const { return pane() == Pane::cloud; }
    bool isRecommended() const;
    bool hasFixedModel() const { return defaultModel().has_value(); }
    // False only for the on-device model where the system has none.
    bool isSupported() const;

    friend constexpr bool operator==(LLMVendor a, LLMVendor b) { return a.m_case == b.m_case; }

private:
    const VendorDescription& description() const;
    Case m_case;
};

QString paneRawValue(LLMVendor::Pane pane);
std::optional<LLMVendor::Pane> paneFromRawValue(const QString& rawValue);

inline size_t qHash(LLMVendor vendor, size_t seed = 0) { return ::qHash(int(vendor.value()), seed); }

// One ready adapter; always wrapped so that reasoning is stripped.
class LLMProvider {
public:
    explicit LLMProvider(std::shared_ptr<const LLMAdapter> adapter);

    const std::shared_ptr<const LLMAdapter>& adapter() const { return m_adapter; }
    // The vendor adapter inside the reasoning-stripping wrapper.
    const LLMAdapter& unwrapped() const;

    // A provider when the configuration is complete, else none. No I/O, but for
    // the on-device model it asks the system whether its model is available.
    static std::optional<LLMProvider> make(LLMVendor vendor, const QString& apiKey,
                                           const QHash<QString, QString>& fields, GenerationProfile profile);

private:
    std::shared_ptr<const LLMAdapter> m_adapter;
};

}  // namespace quilo
