// Where audio and text go, for each language-model choice and transcription
// engine, followed live while the page is open.
#include "desktop/ui/settings/PrivacySettingsSection.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "desktop/ui/settings/SettingsUiSupport.h"

#include <QLabel>

using namespace quilo;
using namespace quilo::ui;

namespace {

// Builds the privacy page alone, over the fixture's engine, transcription settings and update
// service, and reads back its labels, icons and row visibility by object name. The engine tests
// change a service, let the event loop run and read the same living page again, so the page has to
// follow changes by itself rather than by being rebuilt. The text and icon helpers answer with a
// placeholder for a missing row, so a renamed row fails a comparison instead of crashing the test.
class PrivacyUi : public test::SettingsUiFixture {
protected:
    void SetUp() override
    {
        SettingsUiFixture::SetUp();
        section = std::make_unique<PrivacySettingsSection>(*aiEngine, *engineSettings, *updates);
        section->resize(600, 500);
        section->show();
    }
    // The page goes while the engine, settings and update service it was built from still exist:
    // they belong to the base fixture.
    void TearDown() override { section.reset(); }

    QString text(const char* row, const char* part) const
    {
        // Row and part are joined with a dot: "privacy.text" and "detail" look up
        // "privacy.text.detail".
        auto* label = section->findChild<QLabel*>(QStringLiteral("%1.%2").arg(QLatin1String(row), QLatin1String(part)));
        return label ? label->text() : QStringLiteral("<none>");
    }
    std::pair<QString, ColorRole> icon(const char* row) const
    {
        auto* tile = section->findChild<SettingsIcon*>(QLatin1String(row) + QStringLiteral(".icon"));
        return tile ? std::pair{tile->icon(), tile->color()} : std::pair{QStringLiteral("<none>"), ColorRole::primary};
    }
    bool shown(const char* name) const
    {
        auto* w = section->findChild<QWidget*>(QLatin1String(name));
        // isVisibleTo asks whether the widget would be seen if the section were, so the window's
        // own state does not matter. A name that finds nothing also reads as not shown; the models
        // test proves its names exist by first expecting them shown.
        return w && w->isVisibleTo(section.get());
    }

    std::unique_ptr<PrivacySettingsSection> section;
};

}  // namespace

TEST_F(PrivacyUi, SaysWhereTextGoesForEachEngineChoice)
{
    struct Case {
        const char* label;
        std::function<void()> configure;
        const char* summary;
        std::pair<QString, ColorRole> summaryIcon;
        std::pair<QString, ColorRole> textIcon;
        // Finished text, unlike summary, which is a key: a detail may be two strings joined by a
        // space, with the vendor's name filled in.
        QString textDetail;
    };
    // The three cases that keep text on the computer share both icons; the cloud case differs in
    // both.
    const auto local = std::pair{QStringLiteral("lock.fill"), ColorRole::green};
    const auto sparkles = std::pair{QStringLiteral("sparkles"), ColorRole::indigo};
    const Case cases[] = {
        {"no engine", [] {}, "privacy_summary_local", local, sparkles, uiText("privacy_text_no_engine")},
        {"a cloud vendor",
         [this] { configureCloud(); },
         "privacy_summary_cloud",
         {QStringLiteral("lock.open"), ColorRole::orange},
         {QStringLiteral("arrow.up.right.circle"), ColorRole::orange},
         uiTextArg("privacy_text_cloud", {QStringLiteral("OpenAI")}) + QLatin1Char(' ')
             + uiTextArg("privacy_text_corrections_cloud", {QStringLiteral("OpenAI")})},
        {"Ollama on this computer", [this] { configureOllama(); }, "privacy_summary_local", local, sparkles,
         uiText("privacy_text_local") + QLatin1Char(' ') + uiText("privacy_text_corrections_local")},
        // There is no on-device model on Linux: choosing it configures nothing.
        {"the on-device model",
         [this] {
             aiSettings->setVendor(LLMVendor::appleIntelligence);
             test::runTask(aiEngine->reconfigure());
         },
         "privacy_summary_local", local, sparkles, uiText("privacy_text_no_engine")},
    };
    for (const Case& c : cases) {
        // Each case starts from no vendor. The first one needs nothing more, as its configure does
        // nothing.
        aiSettings->setVendor(std::nullopt);
        test::runTask(aiEngine->reconfigure());
        c.configure();
        // Queued deliveries and posted events run here, before the labels are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(text("privacy.summary", "title"), uiText(c.summary)) << c.label;
        EXPECT_EQ(icon("privacy.summary"), c.summaryIcon) << c.label;
        EXPECT_EQ(text("privacy.text", "detail"), c.textDetail) << c.label;
        EXPECT_EQ(icon("privacy.text"), c.textIcon) << c.label;
        // Audio never leaves, whatever polishes the text.
        EXPECT_EQ(text("privacy.audio", "detail"), uiText("privacy_audio_detail")) << c.label;
        EXPECT_EQ(icon("privacy.audio"), std::pair(QStringLiteral("waveform"), ColorRole::blue)) << c.label;
    }
    test::UiFixture::expectNoBareKeys(section.get());
}

TEST_F(PrivacyUi, ModelDownloadsShowOnlyWhileWhisperTranscribes)
{
    // What follows relies on whisper being the engine the fixture starts with, so the test stops
    // here if it is not.
    ASSERT_EQ(engineSettings->engine(), TranscriptionEngine::whisper);
    EXPECT_TRUE(shown("privacy.models"));
    EXPECT_TRUE(shown("privacy.models.divider"));
    EXPECT_EQ(icon("privacy.models"), std::pair(QStringLiteral("arrow.down.circle"), ColorRole::teal));
    EXPECT_TRUE(shown("privacy.updates"));

    engineSettings->setEngine(TranscriptionEngine::appleSpeech);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown("privacy.models"));
    // The divider has to go with its row, or a stray line would stay behind.
    EXPECT_FALSE(shown("privacy.models.divider"));
    for (const char* row : {"privacy.summary", "privacy.audio", "privacy.text", "privacy.updates"})
        EXPECT_TRUE(shown(row)) << row;

    // Hiding must be reversible on the same page, without building a new one.
    engineSettings->setEngine(TranscriptionEngine::whisper);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("privacy.models"));
}

// The update row speaks of a daily check only when there is a feed to ask.
TEST_F(PrivacyUi, UpdateChecksAreMentionedOnlyWithAFeed)
{
    EXPECT_EQ(text("privacy.updates", "detail"), uiText("privacy_updates_detail")) << "the fixture's build has a feed";
    platform::FakePreferences preferences;
    // Takes the same client, opener and number as the fixture's service; only the preferences and
    // the feed address differ. Locals are destroyed in reverse order, so the page goes before this
    // service.
    UpdateService noFeed(preferences, http, opener, 41, QString());
    // This page is never shown and no events are run, so its text must be right straight after
    // construction.
    PrivacySettingsSection without(*aiEngine, *engineSettings, noFeed);
    auto* detail = without.findChild<QLabel*>(QStringLiteral("privacy.updates.detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), uiText("privacy_updates_no_feed"));
    // Checks the wording itself: the comparison above would pass even if the translated string
    // promised a daily check.
    EXPECT_FALSE(detail->text().contains(QStringLiteral("once a day")));
}
