#include "core/Log.h"
#include "desktop/ai/OllamaRecoveryModel.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/KeyCaps.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/AccessibleTree.h"
#include "desktop/ui/ContrastAudit.h"
#include "desktop/ui/LayoutAudit.h"
#include "desktop/ui/PaintedColour.h"
#include "desktop/ui/StoreFailureAlert.h"
#include "desktop/ui/UiFixture.h"
#include "desktop/ui/common/Palette.h"
#include "desktop/ui/engines/EngineUiSupport.h"
#include "desktop/ui/onboarding/IntroSteps.h"
#include "desktop/ui/onboarding/OnboardingView.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/WindowRoot.h"
#include "desktop/update/UpdateService.h"
#include "support/AIFixture.h"
#include "support/LocalHttpServer.h"
#include "support/OnboardingFixture.h"
#include "support/WhisperModelWriter.h"
#include "transcription/TranscriptionEngineRouter.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <tuple>

using namespace quilo;
using test::LocalHttpServer;
using test::ScriptedReply;

namespace {

// Another program's view, while this process keeps serving its windows.
QString runProgram(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; });
    return QString::fromUtf8(process.readAllStandardOutput());
}

const QByteArray kChatReply = R"({"choices":[{"message":{"content":"OK"}}]})";

// A new user in a temporary home: the wizard in the window root, a model hub
// and a vendor server on this machine, the real transcription runtime, the
// real X11 check for keys, and a sound server whose microphone the test plugs in.
class OnboardingUiTest : public test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The process's update service outlives every test: it takes the
        // program's own preferences, not a fixture's that a later test finds gone.
        (void)UpdateService::shared();
        platform::Preferences::setShared(&preferences);
        preferences.setValue(WhisperModelManager::hubURLPreferenceKey, hub.url(QStringLiteral("/hub/")));
        WhisperModelManager::setExpectedSHA1ForTesting([this](const WhisperVariant&) { return modelHash; });
        engineSettings =
            std::make_unique<EngineSettings>(preferences, runtime, [this] { return mirror.currentLanguage(); });
        aiSettings = ai.makeSettings();
        aiEngine = std::make_unique<AIEngine>(*aiSettings);
    }
    void TearDown() override
    {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aiEngine.reset();
        aiSettings.reset();
        engineSettings.reset();
        WhisperModelManager::setExpectedSHA1ForTesting({});
        platform::Preferences::setShared(nullptr);
        UiFixture::TearDown();
    }

    ui::OnboardingServices services()
    {
        TranscriptionStepServices transcription{*engineSettings,
                                                runtime,
                                                preferences,
                                                [this] { return mirror.currentLanguage(); },
                                                [] { return false; },
                                                [] { return answerNothing(); },
                                                [this] { return !locked && SystemProfile::isHighRAM(); }};
        PermissionProbes probes = PermissionProbes::system();
        probes.microphone = [this] { return platform::MicrophoneCheck{microphone.load()}; };
        if (wayland)
            probes.accessibility = [] {
                return platform::AccessibilityStatus{false, QStringLiteral("Wayland"),
                                                     platform::AccessibilityStatus::Problem::wayland};
            };
        return {transcription,
                mirror,
                *aiSettings,
                *aiEngine,
                probes,
                {},
                [this] { return ollama ? *ollama : ollamaActions(); }};
    }
    static QCoro::Task<QSet<QString>> answerNothing() { co_return {}; }
    static QCoro::Task<OllamaService::Status> ollamaWithOneModel()
    {
        co_return OllamaService::Status::ready(
            {OllamaModel{QStringLiteral("llama3:8b"), QStringLiteral("8B"), 8.0, 4'000'000'000}});
    }
    static QCoro::Task<bool> startNothing() { co_return false; }
    // An Ollama server that answers with one model; nothing is started.
    OllamaRecoveryModel::Actions ollamaActions()
    {
        return {&ollamaWithOneModel, &startNothing, [] { return true; }, &sleepUnlessCancelled};
    }

    void open()
    {
        // The program's name, as the program sets it (the toolkit adds it to window titles).
        QGuiApplication::setApplicationDisplayName(uiText("app_name"));
        ui::WindowRootOptions options;
        options.clock = clock();
        options.onboarding = ui::makeOnboardingFactory([this] { return services(); });
        root = std::make_unique<ui::WindowRoot>(state, *container, preferences, options);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        // Return goes to the active window only: wait until the window manager has made it so.
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }

    // A generated multilingual model, served once by the hub.
    void serveModel()
    {
        const QString path = home.root() + QStringLiteral("/served.bin");
        test::TinyWhisperModelOptions options;
        options.nVocab = 51865;
        ASSERT_TRUE(test::writeTinyWhisperModel(path, options));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ScriptedReply reply;
        reply.body = file.readAll();
        reply.chunkSize = 256 * 1024;
        modelHash = QString::fromLatin1(QCryptographicHash::hash(reply.body, QCryptographicHash::Sha1).toHex());
        hub.enqueue(reply);
    }

    ui::OnboardingView* view() const { return qobject_cast<ui::OnboardingView*>(root->onboarding()); }
    QWidget* stepWidget() const { return view() ? view()->currentStep() : nullptr; }
    OnboardingStep step() const { return view()->model().step(); }
    int progress() const { return view()->progressBar()->current(); }
    QAbstractButton* button(const char* name) const
    {
        // The one on screen when a name is on both screens of a step.
        QAbstractButton* found = nullptr;
        for (QAbstractButton* b : stepWidget()->findChildren<QAbstractButton*>(QString::fromLatin1(name)))
            if (!found || b->isVisibleTo(stepWidget())) found = b;
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }
    QPushButton* primary() const
    {
        for (QPushButton* b : stepWidget()->findChildren<QPushButton*>(QStringLiteral("setup.footer.primary")))
            if (b->isVisibleTo(stepWidget())) return b;
        ADD_FAILURE() << "no visible primary button";
        return nullptr;
    }
    QString labelText(const char* name) const
    {
        // The one on screen when a name is on both screens of a step.
        QLabel* label = nullptr;
        for (QLabel* l : stepWidget()->findChildren<QLabel*>(QString::fromLatin1(name)))
            if (!label || l->isVisibleTo(stepWidget())) label = l;
        return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    ui::OnboardingEngineCard* card(const char* name) const
    {
        auto* found = stepWidget()->findChild<ui::OnboardingEngineCard*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }
    QString cardText(int number, const char* part) const
    {
        QWidget* c = stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.card.%1").arg(number));
        QLabel* label = c ? c->findChild<QLabel*>(QStringLiteral("setup.numbered.") + QLatin1String(part)) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Return as the user presses it: to what has the keyboard focus.
    void pressReturn()
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : root.get(), Qt::Key_Return);
    }
    // Return where no button has the focus, which is the step's primary button's.
    void returnAwayFromButtons()
    {
        stepWidget()->setFocus(Qt::OtherFocusReason);
        pressReturn();
    }
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(30)); }
    // The main window has come and the keyboard is on its page list, on the
    // row of the page shown, which is what a screen reader says has the focus.
    void expectKeyboardOnThePageList()
    {
        ASSERT_NE(root->mainWindow(), nullptr);
        auto* sidebar = root->findChild<QWidget*>(QStringLiteral("sidebar"));
        ASSERT_TRUE(settle([&] { return sidebar->isVisible(); }));
        EXPECT_EQ(QApplication::focusWidget(), sidebar);
        QStringList focused;
        for (QAccessibleInterface* face : test::AccessibleTree().focusedIn(root.get())) {
            focused << face->text(QAccessible::Name);
            EXPECT_EQ(test::AccessibleTree::widgetOf(face), sidebar) << face->text(QAccessible::Name).toStdString();
        }
        EXPECT_TRUE(focused.contains(uiText("status"))) << focused.join(QStringLiteral(", ")).toStdString();
    }
    QString stored(const char* column)
    {
        return test::sqliteValue(
            storePath(),
            QStringLiteral("SELECT %1 FROM app_settings ORDER BY rowid LIMIT 1").arg(QLatin1String(column)));
    }

    // From the engine step's cloud card to a tested vendor on the local server and Finish.
    void configureLocalVendor()
    {
        click(card("onboarding.ai.cloud"));
        click(primary());
        ASSERT_EQ(primary()->text(), uiText("onboarding_finish"));
        EXPECT_FALSE(primary()->isEnabled()) << "nothing works yet";
        EXPECT_TRUE(button("setup.footer.skip")->isVisibleTo(stepWidget()));
        auto* vendors = stepWidget()->findChild<QComboBox*>(QStringLiteral("cloud.vendor"));
        ASSERT_NE(vendors, nullptr);
        vendors->setCurrentIndex(vendors->findData(LLMVendor(LLMVendor::customOpenAI).rawValue()));
        auto field = [&](const char* id) {
            return stepWidget()->findChild<QLineEdit*>(QStringLiteral("cloud.field.") + QLatin1String(id));
        };
        ASSERT_NE(field("apiKey"), nullptr);
        EXPECT_EQ(field("apiKey")->echoMode(), QLineEdit::Password);
        for (const auto& [id, value] :
             {std::pair{"baseURL", vendor.url(QStringLiteral("/v1"))}, std::pair{"apiKey", QStringLiteral("sk-local")},
              std::pair{"model", QStringLiteral("local-model")}}) {
            field(id)->clear();
            QTest::keyClicks(field(id), value);
        }
        vendor.enqueue(ScriptedReply::json(200, kChatReply));
        ASSERT_TRUE(settle([&] { return button("cloud.testAndUse")->isEnabled(); }));
        click(button("cloud.testAndUse"));
        ASSERT_TRUE(settle([&] { return primary()->isEnabled(); }));
        EXPECT_FALSE(button("setup.footer.skip")->isVisibleTo(stepWidget())) << "no skipping once an engine works";
        shot(root.get(), QStringLiteral("onboarding-7-configure"));
        EXPECT_EQ(vendor.lastRequest().header("authorization"), "Bearer sk-local");
    }

    test::ScopedXdgHome home;
    TranscriptionRuntime runtime{&TranscriptionEngineRouter::readinessFailure,
                                 &TranscriptionEngineRouter::makeTranscriber};
    std::unique_ptr<EngineSettings> engineSettings;
    SettingsManager mirror;
    test::AISettingsFixture ai;
    std::unique_ptr<AISettings> aiSettings;
    std::unique_ptr<AIEngine> aiEngine;
    bool wayland = false;                                // else the test session's real X server
    std::optional<OllamaRecoveryModel::Actions> ollama;  // else a server with one model
    bool locked = false;                                 // too little memory for the models that need much
    std::atomic<platform::MicrophoneCheck::Problem> microphone{platform::MicrophoneCheck::Problem::noUsableSource};
    LocalHttpServer hub;
    LocalHttpServer vendor;
    QString modelHash;
    std::unique_ptr<ui::WindowRoot> root;
};

}  // namespace

