/*
 * Maps each vendor to its stored name, its description and its pane, and builds a ready adapter
 * from the user's settings. Descriptions come from the adapter types, so names, fields and fixed
 * models are not repeated here. LLMProvider::make picks the adapter by vendor, returns none if a
 * needed value is blank, and passes the result through the LLMProvider constructor, which adds the
 * reasoning-stripping wrapper. The raw-value table and the loops over vendors depend on the order
 * of the Case enum.
 */
#include "intelligence/LLMVendor.h"

#include "intelligence/AnthropicAdapter.h"
#include "intelligence/AppleIntelligenceAdapter.h"
#include "intelligence/AzureOpenAIAdapter.h"
#include "intelligence/BedrockAdapter.h"
#include "intelligence/GeminiAdapter.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/OpenAIAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"

namespace quilo {

namespace {

// Indexed by Case, so the order must match the enum: gemini is 4 and finds "gemini". A new case
// needs its entry at the same position, or the later vendors would take each other's stored names.
const char* const kRawValues[] = {
    "appleIntelligence", "ollama",          "anthropic",  "openAI",    "gemini",   "xai",     "groq",
    "deepseek",          "mistral",         "openRouter", "fireworks", "together", "bedrock", "azureOpenAI",
    "customOpenAI",      "customAnthropic",
};

// A dictionary value counts when present and not blank; it is used trimmed.
std::optional<QString> required(const QHash<QString, QString>& fields, const char* id)
{
    // An absent id gives an empty string, so absent and blank values take the same path below.
    const QString value = fields.value(QString::fromLatin1(id)).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

}  // namespace

const QList<LLMVendor>& LLMVendor::allCases()
{
    static const QList<LLMVendor> all = [] {
        QList<LLMVendor> list;
        // Relies on the cases being consecutive, with customAnthropic last; a case added after it
        // would be left out here and in fromRawValue.
        for (int i = appleIntelligence; i <= customAnthropic; ++i) list.append(LLMVendor(Case(i)));
        return list;
    }();
    return all;
}

// Builds a new list on each call, in enum order: all vendors but appleIntelligence and ollama.
QList<LLMVendor> LLMVendor::cloudVendors()
{
    QList<LLMVendor> cloud;
    for (LLMVendor v : allCases())
        if (v.isCloud()) cloud.append(v);
    return cloud;
}

std::optional<LLMVendor> LLMVendor::fromRawValue(const QString& rawValue)
{
    for (int i = appleIntelligence; i <= customAnthropic; ++i)
        if (rawValue == QLatin1String(kRawValues[i])) return LLMVendor(Case(i));
    return std::nullopt;
}

QString LLMVendor::rawValue() const { return QString::fromLatin1(kRawValues[m_case]); }

// fields() returns a reference into this object, so an adapter's description must outlive the
// call, as the static one in GeminiAdapter does.
const VendorDescription& LLMVendor::description() const
{
    switch (m_case) {
    case appleIntelligence: return AppleIntelligenceAdapter::description();
    case ollama: return OllamaAdapter::description();
    case anthropic: return AnthropicAdapter::description();
    case openAI: return OpenAIAdapter::description();
    case gemini: return GeminiAdapter::description();
    case xai: return XAIAdapter::description();
    case groq: return GroqAdapter::description();
    case deepseek: return DeepSeekAdapter::description();
    case mistral: return MistralAdapter::description();
    case openRouter: return OpenRouterAdapter::description();
    case fireworks: return FireworksAdapter::description();
    case together: return TogetherAdapter::description();
    case bedrock: return BedrockAdapter::description();
    case azureOpenAI: return AzureOpenAIAdapter::description();
    case customOpenAI: return CustomOpenAIAdapter::description();
    case customAnthropic: return CustomAnthropicAdapter::description();
    }
    // Reached only by a value outside the enum, as each case returns above.
    return OpenAIAdapter::description();
}

QString LLMVendor::displayName() const { return description().displayName; }
QString LLMVendor::tagline() const { return description().taglineKey; }
const QList<LLMField>& LLMVendor::fields() const { return description().fields; }
// Having a value here is what makes hasFixedModel true, and make reads the model of the key-only
// vendors from it.
std::optional<QString> LLMVendor::defaultModel() const { return description().defaultModel; }
bool LLMVendor::isRecommended() const { return description().isRecommended; }

LLMVendor::Pane LLMVendor::pane() const
{
    if (m_case == appleIntelligence) return Pane::onDevice;
    if (m_case == ollama) return Pane::ollama;
    return Pane::cloud;
}

bool LLMVendor::isSupported() const
{
    if (m_case != appleIntelligence) return true;
    // Only unsupportedSystem counts as not supported. Any other reason for being unavailable still
    // gives true, so supported does not mean ready: make may return none all the same.
    const auto reason = AppleIntelligenceAdapter::availability();
    return !reason || reason->kind != AppleIntelligenceAdapter::Unavailability::Kind::unsupportedSystem;
}

QString paneRawValue(LLMVendor::Pane pane)
{
    switch (pane) {
    case LLMVendor::Pane::onDevice: return QStringLiteral("onDevice");
    case LLMVendor::Pane::ollama: return QStringLiteral("ollama");
    case LLMVendor::Pane::cloud: return QStringLiteral("cloud");
    }
    return {};
}

std::optional<LLMVendor::Pane> paneFromRawValue(const QString& rawValue)
{
    // Compares against paneRawValue, so each name is spelled in one place. A new pane must be
    // added to this list as well, or its stored name would not be recognised.
    for (LLMVendor::Pane pane : {LLMVendor::Pane::onDevice, LLMVendor::Pane::ollama, LLMVendor::Pane::cloud})
        if (paneRawValue(pane) == rawValue) return pane;
    return std::nullopt;
}

// An adapter that is already wrapped is kept as it is, so reasoning is not stripped twice. The
// cast works on the pointer without consuming it, and only the chosen branch moves it.
LLMProvider::LLMProvider(std::shared_ptr<const LLMAdapter> adapter)
    : m_adapter(std::dynamic_pointer_cast<const ReasoningStrippingAdapter>(adapter)
                    ? std::move(adapter)
                    : std::make_shared<ReasoningStrippingAdapter>(std::move(adapter)))
{}

const LLMAdapter& LLMProvider::unwrapped() const
{
    // The static cast holds because the constructor, whichever branch it takes, stores a
    // ReasoningStrippingAdapter.
    return *static_cast<const ReasoningStrippingAdapter&>(*m_adapter).wrapped();
}

// The apiKey argument serves only the vendors that need nothing but a key. The others that take a
// key read it from `fields`, so a key passed only as the argument gives none for them.
std::optional<LLMProvider> LLMProvider::make(LLMVendor vendor, const QString& apiKey,
                                             const QHash<QString, QString>& fields, GenerationProfile profile)
{
    const QString key = apiKey.trimmed();
    // Empty for a vendor without a fixed model; only the key-only group below uses it.
    const auto fixedModel = vendor.defaultModel().value_or(QString());
    // Takes the base pointer, so that every adapter type converts to it and the branches share one
    // return type.
    auto provider = [](std::shared_ptr<const LLMAdapter> adapter) {
        return std::optional<LLMProvider>(LLMProvider(std::move(adapter)));
    };

    switch (vendor.value()) {
    case LLMVendor::appleIntelligence:
        if (auto adapter = AppleIntelligenceAdapter::makeIfAvailable()) return provider(std::move(adapter));
        return std::nullopt;
    // Needs a model but no key.
    case LLMVendor::ollama:
        if (auto model = required(fields, "model")) return provider(std::make_shared<OllamaAdapter>(*model, profile));
        return std::nullopt;
    case LLMVendor::anthropic:
    case LLMVendor::gemini:
    case LLMVendor::xai:
    case LLMVendor::deepseek:
    case LLMVendor::openAI:
    case LLMVendor::groq:
    case LLMVendor::mistral:
        // One check covers the seven vendors of this group before the inner switch picks the type.
        if (key.isEmpty()) return std::nullopt;
        switch (vendor.value()) {
        case LLMVendor::anthropic: return provider(std::make_shared<AnthropicAdapter>(key, fixedModel, profile));
        case LLMVendor::gemini: return provider(std::make_shared<GeminiAdapter>(key, fixedModel, profile));
        case LLMVendor::xai: return provider(std::make_shared<XAIAdapter>(key, fixedModel, profile));
        case LLMVendor::deepseek: return provider(std::make_shared<DeepSeekAdapter>(key, fixedModel, profile));
        case LLMVendor::openAI: return provider(std::make_shared<OpenAIAdapter>(key, fixedModel));
        case LLMVendor::groq: return provider(std::make_shared<GroqAdapter>(key, fixedModel));
        // Only mistral is left here. A vendor added to the outer labels but not to this switch
        // would silently get a MistralAdapter.
        default: return provider(std::make_shared<MistralAdapter>(key, fixedModel));
        }
    case LLMVendor::openRouter:
    case LLMVendor::fireworks:
    case LLMVendor::together: {
        const auto k = required(fields, "apiKey");
        const auto model = required(fields, "model");
        // The values are read first and checked together, so the caller learns that something is
        // missing but not which field.
        if (!k || !model) return std::nullopt;
        if (vendor == LLMVendor::openRouter) return provider(std::make_shared<OpenRouterAdapter>(*k, *model, profile));
        // Unlike OpenRouterAdapter, this type and TogetherAdapter take no profile, so the choice
        // of profile has no effect on how they are built.
        if (vendor == LLMVendor::fireworks) return provider(std::make_shared<FireworksAdapter>(*k, *model));
        return provider(std::make_shared<TogetherAdapter>(*k, *model));
    }
    case LLMVendor::bedrock: {
        const auto region = required(fields, "region");
        const auto accessKey = required(fields, "accessKeyID");
        const auto secret = required(fields, "secretAccessKey");
        const auto model = required(fields, "modelID");
        // All four values are needed; the model comes from "modelID" here, not from "model" as in
        // the groups around it.
        if (!region || !accessKey || !secret || !model) return std::nullopt;
        return provider(std::make_shared<BedrockAdapter>(*region, *accessKey, *secret, *model));
    }
    case LLMVendor::azureOpenAI: {
        const auto endpoint = required(fields, "endpoint");
        const auto version = required(fields, "apiVersion");
        const auto k = required(fields, "apiKey");
        const auto deployment = required(fields, "deployment");
        // The deployment takes the place of a model name, so no "model" field is read.
        if (!endpoint || !version || !k || !deployment) return std::nullopt;
        return provider(std::make_shared<AzureOpenAIAdapter>(*endpoint, *version, *k, *deployment));
    }
    case LLMVendor::customOpenAI:
    case LLMVendor::customAnthropic: {
        const auto base = required(fields, "baseURL");
        const auto k = required(fields, "apiKey");
        const auto model = required(fields, "model");
        if (!base || !k || !model) return std::nullopt;
        // Both custom vendors need the same three fields and differ only in the adapter type built
        // from them.
        if (vendor == LLMVendor::customOpenAI)
            return provider(std::make_shared<CustomOpenAIAdapter>(*base, *k, *model));
        return provider(std::make_shared<CustomAnthropicAdapter>(*base, *k, *model));
    }
    }
    return std::nullopt;
}

}  // namespace quilo
