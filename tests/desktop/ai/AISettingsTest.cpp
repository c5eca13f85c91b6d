#include "support/AIFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;
using V = LLMVendor;

TEST(AISettings, StartsFromWhatIsStored)
{
    const struct {
        std::optional<QVariant> stored;
        std::optional<V> vendor;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QVariant(QStringLiteral("openAI")), V::openAI},
        {QVariant(QStringLiteral("OpenAI")), std::nullopt},
        {QVariant(QStringLiteral("bedrock")), V::bedrock},
        {QVariant(true), std::nullopt},
        // No on-device model on this system: no vendor, but the stored text stays.
        {QVariant(QStringLiteral("appleIntelligence")), std::nullopt},
    };
    for (const auto& c : cases) {
        AISettingsFixture f;
        if (c.stored) f.preferences.setValue(AISettings::kVendorKey, *c.stored);
        f.preferences.setValue(AISettings::kOllamaModelKey, QStringLiteral("llama3:8b"));
        QSignalSpy changes(&f.preferences, &platform::Preferences::changed);
        const auto settings = f.makeSettings();
        EXPECT_EQ(settings->vendor(), c.vendor) << (c.stored ? c.stored->toString().toStdString() : "none");
        EXPECT_EQ(settings->ollamaModel(), QStringLiteral("llama3:8b"));
        EXPECT_EQ(changes.count(), 0) << "initial values are not written back";
        EXPECT_EQ(f.preferences.value(AISettings::kVendorKey), c.stored.value_or(QVariant()));
    }
    AISettingsFixture fresh;
    EXPECT_TRUE(fresh.makeSettings()->ollamaModel().isEmpty());
}

TEST(AISettings, VendorAndModelAreStoredOnRealChangesOnly)
{
    AISettingsFixture f;
    const auto settings = f.makeSettings();
    QSignalSpy configured(settings.get(), &AISettings::configurationChanged);
    QSignalSpy vendorChanged(settings.get(), &AISettings::vendorChanged);

    settings->setVendor(V::anthropic);
    EXPECT_EQ(f.preferences.stringValue(AISettings::kVendorKey), QStringLiteral("anthropic"));
    settings->setVendor(V::anthropic);
    EXPECT_EQ(configured.count(), 1);
    EXPECT_EQ(vendorChanged.count(), 1);
    settings->setVendor(std::nullopt);
    EXPECT_FALSE(f.preferences.contains(AISettings::kVendorKey));
    EXPECT_EQ(configured.count(), 2);

    settings->setOllamaModel(QStringLiteral(" qwen3 "));
    EXPECT_EQ(f.preferences.stringValue(AISettings::kOllamaModelKey), QStringLiteral(" qwen3 ")) << "stored as picked";
    settings->setOllamaModel(QStringLiteral(" qwen3 "));
    EXPECT_EQ(configured.count(), 3);
    settings->setOllamaModel(QString());
    EXPECT_FALSE(f.preferences.contains(AISettings::kOllamaModelKey));
    EXPECT_EQ(configured.count(), 4);
}

TEST(AISettings, PlainFieldsGoToPreferencesAndSecretsToTheKeyringOnly)
{
    AISettingsFixture f;
    const auto settings = f.makeSettings();
    QSignalSpy configured(settings.get(), &AISettings::configurationChanged);

    EXPECT_TRUE(
        f.setField(*settings, V::azureOpenAI, "endpoint", QStringLiteral("  https://res.openai.azure.com/ \n")));
    EXPECT_EQ(f.preferences.stringValue(QStringLiteral("quilo.ai.field.azureOpenAI.endpoint")),
              QStringLiteral("https://res.openai.azure.com/"));
    EXPECT_TRUE(f.setField(*settings, V::azureOpenAI, "apiKey", QStringLiteral("  az-secret\n")));
    EXPECT_EQ(f.secrets.items().value(QStringLiteral("ai.azureOpenAI.apiKey")), QStringLiteral("az-secret"));
    for (const QString& key : f.preferences.keys())
        EXPECT_FALSE(f.preferences.value(key).toString().contains(QStringLiteral("az-secret"))) << key.toStdString();

    const auto values = runTask(settings->fieldValues(V::azureOpenAI));
    EXPECT_EQ(values,
              (QHash<QString, QString>{{"endpoint", "https://res.openai.azure.com/"},
                                       {"apiVersion", ""},
                                       {"apiKey", "az-secret"},
                                       {"deployment", ""}}));

    // Blank values remove what was stored; the facade hears of every edit, changed or not.
    EXPECT_TRUE(f.setField(*settings, V::azureOpenAI, "endpoint", QStringLiteral("   ")));
    EXPECT_FALSE(f.preferences.contains(QStringLiteral("quilo.ai.field.azureOpenAI.endpoint")));
    EXPECT_TRUE(f.setField(*settings, V::azureOpenAI, "apiKey", QString()));
    EXPECT_FALSE(f.secrets.items().contains(QStringLiteral("ai.azureOpenAI.apiKey")));
    EXPECT_TRUE(f.setField(*settings, V::azureOpenAI, "apiKey", QString()));
    EXPECT_EQ(configured.count(), 5);

    // Values are kept per vendor.
    EXPECT_TRUE(f.setField(*settings, V::openRouter, "model", QStringLiteral("a/b")));
    EXPECT_TRUE(f.setField(*settings, V::together, "model", QStringLiteral("c/d")));
    EXPECT_EQ(runTask(settings->fieldValues(V::openRouter)).value("model"), QStringLiteral("a/b"));
}

TEST(AISettings, FieldDictionaries)
{
    AISettingsFixture f;
    const auto settings = f.makeSettings();
    const auto bedrock = runTask(settings->fieldValues(V::bedrock));
    EXPECT_EQ(bedrock.size(), 4);
    for (const QString& value : bedrock) EXPECT_TRUE(value.isEmpty());
    settings->setOllamaModel(QStringLiteral("llama3"));
    EXPECT_EQ(runTask(settings->fieldValues(V::ollama)), (QHash<QString, QString>{{"model", "llama3"}}));
    EXPECT_TRUE(runTask(settings->fieldValues(V::appleIntelligence)).isEmpty());
}

TEST(AISettings, ASecretTheKeyringRefusesIsReportedAndLogged)
{
    AISettingsFixture f;
    const auto settings = f.makeSettings();
    f.secrets.setAvailable(false);
    LogCapture logs;
    EXPECT_FALSE(f.setField(*settings, V::openAI, "apiKey", QStringLiteral("sk-never-stored")));
    EXPECT_FALSE(f.setField(*settings, V::openAI, "apiKey", QString())) << "a delete that fails is a failure too";
    // No fallback into the preferences: they only note, by account name, that
    // the key typed last is not stored (for the next start to tell).
    EXPECT_EQ(f.preferences.keys(), QStringList{QStringLiteral("quilo.ai.unstoredSecrets")});
    EXPECT_EQ(f.preferences.stringListValue(QStringLiteral("quilo.ai.unstoredSecrets")),
              QStringList{QStringLiteral("ai.openAI.apiKey")});
    bool logged = false;
    for (const LogRecord& r : logs.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("sk-never-stored")));
        logged |= r.level == LogLevel::error && r.message.contains(QStringLiteral("ai.openAI.apiKey"));
    }
    EXPECT_TRUE(logged);
    // A locked keyring reads as an empty field, so the vendor stays unconfigured.
    EXPECT_EQ(runTask(settings->fieldValues(V::openAI)).value("apiKey"), QString());
}