TEST_F(OnboardingUiTest, ANewUserWalksFromWelcomeToTheMainWindow)
{
    open();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(root->size(), ui::WindowRoot::kOnboardingSize);
    EXPECT_EQ(step(), OnboardingStep::welcome);
    EXPECT_EQ(progress(), 1);
    EXPECT_EQ(view()->progressBar()->total(), 7);
    shot(root.get(), QStringLiteral("onboarding-1-welcome"));
    pressReturn();  // the start button is the default

    // The wizard's title bar shows no title, not even the program's name
    // (which the toolkit adds to a blank title).
    const QString title = runProgram(QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), QString::number(root->winId()),
                                      QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    int titles = 0;
    for (auto m = quoted.globalMatch(title); m.hasNext(); ++titles)
        EXPECT_TRUE(m.next().captured(1).trimmed().isEmpty()) << title.toStdString();
    EXPECT_EQ(titles, 2) << title.toStdString();

    // How it works: the cards name the keys to hold; the notes tab, then Continue.
    ASSERT_EQ(step(), OnboardingStep::howItWorks);
    EXPECT_EQ(cardText(1, "title"),
              uiTextArg("onboarding_how_dictation_1_title", {KeyCaps::dictationKey(preferences)}));
    EXPECT_TRUE(cardText(1, "title").contains(QLatin1String("Right Ctrl"))) << cardText(1, "title").toStdString();
    const QString speak = cardText(2, "title");
    click(button("setup.tab.1"));
    // The new row comes in with an ease-out of 0.15 s.
    auto* how = qobject_cast<ui::HowItWorksStep*>(stepWidget());
    ASSERT_NE(how, nullptr);
    ASSERT_NE(how->rowAnimation(), nullptr);
    EXPECT_EQ(how->rowAnimation()->duration(), 150);
    EXPECT_EQ(how->rowAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(cardText(1, "title"), uiTextArg("onboarding_how_notes_1_title", {KeyCaps::noteChord(preferences)}));
    EXPECT_EQ(cardText(3, "detail"), uiText("onboarding_how_notes_3_detail"));
    EXPECT_EQ(cardText(2, "title"), speak) << "the same title as for dictation";
    expectNoBareKeys(root.get());
    click(primary());

    // Microphone: no usable source yet; Return does nothing while Continue is disabled.
    ASSERT_EQ(step(), OnboardingStep::microphone);
    EXPECT_EQ(progress(), 3);
    ASSERT_TRUE(
        settle([&] { return labelText("setup.permission.subtitle") == uiText("onboarding_microphone_row_missing"); }));
    EXPECT_FALSE(primary()->isEnabled());
    returnAwayFromButtons();
    EXPECT_EQ(step(), OnboardingStep::microphone);
    microphone = platform::MicrophoneCheck::Problem::none;  // the user plugs a microphone in
    click(button("onboarding.permission.check"));
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); }));
    EXPECT_EQ(labelText("onboarding.permission.granted"),
              QStringLiteral("✓ ") + uiText("onboarding_permission_granted"));
    shot(root.get(), QStringLiteral("onboarding-3-microphone"));
    returnAwayFromButtons();

    // Accessibility: the test session's X server has RECORD and XTEST.
    ASSERT_EQ(step(), OnboardingStep::accessibility);
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })) << labelText("setup.permission.subtitle").toStdString();
    click(button("setup.footer.back"));
    ASSERT_EQ(step(), OnboardingStep::microphone);
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })) << "read again on the way back";
    click(primary());
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); }));
    click(primary());

    // Transcription: no speech analyzer on Linux; Whisper with a model from the hub.
    ASSERT_EQ(step(), OnboardingStep::transcription);
    EXPECT_EQ(progress(), 5);
    ASSERT_TRUE(settle([&] { return card("onboarding.engine.apple")->isDisabled(); }));
    EXPECT_TRUE(card("onboarding.engine.whisper")->isSelected());
    shot(root.get(), QStringLiteral("onboarding-5-engine"));
    click(primary());
    click(button("onboarding.model.whisper-medium.en"));
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-medium.en"));
    click(button("onboarding.model.whisper-small"));
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small"));
    EXPECT_EQ(primary()->text(), uiText("onboarding_download_model"));
    serveModel();
    click(primary());
    EXPECT_NE(stepWidget()->findChild<QProgressBar*>(QStringLiteral("onboarding.model.whisper-small.progress")),
              nullptr);
    EXPECT_FALSE(primary()->isEnabled());
    shot(root.get(), QStringLiteral("onboarding-5-downloading"));
    ASSERT_TRUE(settle([&] {
        return stepWidget()->findChild<QLabel*>(QStringLiteral("onboarding.model.whisper-small.downloaded")) != nullptr;
    }));
    EXPECT_EQ(primary()->text(), uiText("onboarding_continue"));
    EXPECT_EQ(hub.requests().size(), 1);
    returnAwayFromButtons();  // verifies: the real runtime loads the generated model
    ASSERT_TRUE(settle([&] { return step() != OnboardingStep::transcription; }))
        << labelText("onboarding.status.text").toStdString();
    EXPECT_EQ(TranscriptionEngineRouter::selectedEngine(preferences), TranscriptionEngine::whisper);
    EXPECT_EQ(TranscriptionEngineRouter::selectedVariant(preferences), WhisperVariant::small());

    // Language: search, pick German.
    ASSERT_EQ(step(), OnboardingStep::language);
    EXPECT_EQ(progress(), 6);
    auto* search = stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search"));
    ASSERT_TRUE(search && search->isVisibleTo(stepWidget()));
    EXPECT_EQ(labelText("onboarding.language.section"), uiText("onboarding_language_popular").toUpper());
    {
        // An adaptive grid: columns of 92 to 160 px, all as wide, several to a row.
        const auto chips = stepWidget()->findChildren<QPushButton*>(
            QRegularExpression(QStringLiteral("^onboarding\\.language\\.[a-z]{2,3}$")));
        ASSERT_EQ(chips.size(), 12);
        QSet<int> rows;
        for (QPushButton* chip : chips) {
            EXPECT_GE(chip->width(), 92);
            EXPECT_LE(chip->width(), 160);
            EXPECT_EQ(chip->width(), chips.first()->width());
            rows.insert(chip->y());
        }
        EXPECT_LT(rows.size(), 12);
        shot(root.get(), QStringLiteral("onboarding-6-language"));
    }
    QTest::keyClicks(search, QStringLiteral("DEUTSCH"));
    EXPECT_EQ(
        stepWidget()
            ->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^onboarding\\.language\\.[a-z]{2,3}$")))
            .size(),
        1);
    click(button("onboarding.language.de"));
    EXPECT_EQ(stored("language"), QStringLiteral("de"));
    EXPECT_TRUE(stored("recent_languages").startsWith(QStringLiteral("[\"de\""))
                || stored("recent_languages").startsWith(QStringLiteral("de")))
        << stored("recent_languages").toStdString();
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de"));
    EXPECT_EQ(step(), OnboardingStep::language) << "choosing does not leave the step";
    ASSERT_TRUE(settle([&] {
        auto* de = stepWidget()->findChild<QPushButton*>(QStringLiteral("onboarding.language.de"));
        return de && de->isChecked();
    }));
    {
        // The chosen language is drawn as chosen: in the accent colour.
        auto* de = stepWidget()->findChild<QPushButton*>(QStringLiteral("onboarding.language.de"));
        de->clearFocus();  // without the focus outline
        QCoreApplication::processEvents();
        const test::PaintedColours painted = test::paintedColours(de);
        EXPECT_TRUE(test::closeColours(painted.ink, ui::roleColor(ui::ColorRole::accent), 60))
            << test::colourName(painted.ink);
    }
    click(button("onboarding.language.clear"));
    EXPECT_EQ(search->text(), QString());
    expectNoBareKeys(root.get());
    click(primary());

    // Engine: no on-device model on Linux; the local vendor server as a custom endpoint.
    ASSERT_EQ(step(), OnboardingStep::aiEngine);
    // Equal thirds (up to the pixel that does not divide).
    EXPECT_NEAR(card("onboarding.ai.ondevice")->width(), card("onboarding.ai.cloud")->width(), 1);
    EXPECT_NEAR(card("onboarding.ai.cloud")->width(), card("onboarding.ai.ollama")->width(), 1);
    EXPECT_EQ(progress(), 7);
    EXPECT_TRUE(card("onboarding.ai.cloud")->isSelected());
    EXPECT_EQ(primary()->text(), uiText("onboarding_continue"));
    EXPECT_EQ(stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.ai.quality")), nullptr) << "no quality note";
    click(card("onboarding.ai.ondevice"));
    auto* alert = root->findChild<QMessageBox*>(QStringLiteral("onboarding.ai.unavailable"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), uiText("ai_ondevice_needs_os"));
    alert->reject();
    EXPECT_TRUE(card("onboarding.ai.cloud")->isSelected()) << "the unavailable card is not chosen";
    shot(root.get(), QStringLiteral("onboarding-7-engine"));
    configureLocalVendor();
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("0"));
    click(primary());

    ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; }));
    EXPECT_TRUE(state.isOnboarded());
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("1"));
    EXPECT_EQ(ai.preferences.stringValue(QString::fromLatin1(AISettings::kVendorKey)), QStringLiteral("customOpenAI"));
    EXPECT_EQ(ai.secrets.items().value(QStringLiteral("ai.customOpenAI.apiKey")), QStringLiteral("sk-local"));
    EXPECT_EQ(stored("language"), QStringLiteral("de"));
    EXPECT_EQ(root->size(), ui::WindowRoot::kDefaultSize);
}

