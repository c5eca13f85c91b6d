#pragma once

#include "core/SystemProfile.h"
#include "desktop/model/EngineSettings.h"
#include "platform/prefs/FakePreferences.h"
#include "support/GatedTranscriber.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"
#include "transcription/WhisperModelManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace quilo::test {

// What the sqlite3 tool reads from a store file (one value, as text).
inline QString sqliteValue(const QString& storePath, const QString& sql)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {storePath, sql});
    if (!tool.waitForFinished(10000)) return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Marks a catalogue model as installed without downloading it.
inline void installModel(const WhisperVariant& v)
{
    const QString folder = WhisperModelManager::modelFolder(v.modelVariantName);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + v.fileName());
    if (file.open(QIODevice::WriteOnly)) file.write("model");
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    (void)marker.open(QIODevice::WriteOnly);
}

// A store, a home for models and preferences, and engine settings over a
// runtime whose loads the test releases.
class OnboardingFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        SystemProfile::setMemoryProviderForTesting([this] { return memory; });
        platform::Preferences::setShared(&prefs);
        engineSettings = std::make_unique<EngineSettings>(prefs, runtime, [this] { return language; });
    }
    void TearDown() override
    {
        engineSettings.reset();
        platform::Preferences::setShared(nullptr);
        SystemProfile::setMemoryProviderForTesting({});
    }

    QString storedValue(const char* column)
    {
        return sqliteValue(
            storePath(),
            QStringLiteral("SELECT %1 FROM app_settings ORDER BY rowid LIMIT 1").arg(QLatin1String(column)));
    }

    ScopedXdgHome home;
    std::uint64_t memory = 8'000'000'000ULL;
    platform::FakePreferences prefs;
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    QString language = QStringLiteral("en");
    std::unique_ptr<EngineSettings> engineSettings;
};

}  // namespace quilo::test
