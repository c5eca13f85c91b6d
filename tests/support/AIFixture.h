#pragma once

#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/KeychainStore.h"
#include "platform/prefs/FakePreferences.h"
#include "platform/secrets/FakeSecretStore.h"
#include "support/TestSupport.h"

#include <QHash>
#include <QThreadPool>

namespace quilo::test {

// Vendor settings over in-memory preferences and secrets.
struct AISettingsFixture {
    platform::FakePreferences preferences;
    platform::FakeSecretStore secrets;
    KeychainStore keychain{secrets};

    // Rebuilds left running by a test read the secrets on the thread pool: let
    // them finish before the fake store goes away.
    ~AISettingsFixture() { waitForBackgroundWork(); }

    std::unique_ptr<AISettings> makeSettings() { return std::make_unique<AISettings>(preferences, keychain); }

    bool setField(AISettings& settings, LLMVendor vendor, const char* fieldId, const QString& value)
    {
        for (const LLMField& field : vendor.fields())
            if (field.id == QLatin1String(fieldId)) return runTask(settings.setField(value, field, vendor));
        ADD_FAILURE() << "no field " << fieldId;
        return false;
    }
};

// Points the settings at an OpenAI-compatible server (key "sk-local", model
// "local-model") and waits until the engine has taken it; true when configured.
inline bool useLocalOpenAIEndpoint(AISettings& settings, AIEngine& engine, const QString& baseUrl)
{
    const LLMVendor vendor = LLMVendor::customOpenAI;
    const QHash<QString, QString> values{{QStringLiteral("baseURL"), baseUrl},
                                         {QStringLiteral("apiKey"), QStringLiteral("sk-local")},
                                         {QStringLiteral("model"), QStringLiteral("local-model")}};
    for (const LLMField& field : vendor.fields())
        if (values.contains(field.id)) runTask(settings.setField(values.value(field.id), field, vendor));
    settings.setVendor(vendor);
    runTask(engine.reconfigure());
    return engine.isConfigured();
}

}  // namespace quilo::test