// Re-running setup (the settings page turns isOnboarded off) shows the wizard from its start; finishing shows the main window.
TEST_F(OnboardingUiTest, ReRunningSetupStartsAgainAndFinishingReturnsToTheMainWindow)
{
    // A generated English-only model is installed: the language step is passed over.
    const QString folder = WhisperModelManager::modelFolder(WhisperVariant::smallEnglish().modelVariantName);
    QDir().mkpath(folder);
    ASSERT_TRUE(test::writeTinyWhisperModel(folder + QLatin1Char('/') + WhisperVariant::smallEnglish().fileName()));
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    engineSettings->setWhisperVariant(WhisperVariant::smallEnglish());
    microphone = platform::MicrophoneCheck::Problem::none;
    state.setIsOnboarded(true);
    open();
    ASSERT_NE(root->mainWindow(), nullptr);

    for (int run = 0; run < 2; ++run) {
        // The settings page's "run setup again".
        state.setMainWindowTab(MainWindowTab::settings);
        QAbstractButton* rerun = nullptr;
        ASSERT_TRUE(settle([&] {
            return (rerun = root->findChild<QAbstractButton*>(QStringLiteral("settings.rerunSetup"))) != nullptr;
        }));
        click(rerun);
        ASSERT_NE(view(), nullptr);
        ASSERT_TRUE(settle([&] { return view()->isVisible(); }));
        EXPECT_EQ(step(), OnboardingStep::welcome) << run;
        EXPECT_EQ(progress(), 1) << run;
        pressReturn();
        click(primary());
        ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })) << run;
        click(primary());
        ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })) << run;
        click(primary());
        ASSERT_EQ(step(), OnboardingStep::transcription) << run;
        click(primary());
        EXPECT_EQ(primary()->text(), uiText("onboarding_continue")) << "the model is on disk";
        click(primary());
        ASSERT_TRUE(settle([&] { return step() != OnboardingStep::transcription; }))
            << labelText("onboarding.status.text").toStdString();
        ASSERT_EQ(step(), OnboardingStep::aiEngine) << run;
        EXPECT_EQ(progress(), 7) << "from 5 straight to 7";
        click(button("setup.footer.back"));
        EXPECT_EQ(step(), OnboardingStep::transcription);
        EXPECT_EQ(progress(), 5);
        view()->model().setStep(OnboardingStep::aiEngine);
        if (run == 0) {
            click(button("setup.footer.skip"));
            EXPECT_FALSE(ai.preferences.value(QString::fromLatin1(AISettings::kVendorKey)).isValid());
        } else {
            configureLocalVendor();
            click(primary());
            EXPECT_EQ(ai.preferences.stringValue(QString::fromLatin1(AISettings::kVendorKey)),
                      QStringLiteral("customOpenAI"));
        }
        ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; })) << run;
        EXPECT_TRUE(state.isOnboarded());
        EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("1"));
    }
}

// While a model downloads, Back and Continue show the same download, and nothing starts it again.
TEST_F(OnboardingUiTest, ARunningDownloadStaysOnScreenAcrossBackAndContinue)
{
    open();
    view()->model().setStep(OnboardingStep::transcription);
    click(primary());
    ScriptedReply stalled;
    stalled.body = QByteArray(1 << 20, 'm');
    stalled.stallAfter = 4096;
    hub.enqueue(stalled);
    click(primary());
    ASSERT_TRUE(settle([&] { return hub.requests().size() == 1; }));
    click(button("setup.footer.back"));
    ASSERT_TRUE(settle([&] { return card("onboarding.engine.whisper")->isVisible(); }));
    click(primary());
    EXPECT_NE(stepWidget()->findChild<QProgressBar*>(QStringLiteral("onboarding.model.whisper-small.progress")),
              nullptr);
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_FALSE(button("onboarding.model.whisper-small")->isEnabled());
    returnAwayFromButtons();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(hub.requests().size(), 1);
    EXPECT_EQ(labelText("onboarding.status.text"), QStringLiteral("<no onboarding.status.text>")) << "no failure shown";
    hub.closeStalled();
}

// In a Wayland session the Accessibility step would be a dead end: it says an X11 session is needed and lets the user go on.
TEST_F(OnboardingUiTest, OnWaylandTheAccessibilityStepWarnsAndLetsTheUserGoOn)
{
    wayland = true;
    open();
    view()->model().setStep(OnboardingStep::accessibility);
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); }));
    auto* warning = stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.permission.wayland"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisibleTo(stepWidget()));
    EXPECT_EQ(primary()->text(), uiText("onboarding_continue_anyway"));
    EXPECT_NE(stepWidget()->findChild<QAbstractButton*>(QStringLiteral("onboarding.permission.check")), nullptr);
    returnAwayFromButtons();
    EXPECT_EQ(step(), OnboardingStep::transcription);
}

// The Ollama card leads to the Ollama pane; Back keeps the card; Skip finishes
// with no engine, and the main window that comes has the keyboard on its page list.
TEST_F(OnboardingUiTest, TheOllamaCardLeadsToItsPaneAndSkipLeavesNoEngine)
{
    open();
    view()->model().setStep(OnboardingStep::aiEngine);
    click(card("onboarding.ai.ollama"));
    EXPECT_TRUE(card("onboarding.ai.ollama")->isSelected());
    ASSERT_TRUE(
        settle([&] { return stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.ai.quality")) != nullptr; }));
    EXPECT_EQ(primary()->text(), uiText("onboarding_continue"));
    click(primary());
    EXPECT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_ollama_title"));
    ASSERT_TRUE(
        settle([&] { return stepWidget()->findChild<QComboBox*>(QStringLiteral("ollama.models")) != nullptr; }));
    EXPECT_FALSE(primary()->isEnabled());
    click(button("setup.footer.back"));
    EXPECT_TRUE(card("onboarding.ai.ollama")->isSelected()) << "Back keeps the chosen card";
    click(button("setup.footer.skip"));
    ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; }));
    expectKeyboardOnThePageList();
    EXPECT_FALSE(ai.preferences.value(QString::fromLatin1(AISettings::kVendorKey)).isValid());
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("1"));
}

