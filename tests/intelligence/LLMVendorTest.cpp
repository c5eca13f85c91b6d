/*
 * Pins down the vendor catalogue and the factory that turns a vendor and the user's settings into
 * a ready adapter. The catalogue says which fields a vendor asks for and whether its model is
 * fixed; the factory uses a key argument for fixed-model vendors and a dictionary of field values
 * for the others that need settings. A built provider wraps the vendor's adapter in one that
 * strips reasoning, so the tests unwrap it to see the values passed in. The on-device vendor
 * depends on a process-wide shared model, which the last test replaces and then restores.
 */
#include "intelligence/AnthropicAdapter.h"
#include "intelligence/AzureOpenAIAdapter.h"
#include "intelligence/BedrockAdapter.h"
#include "intelligence/GeminiAdapter.h"
#include "intelligence/LLMVendor.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/OpenAIAdapter.h"
#include "intelligence/ReasoningStrippingAdapter.h"
#include "platform/ondevice/FakeOnDeviceLanguageModel.h"

#include <gtest/gtest.h>

using namespace quilo;
using V = LLMVendor;

// Rows are in catalogue order, which the loop checks along with the content. Raw values are
// matched exactly when read back, so changing one would make a previously written value
// unreadable.
TEST(LLMVendor, CatalogueListsTheSixteenVendors)
{
    const struct {
        V vendor;
        const char* raw;
        const char* name;
        V::Pane pane;
        QStringList fields;
        // Set for vendors with a fixed model, whose only field is the key. For the other cloud
        // vendors it is nullopt, and one of their fields names the model or deployment instead.
        std::optional<QString> model;
    } cases[] = {
        {V::appleIntelligence, "appleIntelligence", "Apple Intelligence", V::Pane::onDevice, {}, std::nullopt},
        {V::ollama, "ollama", "Ollama", V::Pane::ollama, {}, std::nullopt},
        {V::anthropic,
         "anthropic",
         "Anthropic Claude",
         V::Pane::cloud,
         {"apiKey"},
         QStringLiteral("claude-sonnet-4-6")},
        {V::openAI, "openAI", "OpenAI", V::Pane::cloud, {"apiKey"}, QStringLiteral("gpt-4.1-2025-04-14")},
        {V::gemini, "gemini", "Google Gemini", V::Pane::cloud, {"apiKey"}, QStringLiteral("gemini-3.5-flash")},
        {V::xai, "xai", "xAI Grok", V::Pane::cloud, {"apiKey"}, QStringLiteral("grok-4.3")},
        {V::groq, "groq", "Groq", V::Pane::cloud, {"apiKey"}, QStringLiteral("llama-3.3-70b-versatile")},
        {V::deepseek, "deepseek", "DeepSeek", V::Pane::cloud, {"apiKey"}, QStringLiteral("deepseek-v4-flash")},
        {V::mistral, "mistral", "Mistral", V::Pane::cloud, {"apiKey"}, QStringLiteral("mistral-large-latest")},
        {V::openRouter, "openRouter", "OpenRouter", V::Pane::cloud, {"apiKey", "model"}, std::nullopt},
        {V::fireworks, "fireworks", "Fireworks AI", V::Pane::cloud, {"apiKey", "model"}, std::nullopt},
        {V::together, "together", "Together AI", V::Pane::cloud, {"apiKey", "model"}, std::nullopt},
        {V::bedrock,
         "bedrock",
         "AWS Bedrock",
         V::Pane::cloud,
         {"region", "accessKeyID", "secretAccessKey", "modelID"},
         std::nullopt},
        {V::azureOpenAI,
         "azureOpenAI",
         "Azure OpenAI",
         V::Pane::cloud,
         {"endpoint", "apiVersion", "apiKey", "deployment"},
         std::nullopt},
        {V::customOpenAI,
         "customOpenAI",
         "Custom (OpenAI-compatible)",
         V::Pane::cloud,
         {"baseURL", "apiKey", "model"},
         std::nullopt},
        {V::customAnthropic,
         "customAnthropic",
         "Custom (Anthropic-compatible)",
         V::Pane::cloud,
         {"baseURL", "apiKey", "model"},
         std::nullopt},
    };
    // This has to be fatal: the loop indexes allCases() by row and would run past the end of a
    // shorter list.
    ASSERT_EQ(V::allCases().size(), 16);
    int index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(V::allCases().at(index++), c.vendor) << c.raw;
        EXPECT_EQ(c.vendor.rawValue(), QString::fromLatin1(c.raw));
        EXPECT_EQ(V::fromRawValue(QString::fromLatin1(c.raw)), c.vendor);
        EXPECT_EQ(c.vendor.displayName(), QString::fromUtf8(c.name));
        EXPECT_EQ(c.vendor.tagline(), textKey("ai_tagline_", QString::fromLatin1(c.raw)));
        EXPECT_EQ(c.vendor.pane(), c.pane);
        EXPECT_EQ(c.vendor.isCloud(), c.pane == V::Pane::cloud);
        EXPECT_EQ(c.vendor.defaultModel(), c.model) << c.raw;
        EXPECT_EQ(c.vendor.hasFixedModel(), c.model.has_value());
        // Exactly one vendor is recommended, since this compares against openAI for every row.
        EXPECT_EQ(c.vendor.isRecommended(), c.vendor == V::openAI);
        QStringList ids;
        // Field order matters, because the collected ids are compared as a list and later checks
        // address fields by index.
        for (const LLMField& field : c.vendor.fields()) {
            ids << field.id;
            EXPECT_EQ(field.labelKey, textKey("ai_field_", field.id));
            // Of the two AWS credentials only secretAccessKey is secret; accessKeyID is not.
            EXPECT_EQ(field.isSecret,
                      field.id == QLatin1String("apiKey") || field.id == QLatin1String("secretAccessKey"));
        }
        EXPECT_EQ(ids, c.fields) << c.raw;
    }
    const QList<V> cloud = V::cloudVendors();
    // The 16 vendors less the on-device one and Ollama, which have panes of their own.
    ASSERT_EQ(cloud.size(), 14);
    EXPECT_EQ(cloud.first(), V::anthropic);
    EXPECT_EQ(cloud.last(), V::customAnthropic);
    // Lookup neither folds case nor trims: "OpenAI" is the display name, while the raw value is
    // "openAI".
    for (const char* bad : {"OpenAI", "openai", "", " openAI", "Ollama"})
        EXPECT_FALSE(V::fromRawValue(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(paneFromRawValue(QStringLiteral("cloud")), V::Pane::cloud);
    EXPECT_FALSE(paneFromRawValue(QStringLiteral("Cloud")));

    // Text keys are the identifiers in lower snake case.
    EXPECT_EQ(V(V::azureOpenAI).tagline(), QStringLiteral("ai_tagline_azure_open_ai"));
    // A run of capitals stays one word, so accessKeyID ends in "_id" and baseURL in "_url", not in
    // single letters.
    EXPECT_EQ(V(V::bedrock).fields().at(1).labelKey, QStringLiteral("ai_field_access_key_id"));
    EXPECT_EQ(V(V::customOpenAI).fields().at(0).labelKey, QStringLiteral("ai_field_base_url"));
    EXPECT_EQ(textKey("ai_tagline_", QStringLiteral("xai")), QStringLiteral("ai_tagline_xai"));

    // Index 1 is the model field for the three vendors asked below, whose fields are apiKey and
    // then model. For customOpenAI the base URL comes first, which moves the model to index 2, and
    // it has no placeholder.
    const auto placeholder = [](V v) { return v.fields().at(1).placeholder; };
    EXPECT_EQ(placeholder(V::openRouter), QStringLiteral("provider/model-id"));
    EXPECT_EQ(placeholder(V::fireworks), QStringLiteral("accounts/fireworks/models/") + QChar(0x2026));
    EXPECT_EQ(placeholder(V::together), QStringLiteral("organization/model-id"));
    EXPECT_FALSE(V(V::customOpenAI).fields().at(2).placeholder);
}

TEST(LLMProvider, FactoryBuildsOnlyCompleteConfigurations)
{
    using Fields = QHash<QString, QString>;
    // The padding is deliberate: the factory must trim both values, which the checks after the
    // table confirm as "k" and "m".
    const Fields keyAndModel{{"apiKey", " k "}, {"model", " m "}};
    // A required value that is missing and one that is blank both prevent a build: Bedrock lacks
    // its modelID entirely, while Azure has an empty deployment. The key argument and the
    // dictionary do not stand in for each other, so openRouter with "k" as argument but no apiKey
    // entry is refused. Ollama needs a model and no key.
    const struct {
        V vendor;
        QString apiKey;
        Fields fields;
        bool built;
    } cases[] = {
        {V::openAI, " \n ", {}, false},
        {V::openAI, " sk-1 \n", {}, true},
        {V::openAI, "", {{"apiKey", "from-dictionary"}}, false},  // the argument counts for fixed-model vendors
        {V::anthropic, "k", {}, true},
        {V::gemini, "k", {}, true},
        {V::xai, "k", {}, true},
        {V::deepseek, "k", {}, true},
        {V::groq, "k", {}, true},
        {V::mistral, "k", {}, true},
        {V::openRouter, "k", {{"apiKey", "k"}, {"model", "  "}}, false},
        {V::openRouter, "", keyAndModel, true},  // only the dictionary counts
        {V::openRouter, "k", {{"model", "m"}}, false},
        {V::fireworks, "", keyAndModel, true},
        {V::together, "", {{"apiKey", "k"}}, false},
        {V::bedrock, "", {{"region", "us-east-1"}, {"accessKeyID", "a"}, {"secretAccessKey", "s"}}, false},
        {V::bedrock,
         "",
         {{"region", "us-east-1"}, {"accessKeyID", "a"}, {"secretAccessKey", "s"}, {"modelID", "m"}},
         true},
        {V::azureOpenAI,
         "",
         {{"endpoint", "https://x"}, {"apiVersion", "v"}, {"apiKey", "k"}, {"deployment", ""}},
         false},
        {V::azureOpenAI,
         "",
         {{"endpoint", "https://x"}, {"apiVersion", "v"}, {"apiKey", "k"}, {"deployment", "d"}},
         true},
        {V::customOpenAI, "", {{"baseURL", "https://x"}, {"apiKey", "k"}, {"model", "m"}}, true},
        {V::customAnthropic, "", {{"baseURL", "https://x"}, {"model", "m"}}, false},
        {V::ollama, "ignored", {{"model", ""}}, false},
        {V::ollama, "", {{"model", " llama3 "}}, true},
        {V::appleIntelligence, "", {}, false},  // the system has no on-device model
    };
    for (const auto& c : cases) {
        const auto provider = LLMProvider::make(c.vendor, c.apiKey, c.fields, GenerationProfile::lowLatency);
        EXPECT_EQ(provider.has_value(), c.built) << c.vendor.rawValue().toStdString() << " " << c.apiKey.toStdString();
        if (provider) {
            // The outermost adapter must be the reasoning stripper for every vendor that builds,
            // otherwise reasoning in the reply text could reach the user for that vendor.
            EXPECT_NE(dynamic_cast<const ReasoningStrippingAdapter*>(provider->adapter().get()), nullptr);
        }
    }

    const auto openAI = LLMProvider::make(V::openAI, " sk-1 \n", {}, GenerationProfile::lowLatency);
    // The cast goes through unwrapped() because the provider's own adapter is the wrapper, which
    // would not match OpenAIAdapter.
    const auto* adapter = dynamic_cast<const OpenAIAdapter*>(&openAI->unwrapped());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->apiKey(), QStringLiteral("sk-1"));
    // No model was supplied, so this is the vendor's default from the catalogue.
    EXPECT_EQ(adapter->modelID(), QStringLiteral("gpt-4.1-2025-04-14"));

    const auto router = LLMProvider::make(V::openRouter, "", keyAndModel, GenerationProfile::lowLatency);
    const auto* routerAdapter = dynamic_cast<const OpenRouterAdapter*>(&router->unwrapped());
    ASSERT_NE(routerAdapter, nullptr);
    EXPECT_EQ(routerAdapter->apiKey(), QStringLiteral("k"));
    EXPECT_EQ(routerAdapter->modelID(), QStringLiteral("m"));
    EXPECT_EQ(routerAdapter->profile(), GenerationProfile::lowLatency);

    const auto bedrock = LLMProvider::make(
        V::bedrock, "", {{"region", " eu-west-1 "}, {"accessKeyID", "a"}, {"secretAccessKey", "s"}, {"modelID", "m"}},
        GenerationProfile::lowLatency);
    // Casting to a reference throws on a wrong type, so a wrong adapter fails the test here
    // without a separate null check.
    EXPECT_EQ(dynamic_cast<const BedrockAdapter&>(bedrock->unwrapped()).region(), QStringLiteral("eu-west-1"));
    const auto ollama = LLMProvider::make(V::ollama, "", {{"model", " llama3 "}}, GenerationProfile::quality);
    EXPECT_EQ(dynamic_cast<const OllamaAdapter&>(ollama->unwrapped()).modelID(), QStringLiteral("llama3"));
    // Built with quality, where the router above used lowLatency, so a factory that ignored its
    // profile argument would fail one of the two.
    EXPECT_EQ(dynamic_cast<const OllamaAdapter&>(ollama->unwrapped()).profile(), GenerationProfile::quality);
    const auto azure = LLMProvider::make(
        V::azureOpenAI, "", {{"endpoint", "https://x"}, {"apiVersion", "v"}, {"apiKey", "k"}, {"deployment", "d"}},
        GenerationProfile::lowLatency);
    EXPECT_EQ(dynamic_cast<const AzureOpenAIAdapter&>(azure->unwrapped()).deployment(), QStringLiteral("d"));
}