namespace {

QWidget* focusedWidget() { return QApplication::focusWidget(); }
QString describe(QWidget* w)
{
    if (!w) return QStringLiteral("<nothing>");
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(b->text());
    return name;
}
bool inFooter(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (qobject_cast<ui::OnboardingFooter*>(w)) return true;
    return false;
}

struct Stop {
    QPointer<QWidget> widget;
    QImage focused;  // its picture while it held the focus
};

// Tab from where the focus is until it comes round again: every stop, with
// its picture at that moment.
QList<Stop> walkTabs(int limit = 60)
{
    QList<Stop> stops;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(focusedWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* w = focusedWidget();
        if (!w || std::any_of(stops.cbegin(), stops.cend(), [w](const Stop& s) { return s.widget == w; })) break;
        stops.append({w, w->grab().toImage()});
    }
    return stops;
}

QList<QPushButton*> chips(QWidget* step)
{
    QList<QPushButton*> out;
    for (QPushButton* chip :
         step->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^onboarding\\.language\\.[a-z]{2,3}$"))))
        if (chip->isVisibleTo(step)) out << chip;
    return out;
}

}  // namespace

// Every step with the keyboard alone: the first Tab goes into the step's
// content (a group of cards or tabs is one stop, on its chosen one), Tab
// walks all of the content before the footer (Back, Skip, the primary
// button), and every stop shows that it has the focus.
TEST_F(OnboardingUiTest, TabWalksTheContentFirstThenTheFooterAndMarksEveryStop)
{
    microphone = platform::MicrophoneCheck::Problem::noUsableSource;
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    struct Screen {
        const char* name;
        OnboardingStep step;
        std::function<void()> prepare;  // brings the step to the screen to walk
        const char* firstContentStop;   // where the first Tab must land
    };
    const Screen screens[] = {
        {"welcome", OnboardingStep::welcome, [] {}, nullptr},
        {"how it works", OnboardingStep::howItWorks, [] {}, "setup.tab.0"},
        {"microphone", OnboardingStep::microphone,
         [&] {
             ASSERT_TRUE(settle([&] {
                 return labelText("setup.permission.subtitle") == uiText("onboarding_microphone_row_missing");
             }));
         },
         "onboarding.permission.check"},
        {"accessibility", OnboardingStep::accessibility,
         [&] { ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })); }, nullptr},
        {"transcription engines", OnboardingStep::transcription,
         [&] { ASSERT_TRUE(settle([&] { return card("onboarding.engine.apple")->isDisabled(); })); },
         "onboarding.engine.whisper"},
        {"transcription models", OnboardingStep::transcription,
         [&] {
             click(primary());
             ASSERT_TRUE(settle([&] { return button("onboarding.model.whisper-small")->isVisible(); }));
         },
         "onboarding.model.whisper-small"},
        {"language", OnboardingStep::language,
         [&] { ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; })); }, "onboarding.language.search"},
        {"polishing engines", OnboardingStep::aiEngine, [] {}, "onboarding.ai.cloud"},
        {"polishing engine set-up", OnboardingStep::aiEngine,
         [&] {
             click(card("onboarding.ai.cloud"));
             click(primary());
             ASSERT_EQ(primary()->text(), uiText("onboarding_finish"));
         },
         "cloud.vendor"},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        view()->model().setStep(screen.step);
        ASSERT_EQ(step(), screen.step);
        screen.prepare();
        // From where the step starts: the step itself, as it comes on screen.
        stepWidget()->setFocus();
        ASSERT_TRUE(test::waitUntil([&] { return focusedWidget() == stepWidget(); }));
        const QList<Stop> stops = walkTabs();
        ASSERT_FALSE(stops.isEmpty());
        QStringList order;
        for (const Stop& stop : stops) order << describe(stop.widget);
        const std::string walked = order.join(QStringLiteral(" → ")).toStdString();
        if (screen.firstContentStop) {
            EXPECT_EQ(stops.first().widget->objectName(), QLatin1String(screen.firstContentStop)) << walked;
        }
        // Once in the footer, the walk stays there until it comes round.
        bool footer = false;
        for (const Stop& stop : stops) {
            EXPECT_TRUE(stop.widget && stepWidget()->isAncestorOf(stop.widget)) << walked;
            if (footer) {
                EXPECT_TRUE(inFooter(stop.widget)) << "content after the footer: " << walked;
            }
            footer = footer || inFooter(stop.widget);
        }
        EXPECT_TRUE(footer || screen.step == OnboardingStep::welcome) << walked;
        // Wherever the focus stops, the control looks other than without it.
        focusedWidget()->clearFocus();
        QCoreApplication::processEvents();
        QStringList unmarked;
        for (const Stop& stop : stops)
            if (stop.widget && stop.widget->grab().toImage() == stop.focused) unmarked << describe(stop.widget);
        EXPECT_TRUE(unmarked.isEmpty()) << "no focus mark: " << unmarked.join(QStringLiteral(", ")).toStdString();
    }
}

// The language step: the language in use is among those shown and marked;
// Space on a chip chooses it and the focus stays on it (a second Space
// changes nothing); a screen reader's Toggle chooses as well; the chips keep
// their rounded ends whatever the search finds; one match is one language.
// A choice or a completion the library does not keep, as the user meets it (a
// file size limit, another file in the library's place): told in a window
// that says what was not saved, why in plain words, then the store's own
// words. A completion not kept ends the wizard all the same, and its window
// stays over the main window that comes.
TEST_F(OnboardingUiTest, WhatTheLibraryDoesNotKeepIsToldWhatAndWhy)
{
    using test::StoreFault;
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    for (const auto kind : {StoreFault::Kind::fileSizeLimit, StoreFault::Kind::replacedFile}) {
        SCOPED_TRACE(StoreFault::name(kind));
        ASSERT_TRUE(settle([&] { return view() != nullptr; }));
        view()->model().setStep(OnboardingStep::language);
        ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
        QPointer<QWidget> languageStep = stepWidget();
        QPushButton* other = nullptr;
        for (QPushButton* chip : chips(stepWidget()))
            if (!chip->isChecked()) other = chip;
        ASSERT_NE(other, nullptr);
        const QString code = other->objectName().section(QLatin1Char('.'), -1);
        {
            StoreFault fault(kind, storePath());
            click(other);
            test::expectStoreFailureTold(languageStep, "onboarding.language.failure", "language_save_failed",
                                         uiText("language_save_failed_detail"), fault);
        }
        EXPECT_NE(stored("language"), code);

        view()->model().setStep(OnboardingStep::aiEngine);
        ASSERT_TRUE(settle(
            [&] { return stepWidget() && stepWidget()->findChild<QWidget*>(QStringLiteral("setup.footer.skip")); }));
        {
            StoreFault fault(kind, storePath());
            click(button("setup.footer.skip"));
            ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; }));
            test::expectStoreFailureTold(root.get(), "onboarding.failure", "onboarding_not_stored_title",
                                         uiText("onboarding_not_stored_detail"), fault);
        }
        EXPECT_NE(stored("onboarding_completed"), QStringLiteral("1")) << "no record holds it";
        state.setIsOnboarded(false);  // the settings page's Run Setup
    }
}

TEST_F(OnboardingUiTest, TheLanguageStepKeepsTheChosenChipAndTheLanguageInUseInSight)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    view()->model().setStep(OnboardingStep::language);
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    auto chip = [&](const char* code) {
        return stepWidget()->findChild<QPushButton*>(QStringLiteral("onboarding.language.") + QLatin1String(code));
    };
    // No language stored: English is in use, shown and marked.
    ASSERT_NE(chip("en"), nullptr);
    EXPECT_TRUE(chip("en")->isChecked());
    for (QPushButton* other : chips(stepWidget()))
        if (other != chip("en")) {
            EXPECT_FALSE(other->isChecked()) << other->objectName().toStdString();
        }

    // Space, twice, on Arabic (Tab into the languages, the arrows among them):
    // chosen, and the focus stays on it.
    auto* search = stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search"));
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focusedWidget(), Qt::Key_Tab);
    for (int i = 0; i < 20 && focusedWidget() != chip("ar"); ++i) QTest::keyClick(focusedWidget(), Qt::Key_Right);
    ASSERT_EQ(focusedWidget(), chip("ar")) << describe(focusedWidget()).toStdString();
    for (int press = 0; press < 2; ++press) {
        QTest::keyClick(focusedWidget(), Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_EQ(stored("language"), QStringLiteral("ar")) << press;
        ASSERT_NE(chip("ar"), nullptr);
        EXPECT_TRUE(chip("ar")->isChecked()) << press;
        EXPECT_EQ(focusedWidget(), chip("ar")) << describe(focusedWidget()).toStdString();
    }

    // A screen reader's Toggle on Armenian chooses it; on the chosen one, it stays chosen.
    test::accessibleToggle(chip("hy"));
    EXPECT_EQ(stored("language"), QStringLiteral("hy"));
    ASSERT_TRUE(settle([&] { return chip("hy") && chip("hy")->isChecked(); }));
    test::accessibleToggle(chip("hy"));
    EXPECT_EQ(stored("language"), QStringLiteral("hy"));
    ASSERT_TRUE(settle([&] { return chip("hy") && chip("hy")->isChecked(); }));

    // Searches: chips of one height, with round ends (the corner is the
    // window, not the outline); one match is "1 matching language".
    for (const auto& [query, count, footnote] :
         {std::tuple{"eng", 2, "2 matching languages."}, std::tuple{"deutsch", 1, "1 matching language."},
          std::tuple{"an", 0, ""}}) {
        SCOPED_TRACE(query);
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(query));
        QCoreApplication::processEvents();
        const QList<QPushButton*> shown = chips(stepWidget());
        if (count) {
            EXPECT_EQ(shown.size(), count);
            EXPECT_EQ(labelText("onboarding.language.footnote"), QString::fromLatin1(footnote));
        }
        ASSERT_FALSE(shown.isEmpty());
        for (QPushButton* c : shown) {
            EXPECT_EQ(c->height(), shown.first()->height()) << c->objectName().toStdString();
            EXPECT_GE(c->height(), 34) << c->objectName().toStdString();
            if (c->visibleRegion().boundingRect() != c->rect()) continue;  // scrolled out of sight
            // Round ends: the chip's corner shows what lies around the chip.
            const QImage picture = test::onScreen(c, c->rect().adjusted(-2, -2, 2, 2));
            const QColor around = picture.pixelColor(0, 0);
            const QColor corner = picture.pixelColor(2, 2);
            EXPECT_EQ(corner.rgb(), around.rgb())
                << c->objectName().toStdString() << " is drawn square: " << test::colourName(corner)
                << " at its corner";
        }
        shot(root.get(), QStringLiteral("onboarding-6-language-%1").arg(QString::fromLatin1(query)));
    }
}

// The language step at the wizard's size: every chip is wide enough for its
// name (all chips as wide as the longest shown name needs, up to the widest
// column), the results' box grows with the results up to its maximum height,
// and Back stands as high as Continue.
TEST_F(OnboardingUiTest, LanguageChipsShowWholeNamesAndResultsUseTheirRoom)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    view()->model().setStep(OnboardingStep::language);
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    auto* search = stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search"));
    auto* results = stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.language.results"));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(results, nullptr);
    for (const char* query : {"", "kreyòl", "беларус", "македон", "a"}) {
        SCOPED_TRACE(query);
        search->setText(QString::fromUtf8(query));
        QCoreApplication::processEvents();
        QTest::qWait(100);
        const QList<QPushButton*> shown = chips(stepWidget());
        ASSERT_FALSE(shown.isEmpty());
        for (QPushButton* chip : shown) EXPECT_EQ(chip->text(), chip->accessibleName()) << "cut";
        auto* grid = stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.language.grid"));
        const int needed = grid->heightForWidth(grid->width());
        EXPECT_GE(results->height(), std::min(needed, results->maximumHeight()))
            << "chips need " << needed << ", the box is " << results->height();
        EXPECT_LE(results->height(), results->maximumHeight());
        shot(root.get(), QStringLiteral("onboarding-6-language-chips-%1").arg(QString::fromUtf8(query)));
    }
    auto* back = stepWidget()->findChild<QPushButton*>(QStringLiteral("setup.footer.back"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->height(), primary()->height());
}

// Every text of every step stands out from what is behind it by 4.5:1 at
// least (3:1 for large text), and every mark (the icons of the tiles and
// cards, the step numbers, the progress dots, the selection marks, the
// bullets' dots, the fields' edges) by 3:1, 4.5:1 for a number, in a light
// desktop and in a dark one (Breeze Dark), the cloud and Ollama screens
// included; buttons side by side stand at one height. The speech card that
// cannot be chosen says why in a text that reads, and promises nothing
// beside it.
TEST_F(OnboardingUiTest, EveryStepsTextAndMarkReadInALightAndADarkPalette)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    const QList<QPair<QString, double>> drawnMarks = {{QStringLiteral("setup.card.glyph"), 3.0},
                                                      {QStringLiteral("setup.header.icon"), 3.0},
                                                      {QStringLiteral("setup.numbered.number"), 4.5},
                                                      {QStringLiteral("setup.bullet.dot"), 3.0}};
    auto audit = [&] {
        const QStringList problems = test::ContrastAudit::problems(stepWidget())
            + test::ContrastAudit::markProblems(stepWidget(), drawnMarks) + test::LayoutAudit::unevenRows(stepWidget());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        EXPECT_GE(test::ContrastAudit::markContrast(view()->progressBar()), 3.0) << "the dots reached";
    };
    for (const auto& [name, palette] :
         {std::pair{"light", test::lightDesktopPalette()}, std::pair{"dark", test::darkDesktopPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        open();
        for (OnboardingStep each : OnboardingSteps::all()) {
            SCOPED_TRACE(OnboardingSteps::rawValue(each));
            view()->model().setStep(each);
            QTest::qWait(300);  // the progress bar at rest
            audit();
            shot(root.get(), QStringLiteral("contrast-%1-step-%2").arg(QLatin1String(name)).arg(int(each)));
        }

        view()->model().setStep(OnboardingStep::transcription);
        ASSERT_TRUE(settle([&] { return card("onboarding.engine.apple")->isDisabled(); }));
        QWidget* apple = card("onboarding.engine.apple");
        auto* reason = apple->findChild<QLabel*>(QStringLiteral("setup.card.detail"));
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->text(), uiText("onboarding_engine_apple_needs_os"));
        EXPECT_GE(test::ContrastAudit::markContrast(reason), 4.5) << "the reason is read, not faded";
        EXPECT_EQ(apple->findChild<QLabel*>(QStringLiteral("setup.card.badge"))->text(),
                  uiText("onboarding_engine_apple_badge_disabled").toUpper());
        EXPECT_LT(test::ContrastAudit::markContrast(apple->findChild<QWidget*>(QStringLiteral("setup.card.name"))),
                  test::ContrastAudit::markContrast(
                      card("onboarding.engine.whisper")->findChild<QWidget*>(QStringLiteral("setup.card.name"))))
            << "the rest of the card is faded";
        // The model stage: the chosen model's radio mark; on a computer with
        // too little memory, the tag that says why the large model is locked.
        locked = true;
        click(primary());
        QTest::qWait(300);
        audit();
        auto* needsRam =
            stepWidget()->findChild<QLabel*>(QStringLiteral("onboarding.model.whisper-large-v3-turbo.needsRam"));
        ASSERT_NE(needsRam, nullptr);
        EXPECT_GE(test::ContrastAudit::markContrast(needsRam), 4.5);
        shot(root.get(), QStringLiteral("contrast-%1-models").arg(QLatin1String(name)));
        locked = false;

        // The engine step's cloud screen, and its Ollama screen with no server running.
        view()->model().setStep(OnboardingStep::aiEngine);
        click(card("onboarding.ai.cloud"));
        click(primary());
        ASSERT_TRUE(settle([&] { return button("cloud.testAndUse") && button("cloud.testAndUse")->isVisible(); }));
        audit();
        shot(root.get(), QStringLiteral("contrast-%1-cloud").arg(QLatin1String(name)));
        click(button("setup.footer.back"));
        test::OllamaProbeGate noServer;
        ollama = OllamaRecoveryModel::Actions{noServer.action(), &startNothing, [] { return false; }, {}};
        click(card("onboarding.ai.ollama"));
        click(primary());
        ASSERT_TRUE(settle([&] { return button("ollama.retry") && button("ollama.retry")->isVisible(); }));
        audit();
        shot(root.get(), QStringLiteral("contrast-%1-ollama").arg(QLatin1String(name)));
        ollama.reset();
        root.reset();
    }
}

// The model cards take a screen reader's Toggle as a press: the model is chosen.
TEST_F(OnboardingUiTest, AScreenReaderChoosesAWhisperModel)
{
    open();
    view()->model().setStep(OnboardingStep::transcription);
    click(primary());
    auto* base = button("onboarding.model.whisper-small.en");
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(base->isEnabled());
    test::accessibleToggle(base);
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
    ASSERT_TRUE(settle([&] { return button("onboarding.model.whisper-small.en")->isChecked(); }));
    EXPECT_FALSE(button("onboarding.model.whisper-small")->isChecked());
    // Toggling the chosen card leaves it chosen.
    test::accessibleToggle(button("onboarding.model.whisper-small.en"));
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small.en"));
    EXPECT_TRUE(button("onboarding.model.whisper-small.en")->isChecked());
}

// Every screen of the wizard as a screen reader browses it: the window and
// each control have a name, each card, tab or language of a choice is a radio
// button that says whether it is the chosen one, and the language search's ✕
// says what it does. Each screen starts with the focus on one of its controls.
TEST_F(OnboardingUiTest, AScreenReaderFindsANameForEveryControlAndTheStateOfEveryChoice)
{
    microphone = platform::MicrophoneCheck::Problem::noUsableSource;
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    struct Screen {
        const char* name;
        OnboardingStep step;
        std::function<void()> prepare;
        QStringList choices;  // object names of the choices of one segmented control or set of cards
    };
    const Screen screens[] = {
        {"welcome", OnboardingStep::welcome, [] {}, {}},
        {"how it works",
         OnboardingStep::howItWorks,
         [] {},
         {QStringLiteral("setup.tab.0"), QStringLiteral("setup.tab.1")}},
        {"microphone", OnboardingStep::microphone, [] {}, {}},
        {"accessibility", OnboardingStep::accessibility, [] {}, {}},
        {"transcription engines",
         OnboardingStep::transcription,
         [&] { ASSERT_TRUE(settle([&] { return card("onboarding.engine.apple")->isDisabled(); })); },
         {QStringLiteral("onboarding.engine.apple"), QStringLiteral("onboarding.engine.whisper")}},
        {"transcription models",
         OnboardingStep::transcription,
         [&] {
             click(primary());
             ASSERT_TRUE(settle([&] { return button("onboarding.model.whisper-small")->isVisible(); }));
         },
         {QStringLiteral("onboarding.model.whisper-small"), QStringLiteral("onboarding.model.whisper-small.en")}},
        {"language search",
         OnboardingStep::language,
         [&] {
             ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
             QTest::keyClicks(stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search")),
                              QStringLiteral("eng"));
         },
         {QStringLiteral("onboarding.language.en")}},
        {"polishing engines",
         OnboardingStep::aiEngine,
         [] {},
         {QStringLiteral("onboarding.ai.ondevice"), QStringLiteral("onboarding.ai.cloud"),
          QStringLiteral("onboarding.ai.ollama")}},
        {"polishing engine set-up",
         OnboardingStep::aiEngine,
         [&] {
             click(card("onboarding.ai.cloud"));
             click(primary());
         },
         {}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        view()->model().setStep(screen.step);
        screen.prepare();
        // The focus is on a control the user sees (with its mark), not on the
        // step around them: at once, or, while a check runs that leaves nothing
        // but Back to stop at, once it is done.
        settle([&] { return focusedWidget() && focusedWidget() != stepWidget(); });
        QWidget* focus = focusedWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_NE(focus, stepWidget());
        EXPECT_TRUE(focus->isVisible() && (focus->focusPolicy() & Qt::TabFocus)) << describe(focus).toStdString();
        const test::AccessibleTree tree;
        // The window has a name, though its title bar shows none.
        ASSERT_TRUE(tree.contains(root.get()));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(root.get())->text(QAccessible::Name),
                  uiText("onboarding_window_name"));
        QStringList unnamed;
        for (QAccessibleInterface* face : tree.controlsOf(root.get()))
            if (face->text(QAccessible::Name).trimmed().isEmpty()) unnamed << test::AccessibleTree::describe(face);
        EXPECT_TRUE(unnamed.isEmpty()) << "no name: " << unnamed.join(QStringLiteral(", ")).toStdString();
        int chosen = 0;
        for (const QString& name : screen.choices) {
            QWidget* choice = nullptr;
            for (QWidget* w : stepWidget()->findChildren<QWidget*>(name))
                if (w->isVisible()) choice = w;
            ASSERT_NE(choice, nullptr) << name.toStdString();
            ASSERT_TRUE(tree.contains(choice)) << name.toStdString();
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
            EXPECT_EQ(face->role(), QAccessible::RadioButton) << name.toStdString() << " is not one choice of many";
            const QAccessible::State state = face->state();
            EXPECT_TRUE(state.checkable) << name.toStdString() << " does not say whether it is chosen";
            chosen += state.checked;
        }
        if (!screen.choices.isEmpty()) {
            EXPECT_EQ(chosen, 1) << "one choice says it is chosen";
        }
    }
}