// Supported and usable are separate states. Without a shared model the vendor is unsupported; with
// one that is not ready it is supported but cannot be built; once the model is available the
// factory succeeds.
TEST(LLMProvider, OnDeviceModelOnlyWhenTheSystemOffersOne)
{
    // Linux: none, and the vendor reads as unsupported.
    EXPECT_FALSE(V(V::appleIntelligence).isSupported());
    EXPECT_TRUE(V(V::ollama).isSupported());

    platform::FakeOnDeviceLanguageModel model;
    // From here on the process-wide pointer refers to a local object, so it must be cleared before
    // the test returns.
    platform::OnDeviceLanguageModel::setShared(&model);
    model.unavailability = platform::OnDeviceUnavailability{platform::OnDeviceUnavailability::Kind::modelNotReady, {}};
    EXPECT_FALSE(LLMProvider::make(V::appleIntelligence, "", {}, GenerationProfile::lowLatency));
    EXPECT_TRUE(V(V::appleIntelligence).isSupported());
    model.unavailability.reset();
    const auto provider = LLMProvider::make(V::appleIntelligence, "", {}, GenerationProfile::lowLatency);
    EXPECT_TRUE(provider.has_value());
    // The checks above are non-fatal, so this line is reached even when one of them fails, and no
    // later test sees a pointer to the destroyed model.
    platform::OnDeviceLanguageModel::setShared(nullptr);
}