// The language search empties with Escape, or with ✕, and the focus stays in
// the field either way, ready for the next search.
TEST_F(OnboardingUiTest, EscapeAndTheClearButtonEmptyTheLanguageSearchAndKeepTheFocusThere)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    view()->model().setStep(OnboardingStep::language);
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    auto* search = stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search"));
    ASSERT_NE(search, nullptr);
    for (const bool withEscape : {true, false}) {
        SCOPED_TRACE(withEscape ? "Escape" : "clear button");
        search->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(search, QStringLiteral("deu"));
        ASSERT_EQ(chips(stepWidget()).size(), 1);
        if (withEscape) {
            QTest::keyClick(search, Qt::Key_Escape);
        } else {
            auto* clear = stepWidget()->findChild<QPushButton*>(QStringLiteral("onboarding.language.clear"));
            ASSERT_NE(clear, nullptr);
            clear->setFocus(Qt::TabFocusReason);
            QTest::keyClick(clear, Qt::Key_Space);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(search->text().isEmpty());
        EXPECT_EQ(chips(stepWidget()).size(), 12);
        EXPECT_EQ(focusedWidget(), search) << describe(focusedWidget()).toStdString();
    }
}

namespace {

// Tab, as the user presses it, until the named control has the focus; false
// when the walk comes round without reaching it.
bool tabTo(const QString& name, int limit = 40)
{
    for (int i = 0; i < limit && focusedWidget(); ++i) {
        if (focusedWidget()->objectName() == name && focusedWidget()->isVisible()) return true;
        QTest::keyClick(focusedWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    return focusedWidget() && focusedWidget()->objectName() == name;
}

}  // namespace

namespace {

// A key as the user presses it: to what has the keyboard focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = focusedWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the keyboard focus";
    QTest::keyClick(focus, key, modifiers);
    QCoreApplication::processEvents();
}

bool focusOn(const QString& name)
{
    QWidget* focus = focusedWidget();
    return focus && focus->objectName() == name && focus->isVisible();
}

}  // namespace

// A new user with the keyboard alone (Tab, the arrows, Space and Return), from
// the welcome step to the main window. Every arrival on a step or screen, by
// Continue, by Back or after choosing a card, puts the focus on the step's
// first control or its chosen card, where Return goes on; it never lands on
// Back or "Skip for now", from where Return would go back or end the setup.
// Where nothing but Back could take it yet (a check still running), the focus
// waits and goes to the first control that comes.
TEST_F(OnboardingUiTest, TheKeyboardAloneWalksTheWizardAndEveryArrivalStartsOnItsFirstControl)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    microphone = platform::MicrophoneCheck::Problem::noUsableSource;
    open();
    QStringList arrivals;  // where the focus was after each arrival, for the message
    const auto arrive = [&](const char* where, const QString& expected) {
        const bool reached = test::waitUntil([&] { return focusOn(expected); }, std::chrono::seconds(10));
        arrivals << QStringLiteral("%1: %2").arg(QLatin1String(where), describe(focusedWidget()));
        return reached;
    };
    const auto trail = [&] { return arrivals.join(QStringLiteral("; ")).toStdString(); };

    // Welcome: Return on the start button.
    ASSERT_TRUE(arrive("welcome", QStringLiteral("onboarding.getStarted"))) << trail();
    press(Qt::Key_Return);

    // How it works: on the chosen tab; the right arrow chooses the notes tab,
    // the tabs are one stop: Tab goes on to Continue.
    ASSERT_EQ(step(), OnboardingStep::howItWorks);
    ASSERT_TRUE(arrive("how it works", QStringLiteral("setup.tab.0"))) << trail();
    press(Qt::Key_Right);
    EXPECT_TRUE(button("setup.tab.1")->isChecked());
    EXPECT_TRUE(focusOn(QStringLiteral("setup.tab.1"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Tab);
    EXPECT_FALSE(focusOn(QStringLiteral("setup.tab.2"))) << "one stop for the tabs";
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);

    // Microphone: while the first check runs only Back could take the focus;
    // it waits, then goes to Check Again. The user plugs a microphone in and
    // presses Return there: granted, and the focus goes on to Continue.
    ASSERT_EQ(step(), OnboardingStep::microphone);
    ASSERT_TRUE(arrive("microphone", QStringLiteral("onboarding.permission.check"))) << trail();
    shot(root.get(), QStringLiteral("onboarding-keys-microphone"));
    microphone = platform::MicrophoneCheck::Problem::none;
    press(Qt::Key_Return);
    ASSERT_TRUE(arrive("microphone granted", QStringLiteral("setup.footer.primary"))) << trail();
    press(Qt::Key_Return);

    // Accessibility (the test session's X server has RECORD and XTEST): on Continue once granted.
    ASSERT_EQ(step(), OnboardingStep::accessibility);
    ASSERT_TRUE(arrive("accessibility", QStringLiteral("setup.footer.primary"))) << trail();
    // Back, chosen on purpose, goes back; the microphone step, arrived at by Back, starts on Continue.
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.back"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(step(), OnboardingStep::microphone);
    ASSERT_TRUE(arrive("microphone by Back", QStringLiteral("setup.footer.primary"))) << trail();
    press(Qt::Key_Return);
    ASSERT_EQ(step(), OnboardingStep::accessibility);
    ASSERT_TRUE(arrive("accessibility again", QStringLiteral("setup.footer.primary"))) << trail();
    press(Qt::Key_Return);

    // Transcription: on the chosen engine (Whisper; there is no analyzer on Linux).
    ASSERT_EQ(step(), OnboardingStep::transcription);
    ASSERT_TRUE(arrive("transcription engines", QStringLiteral("onboarding.engine.whisper"))) << trail();
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    // The models: on the chosen one. The arrows choose another, the focus
    // going with the choice, and the one before again.
    ASSERT_TRUE(arrive("models", QStringLiteral("onboarding.model.whisper-small"))) << trail();
    press(Qt::Key_Up);
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-medium.en"));
    ASSERT_TRUE(arrive("model chosen", QStringLiteral("onboarding.model.whisper-medium.en"))) << trail();
    shot(root.get(), QStringLiteral("onboarding-keys-model-chosen"));
    press(Qt::Key_Down);
    EXPECT_EQ(preferences.stringValue(TranscriptionSettingsKeys::whisperModel), QStringLiteral("whisper-small"));
    ASSERT_TRUE(arrive("model chosen again", QStringLiteral("onboarding.model.whisper-small"))) << trail();
    // Download: Return on the primary button; while the model comes every
    // control but Back is off, and the focus waits for the button to come back.
    serveModel();
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    ASSERT_EQ(primary()->text(), uiText("onboarding_download_model"));
    press(Qt::Key_Return);
    ASSERT_TRUE(settle([&] {
        return stepWidget()->findChild<QLabel*>(QStringLiteral("onboarding.model.whisper-small.downloaded")) != nullptr;
    }));
    ASSERT_TRUE(arrive("model downloaded", QStringLiteral("setup.footer.primary"))) << trail();
    EXPECT_EQ(primary()->text(), uiText("onboarding_continue"));
    press(Qt::Key_Return);  // verifies: the real runtime loads the generated model
    ASSERT_TRUE(settle([&] { return step() != OnboardingStep::transcription; }))
        << labelText("onboarding.status.text").toStdString();

    // Language: on the search. The languages are one Tab stop, the arrows
    // moving among them; a search, Tab and Space choose German.
    ASSERT_EQ(step(), OnboardingStep::language);
    ASSERT_TRUE(arrive("language", QStringLiteral("onboarding.language.search"))) << trail();
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    const QList<QPushButton*> shown = chips(stepWidget());
    // The one stop is the language in use (English, none being stored), the
    // arrows and Home and End move from there.
    press(Qt::Key_Tab);
    ASSERT_TRUE(focusOn(QStringLiteral("onboarding.language.en"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Home);
    EXPECT_EQ(focusedWidget(), shown.first()) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Right);
    EXPECT_EQ(focusedWidget(), shown.at(1)) << describe(focusedWidget()).toStdString();
    press(Qt::Key_End);
    EXPECT_EQ(focusedWidget(), shown.last()) << describe(focusedWidget()).toStdString();
    shot(root.get(), QStringLiteral("onboarding-keys-language"));
    press(Qt::Key_Tab);
    EXPECT_TRUE(focusOn(QStringLiteral("setup.footer.back")))
        << "one stop for the languages, then the footer: " << describe(focusedWidget()).toStdString();
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusedWidget(), shown.last())
        << "back on the language the keyboard left: " << describe(focusedWidget()).toStdString();
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(focusOn(QStringLiteral("onboarding.language.search"))) << describe(focusedWidget()).toStdString();
    QTest::keyClicks(focusedWidget(), QStringLiteral("deu"));
    ASSERT_TRUE(tabTo(QStringLiteral("onboarding.language.de"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Space);
    EXPECT_EQ(stored("language"), QStringLiteral("de"));
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);

    // Engine: on the chosen card. The Ollama card with the right arrow, its
    // screen with Continue, and Back: on the Ollama card again, not on Skip.
    ASSERT_EQ(step(), OnboardingStep::aiEngine);
    ASSERT_TRUE(arrive("engines", QStringLiteral("onboarding.ai.cloud"))) << trail();
    press(Qt::Key_Right);
    EXPECT_TRUE(card("onboarding.ai.ollama")->isSelected());
    ASSERT_TRUE(arrive("Ollama chosen", QStringLiteral("onboarding.ai.ollama"))) << trail();
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_ollama_title"));
    ASSERT_TRUE(arrive("Ollama screen", QStringLiteral("ollama.models"))) << trail();
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.back"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_title"));
    ASSERT_TRUE(arrive("back from Ollama", QStringLiteral("onboarding.ai.ollama"))) << trail();
    // The cloud card, its screen, and Back: on the cloud card.
    press(Qt::Key_Left);
    EXPECT_TRUE(card("onboarding.ai.cloud")->isSelected());
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_cloud_title"));
    ASSERT_TRUE(arrive("cloud screen", QStringLiteral("cloud.vendor"))) << trail();
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.back"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_title"));
    ASSERT_TRUE(arrive("back from the cloud", QStringLiteral("onboarding.ai.cloud"))) << trail();
    shot(root.get(), QStringLiteral("onboarding-keys-back-from-cloud"));
    // Return there goes on with the chosen card, as Continue does.
    press(Qt::Key_Return);
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("0"));

    // The cloud screen again: the local server as a custom endpoint, typed in.
    ASSERT_TRUE(arrive("cloud screen again", QStringLiteral("cloud.vendor"))) << trail();
    auto* vendors = qobject_cast<QComboBox*>(focusedWidget());
    ASSERT_NE(vendors, nullptr);
    const int custom = vendors->findData(LLMVendor(LLMVendor::customOpenAI).rawValue());
    ASSERT_GE(custom, 0);
    for (int i = 0; i < 40 && vendors->currentIndex() != custom; ++i)
        press(vendors->currentIndex() < custom ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(vendors->currentIndex(), custom);
    for (const auto& [id, value] :
         {std::pair{"baseURL", vendor.url(QStringLiteral("/v1"))}, std::pair{"apiKey", QStringLiteral("sk-local")},
          std::pair{"model", QStringLiteral("local-model")}}) {
        ASSERT_TRUE(tabTo(QStringLiteral("cloud.field.") + QLatin1String(id)))
            << describe(focusedWidget()).toStdString();
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focusedWidget(), value);
    }
    vendor.enqueue(ScriptedReply::json(200, kChatReply));
    ASSERT_TRUE(tabTo(QStringLiteral("cloud.testAndUse"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); }));
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);

    // The main window, with the choices made, and the keyboard on its page list.
    ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; }));
    expectKeyboardOnThePageList();
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("1"));
    EXPECT_EQ(stored("language"), QStringLiteral("de"));
    EXPECT_EQ(TranscriptionEngineRouter::selectedVariant(preferences), WhisperVariant::small());
    EXPECT_EQ(ai.preferences.stringValue(QString::fromLatin1(AISettings::kVendorKey)), QStringLiteral("customOpenAI"));
    EXPECT_EQ(ai.secrets.items().value(QStringLiteral("ai.customOpenAI.apiKey")), QStringLiteral("sk-local"));
}

// Return presses the button that has the focus, as Space does and as it does
// everywhere else in the program: Clear Search empties the search, Back goes
// back on both screens of the engine step. Only where no button has the focus
// (the search field) does Return press Continue.
TEST_F(OnboardingUiTest, ReturnPressesTheFocusedButtonAndContinueWhereNoButtonHasTheFocus)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    view()->model().setStep(OnboardingStep::language);
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    auto* search = stepWidget()->findChild<QLineEdit*>(QStringLiteral("onboarding.language.search"));
    ASSERT_EQ(focusedWidget(), search) << describe(focusedWidget()).toStdString();
    QTest::keyClicks(search, QStringLiteral("deu"));
    ASSERT_TRUE(tabTo(QStringLiteral("onboarding.language.clear"))) << describe(focusedWidget()).toStdString();
    pressReturn();
    EXPECT_EQ(step(), OnboardingStep::language) << "Return on Clear Search moved on";
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(focusedWidget(), search) << describe(focusedWidget()).toStdString();
    // In the search field, where no button has the focus: Continue.
    pressReturn();
    ASSERT_EQ(step(), OnboardingStep::aiEngine);

    // The choice screen: Return on Back goes back.
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.back"))) << describe(focusedWidget()).toStdString();
    pressReturn();
    ASSERT_EQ(step(), OnboardingStep::language) << "Return on Back moved forward";

    // The cloud screen: Back goes back to the choice.
    view()->model().setStep(OnboardingStep::aiEngine);
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.primary"))) << describe(focusedWidget()).toStdString();
    pressReturn();
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_cloud_title"));
    EXPECT_FALSE(primary()->isEnabled());
    ASSERT_TRUE(tabTo(QStringLiteral("setup.footer.back"))) << describe(focusedWidget()).toStdString();
    pressReturn();
    EXPECT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_title")) << "Return on Back did nothing";
    EXPECT_EQ(step(), OnboardingStep::aiEngine);
}

// Return on a step that starts on a choice does what the step's primary
// button does, on the chosen card or tab, and on a language as in the search
// (where the keyboard may be on a language not chosen). In the cloud form
// it presses Test and Use once the form can be tested, and the step's Finish
// once the engine works; before that it does nothing.
TEST_F(OnboardingUiTest, ReturnOnAChoiceGoesOnAndInTheCloudFormTestsAndUsesIt)
{
    engineSettings->setWhisperVariant(WhisperVariant::small());
    open();
    const auto arrive = [&](const char* name) {
        return test::waitUntil([&] { return focusOn(QString::fromLatin1(name)); }, std::chrono::seconds(10));
    };

    view()->model().setStep(OnboardingStep::howItWorks);
    ASSERT_TRUE(arrive("setup.tab.0")) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    EXPECT_EQ(step(), OnboardingStep::microphone) << "Return on the chosen tab";

    view()->model().setStep(OnboardingStep::transcription);
    ASSERT_TRUE(arrive("onboarding.engine.whisper")) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_model_title")) << "Return on the chosen engine";
    // On the chosen model: its download starts.
    ASSERT_TRUE(arrive("onboarding.model.whisper-small")) << describe(focusedWidget()).toStdString();
    ASSERT_EQ(primary()->text(), uiText("onboarding_download_model"));
    serveModel();
    press(Qt::Key_Return);
    EXPECT_EQ(TranscriptionEngineRouter::selectedVariant(preferences), WhisperVariant::small());
    ASSERT_TRUE(settle([&] {
        return stepWidget()->findChild<QLabel*>(QStringLiteral("onboarding.model.whisper-small.downloaded")) != nullptr;
    })) << "Return on the chosen model did not download it";
    EXPECT_EQ(hub.requests().size(), 1);

    view()->model().setStep(OnboardingStep::language);
    ASSERT_TRUE(settle([&] { return chips(stepWidget()).size() == 12; }));
    ASSERT_TRUE(tabTo(QStringLiteral("onboarding.language.en"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(step(), OnboardingStep::aiEngine) << "Return on the chosen language";

    // On the chosen card: on with the cloud card.
    ASSERT_TRUE(arrive("onboarding.ai.cloud")) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_cloud_title"));

    // The cloud form: nothing to test yet, nothing happens.
    ASSERT_TRUE(arrive("cloud.vendor")) << describe(focusedWidget()).toStdString();
    auto* vendors = qobject_cast<QComboBox*>(focusedWidget());
    ASSERT_NE(vendors, nullptr);
    vendors->setCurrentIndex(vendors->findData(LLMVendor(LLMVendor::customOpenAI).rawValue()));
    ASSERT_TRUE(tabTo(QStringLiteral("cloud.field.baseURL"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    EXPECT_EQ(labelText("setup.header.title"), uiText("onboarding_ai_configure_cloud_title"));
    EXPECT_FALSE(button("cloud.testAndUse")->isEnabled());
    // Filled in: Return in a field tests and uses it.
    for (const auto& [id, value] :
         {std::pair{"baseURL", vendor.url(QStringLiteral("/v1"))}, std::pair{"apiKey", QStringLiteral("sk-local")},
          std::pair{"model", QStringLiteral("local-model")}}) {
        ASSERT_TRUE(tabTo(QStringLiteral("cloud.field.") + QLatin1String(id)))
            << describe(focusedWidget()).toStdString();
        QTest::keyClicks(focusedWidget(), value);
    }
    ASSERT_TRUE(tabTo(QStringLiteral("cloud.field.apiKey"))) << describe(focusedWidget()).toStdString();
    ASSERT_TRUE(button("cloud.testAndUse")->isEnabled());
    vendor.enqueue(ScriptedReply::json(200, kChatReply));
    press(Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return primary()->isEnabled(); })) << "Return in the field did not test the form";
    EXPECT_EQ(vendor.requests().size(), 1);
    EXPECT_EQ(ai.preferences.stringValue(QString::fromLatin1(AISettings::kVendorKey)), QStringLiteral("customOpenAI"));
    // Now the step's Finish.
    ASSERT_TRUE(focusOn(QStringLiteral("cloud.field.apiKey"))) << describe(focusedWidget()).toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return root->mainWindow() != nullptr; }));
    EXPECT_EQ(vendor.requests().size(), 1);
    EXPECT_EQ(stored("onboarding_completed"), QStringLiteral("1"));
}

// The engine step with the keyboard: the choice starts on the chosen card (on
// Linux the on-device card cannot be had, and a focus ring on it would make
// two cards look chosen); the cloud and Ollama screens start on their first
// control, and Tab never stops on the area that scrolls them, which a screen
// reader names after the screen.
TEST_F(OnboardingUiTest, TheEngineStepStartsOnTheChosenCardAndItsScreensOnTheirFirstControl)
{
    open();
    view()->model().setStep(OnboardingStep::aiEngine);
    ASSERT_TRUE(card("onboarding.ai.cloud")->isSelected());
    EXPECT_EQ(focusedWidget(), card("onboarding.ai.cloud")) << describe(focusedWidget()).toStdString();
    shot(root.get(), QStringLiteral("onboarding-7-keyboard-start"));

    struct Screen {
        const char* card;
        const char* firstControl;
        const char* title;
    };
    for (const Screen& screen :
         {Screen{"onboarding.ai.cloud", "cloud.vendor", "onboarding_ai_configure_cloud_title"},
          Screen{"onboarding.ai.ollama", "ollama.models", "onboarding_ai_configure_ollama_title"}}) {
        SCOPED_TRACE(screen.card);
        click(card(screen.card));
        click(primary());
        ASSERT_EQ(labelText("setup.header.title"), uiText(screen.title));
        ASSERT_TRUE(settle([&] { return focusedWidget() && focusedWidget()->objectName() == screen.firstControl; }))
            << describe(focusedWidget()).toStdString();
        auto* scroll = stepWidget()->findChild<QScrollArea*>(QStringLiteral("onboarding.ai.scroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(test::accessibleName(scroll), uiText(screen.title));
        shot(root.get(), QStringLiteral("onboarding-7-keyboard-%1").arg(QLatin1String(screen.firstControl)));
        QStringList walked;
        for (const Stop& stop : walkTabs()) {
            walked << describe(stop.widget);
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop.widget.data()), nullptr)
                << "a stop around the pane: " << describe(stop.widget).toStdString();
        }
        EXPECT_TRUE(walked.contains(describe(button("setup.footer.back"))))
            << walked.join(QStringLiteral(" → ")).toStdString();
        click(button("setup.footer.back"));
    }
}

// Check Again keeps its place while a check of the server runs (the pane
// checks every two seconds): Tab stops at it, the keyboard on it stays there,
// and once it finds the server's models the keyboard is on their picker.
TEST_F(OnboardingUiTest, CheckAgainKeepsItsTabStopAndTheFocusWhileTheServerIsChecked)
{
    test::OllamaProbeGate gate;
    test::FakeClock clock;
    ollama = OllamaRecoveryModel::Actions{gate.action(), &startNothing, [] { return false; }, clock.sleeper()};
    open();
    view()->model().setStep(OnboardingStep::aiEngine);
    click(card("onboarding.ai.ollama"));
    click(primary());
    ASSERT_TRUE(settle([&] { return button("ollama.retry") && button("ollama.retry")->isVisible(); }));
    EXPECT_EQ(focusedWidget(), button("ollama.download")) << "the screen starts on the pane's first control";

    // A check that takes its time.
    gate.state->open = false;
    ASSERT_TRUE(settle([&] { return clock.count(std::chrono::seconds(2)) == 1; }));
    clock.release(std::chrono::seconds(2));
    ASSERT_TRUE(settle([&] { return gate.state->started == 2; }));
    QStringList walked;
    for (const Stop& stop : walkTabs()) walked << describe(stop.widget);
    EXPECT_TRUE(walked.contains(describe(button("ollama.retry")))) << walked.join(QStringLiteral(" → ")).toStdString();

    // The keyboard on Check Again while the checks come and go.
    ASSERT_TRUE(tabTo(QStringLiteral("ollama.retry"))) << describe(focusedWidget()).toStdString();
    for (int check = 3; check <= 4; ++check) {
        gate.state->open = true;
        ASSERT_TRUE(settle([&] { return clock.count(std::chrono::seconds(2)) == check - 1; }));
        gate.state->open = false;
        clock.release(std::chrono::seconds(2));
        ASSERT_TRUE(settle([&] { return gate.state->started == check; }));
        EXPECT_EQ(focusedWidget(), button("ollama.retry")) << describe(focusedWidget()).toStdString();
    }

    // Pressed while a check runs, it waits for that check: the server now has a model.
    gate.state->answer =
        OllamaService::Status::ready({OllamaModel{QStringLiteral("llama3:8b"), QStringLiteral("8B"), 8.0, 1}});
    QTest::keyClick(focusedWidget(), Qt::Key_Space);
    gate.state->open = true;
    ASSERT_TRUE(settle([&] { return focusedWidget() && focusedWidget()->objectName() == "ollama.models"; }))
        << describe(focusedWidget()).toStdString();
}

// A screen reader's Toggle action on a card or a tab of a choice makes it the
// choice, as a press does: the step follows and exactly one says it is chosen.
// On the chosen one it changes nothing.
TEST_F(OnboardingUiTest, AScreenReadersToggleMakesACardOrTabTheChoice)
{
    open();
    auto checked = [&](const QStringList& names) {
        QStringList out;
        for (const QString& name : names)
            for (QWidget* w : stepWidget()->findChildren<QWidget*>(name))
                if (w->isVisible() && QAccessible::queryAccessibleInterface(w)->state().checked) out << name;
        return out;
    };
    const QStringList tabs{QStringLiteral("setup.tab.0"), QStringLiteral("setup.tab.1"), QStringLiteral("setup.tab.2")};
    view()->model().setStep(OnboardingStep::howItWorks);
    const QString dictationCard = cardText(1, "title");
    test::accessibleToggle(button("setup.tab.1"));
    ASSERT_TRUE(settle([&] { return cardText(1, "title") != dictationCard; })) << "the notes tab is not shown";
    EXPECT_EQ(cardText(1, "title"), uiTextArg("onboarding_how_notes_1_title", {KeyCaps::noteChord(preferences)}));
    EXPECT_EQ(checked(tabs), QStringList{QStringLiteral("setup.tab.1")});
    test::accessibleToggle(button("setup.tab.1"));
    EXPECT_EQ(checked(tabs), QStringList{QStringLiteral("setup.tab.1")});

    view()->model().setStep(OnboardingStep::aiEngine);
    const QStringList cards{QStringLiteral("onboarding.ai.ondevice"), QStringLiteral("onboarding.ai.cloud"),
                            QStringLiteral("onboarding.ai.ollama")};
    ASSERT_EQ(checked(cards), QStringList{QStringLiteral("onboarding.ai.cloud")});
    for (const char* name : {"onboarding.ai.ollama", "onboarding.ai.ollama", "onboarding.ai.cloud"}) {
        SCOPED_TRACE(name);
        test::accessibleToggle(card(name));
        ASSERT_TRUE(settle([&] { return card(name) && card(name)->isSelected(); }));
        EXPECT_EQ(checked(cards), QStringList{QString::fromLatin1(name)});
        EXPECT_EQ(primary()->text(), uiText("onboarding_continue"));
    }
    EXPECT_EQ(stepWidget()->findChild<QWidget*>(QStringLiteral("onboarding.ai.quality")), nullptr)
        << "the cloud card's choice has no quality note";
}
