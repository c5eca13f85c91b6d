#include "desktop/ui/onboarding/AIEngineStep.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "intelligence/OllamaAdapter.h"
#include "intelligence/OllamaService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quilo::ui {

using Pane = EngineStepModel::Pane;
using Stage = EngineStepModel::Stage;

namespace {

QString testMessage(const ConnectionTest& test)
{
    switch (test.kind) {
    case ConnectionTest::Kind::ok: return uiText("onboarding_ai_test_ok");
    case ConnectionTest::Kind::invalidCredentials: return uiText("ai_invalid_credentials");
    case ConnectionTest::Kind::modelUnavailable: return uiText("ai_model_unavailable");
    case ConnectionTest::Kind::rateLimited: return uiText("ai_rate_limited");
    case ConnectionTest::Kind::network:
    case ConnectionTest::Kind::providerError: return test.message;
    }
    return test.message;
}

QWidget* makeTestRow(const ConnectionTest& test)
{
    if (test.isOk()) {
        QLabel* ok = makeLabel(QStringLiteral("✓ ") + testMessage(test), TextStyle::callout, ColorRole::green);
        ok->setObjectName(QStringLiteral("onboarding.ai.status"));
        return ok;
    }
    return makeWarningRow(testMessage(test), QStringLiteral("onboarding.ai.status"));
}

}  // namespace

AIEngineStep::AIEngineStep(OnboardingModel& model, AISettings& settings, AIEngine& engine, EngineStepModel::Availability availability,
                           QWidget* parent)
    : QWidget(parent), m_logic(model, settings, engine, std::move(availability)), m_settings(settings)
{
    setObjectName(QStringLiteral("onboarding.aiEngine"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_screens = new QStackedWidget(this);
    root->addWidget(m_screens);

    // Choice screen.
    auto* choice = new QWidget;
    auto* c = new QVBoxLayout(choice);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    c->addWidget(makeOnboardingHeader("onboarding_ai_title", "onboarding_ai_subtitle"));
    c->addSpacing(30);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    m_onDevice = new OnboardingCard(QStringLiteral("onboarding.ai.ondevice"), 284);
    m_cloud = new OnboardingCard(QStringLiteral("onboarding.ai.cloud"), 284);
    m_ollama = new OnboardingCard(QStringLiteral("onboarding.ai.ollama"), 284);
    for (OnboardingCard* card : {m_onDevice, m_cloud, m_ollama}) cards->addWidget(card, 0, Qt::AlignTop);
    c->addLayout(cards);
    c->addStretch(1);
    m_note = new QVBoxLayout;
    c->addLayout(m_note);
    m_status = new QVBoxLayout;
    c->addLayout(m_status);
    m_choiceFooter = new OnboardingFooter("onboarding_finish", true, "onboarding_ai_skip");
    c->addWidget(m_choiceFooter);
    m_screens->addWidget(choice);
    connect(m_onDevice, &QPushButton::clicked, this, [this] {
        if (!m_logic.selectOnDevice()) showUnavailable();
        refresh();
    });
    connect(m_cloud, &QPushButton::clicked, this, [this] { m_logic.selectPane(Pane::cloud); });
    connect(m_ollama, &QPushButton::clicked, this, [this] { m_logic.selectPane(Pane::ollama); });
    connect(m_choiceFooter->back(), &QPushButton::clicked, this, [this] { m_logic.backFromChoice(); });
    connect(m_choiceFooter->primary(), &QPushButton::clicked, this, [this] { m_logic.choosePrimary(); });
    connect(m_choiceFooter->skip(), &QPushButton::clicked, this, [this] { m_logic.skipSetup(); });

    // Configure screen.
    auto* configure = new QWidget;
    auto* g = new QVBoxLayout(configure);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    QWidget* header = makeOnboardingHeader("onboarding_ai_configure_cloud_title", "onboarding_ai_configure_cloud_subtitle");
    m_configureTitle = header->findChild<QLabel*>(QStringLiteral("onboarding.title"));
    m_configureSubtitle = header->findChild<QLabel*>(QStringLiteral("onboarding.subtitle"));
    g->addWidget(header);
    g->addSpacing(24);
    auto* scroll = new QScrollArea(configure);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* paneHolder = new QWidget;
    m_pane = new QVBoxLayout(paneHolder);
    m_pane->setContentsMargins(0, 0, 2, 0);
    m_pane->setAlignment(Qt::AlignTop);
    scroll->setWidget(paneHolder);
    g->addWidget(scroll, 1);
    g->addSpacing(8);
    m_configureFooter = new OnboardingFooter("onboarding_finish", true, "onboarding_ai_skip");
    g->addWidget(m_configureFooter);
    m_screens->addWidget(configure);
    connect(m_configureFooter->back(), &QPushButton::clicked, this, [this] { m_logic.backFromConfigure(); });
    connect(m_configureFooter->primary(), &QPushButton::clicked, this, [this] { m_logic.finishFromConfigure(); });
    connect(m_configureFooter->skip(), &QPushButton::clicked, this, [this] { m_logic.skipSetup(); });

    connect(&m_logic, &EngineStepModel::changed, this, &AIEngineStep::refresh);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_logic.refreshOnDeviceAvailability();
    });
    m_logic.appear();
    refresh();
}

void AIEngineStep::refresh()
{
    const Stage stage = m_logic.stage();
    m_screens->setCurrentIndex(stage == Stage::choice ? 0 : 1);
    if (stage == Stage::choice) {
        m_builtFor.reset();
        refreshChoice();
    } else {
        if (m_builtFor != stage) {
            m_builtFor = stage;
            buildPane();
        }
        refreshConfigure();
    }
}

void AIEngineStep::refreshChoice()
{
    const bool available = m_logic.onDeviceAvailable();
    const auto reason = m_logic.onDeviceUnavailability();
    m_onDevice->setTexts(uiText("onboarding_ai_card_ondevice_name"),
                         uiText(available ? "onboarding_ai_card_ondevice_badge" : "onboarding_ai_card_ondevice_badge_disabled"),
                         uiText("onboarding_ai_card_ondevice_detail"),
                         available || !reason ? uiText("onboarding_ai_card_ondevice_meta") : appleIntelligenceUnavailabilityMessage(*reason));
    m_onDevice->setBadgeTint(available ? ColorRole::accent : ColorRole::orange);
    m_cloud->setTexts(uiText("onboarding_ai_card_cloud_name"), uiText("onboarding_ai_card_cloud_badge"),
                      uiText("onboarding_ai_card_cloud_detail"), uiText("onboarding_ai_card_cloud_meta"));
    m_ollama->setTexts(uiText("onboarding_ai_card_ollama_name"), uiText("onboarding_ai_card_ollama_badge"),
                       uiText("onboarding_ai_card_ollama_detail"), uiText("onboarding_ai_card_ollama_meta"));
    m_onDevice->setSelected(m_logic.pane() == Pane::onDevice);
    m_cloud->setSelected(m_logic.pane() == Pane::cloud);
    m_ollama->setSelected(m_logic.pane() == Pane::ollama);

    clearLayout(m_note);
    if (const char* note = m_logic.qualityNoteKey()) m_note->addWidget(makeInfoRow(uiText(note), QStringLiteral("onboarding.ai.quality")));
    clearLayout(m_status);
    if (m_logic.isTesting()) {
        QLabel* testing = makeTextLabel("onboarding_ai_testing", TextStyle::callout, ColorRole::secondary);
        testing->setObjectName(QStringLiteral("onboarding.ai.status"));
        m_status->addWidget(testing);
    } else if (const auto result = m_logic.testResult()) {
        m_status->addWidget(makeTestRow(*result));
    }
    m_choiceFooter->setPrimaryKey(m_logic.choicePrimaryKey());
    m_choiceFooter->primary()->setEnabled(m_logic.choicePrimaryEnabled());
}

void AIEngineStep::refreshConfigure()
{
    const bool cloud = m_logic.pane() == Pane::cloud;
    m_configureTitle->setText(uiText(cloud ? "onboarding_ai_configure_cloud_title" : "onboarding_ai_configure_ollama_title"));
    setHeaderSubtitle(m_configureSubtitle, uiText(cloud ? "onboarding_ai_configure_cloud_subtitle" : "onboarding_ai_configure_ollama_subtitle"));
    if (m_testResult) {
        const auto result = m_logic.testResult();
        m_testResult->setText(m_logic.isTesting() ? uiText("onboarding_ai_testing") : result ? testMessage(*result) : QString());
        setTextColorRole(m_testResult, result && result->isOk() && !m_logic.isTesting() ? ColorRole::green : ColorRole::secondary);
    }
    if (m_testButton) m_testButton->setEnabled(!m_logic.isTesting());
    m_configureFooter->primary()->setEnabled(m_logic.configurePrimaryEnabled());
    m_configureFooter->skip()->setVisible(!m_logic.isConfigured());
}

void AIEngineStep::buildPane()
{
    clearLayout(m_pane);
    m_fields = nullptr;
    m_ollamaModels = nullptr;
    m_ollamaMessage = nullptr;
    auto* form = new QWidget;
    auto* v = new QVBoxLayout(form);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    if (m_logic.pane() == Pane::cloud) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeTextLabel("onboarding_ai_provider"));
        auto* vendors = new QComboBox;
        vendors->setObjectName(QStringLiteral("onboarding.ai.vendor"));
        for (const LLMVendor& vendor : LLMVendor::cloudVendors()) {
            vendors->addItem(vendor.displayName(), vendor.rawValue());
            if (vendor == m_logic.cloudVendor()) vendors->setCurrentIndex(vendors->count() - 1);
        }
        connect(vendors, &QComboBox::currentIndexChanged, this, [this, vendors] {
            if (const auto vendor = LLMVendor::fromRawValue(vendors->currentData().toString())) m_logic.setCloudVendor(*vendor);
            buildCloudFields();
        });
        row->addWidget(vendors, 1);
        v->addLayout(row);
        m_fields = new QVBoxLayout;
        m_fields->setSpacing(8);
        v->addLayout(m_fields);
    } else {
        m_ollamaMessage = makeLabel({}, TextStyle::body, ColorRole::secondary);
        m_ollamaMessage->setObjectName(QStringLiteral("onboarding.ai.ollamaMessage"));
        m_ollamaMessage->setWordWrap(true);
        v->addWidget(m_ollamaMessage);
        auto* row = new QHBoxLayout;
        m_ollamaModels = new QComboBox;
        m_ollamaModels->setObjectName(QStringLiteral("onboarding.ai.ollamaModel"));
        connect(m_ollamaModels, &QComboBox::textActivated, this, [this](const QString& name) { m_settings.setOllamaModel(name); });
        row->addWidget(m_ollamaModels, 1);
        QPushButton* again = makeButton("onboarding_ai_ollama_refresh", {}, ButtonStyle::bordered, QStringLiteral("onboarding.ai.ollamaRefresh"));
        connect(again, &QPushButton::clicked, this, &AIEngineStep::loadOllamaModels);
        row->addWidget(again);
        v->addLayout(row);
    }
    auto* testRow = new QHBoxLayout;
    QPushButton* test = makeButton("onboarding_ai_test", {}, ButtonStyle::bordered, QStringLiteral("onboarding.ai.test"));
    m_testButton = test;
    connect(test, &QPushButton::clicked, this, &AIEngineStep::runPaneTest);
    testRow->addWidget(test);
    m_testResult = makeLabel({}, TextStyle::callout, ColorRole::secondary);
    m_testResult->setObjectName(QStringLiteral("onboarding.ai.testResult"));
    m_testResult->setWordWrap(true);
    testRow->addWidget(m_testResult, 1);
    v->addLayout(testRow);
    m_pane->addWidget(form);
    if (m_fields) buildCloudFields();
    else loadOllamaModels();
}

void AIEngineStep::buildCloudFields()
{
    if (!m_fields) return;
    clearLayout(m_fields);
    const LLMVendor vendor = m_logic.cloudVendor();
    for (const LLMField& field : vendor.fields()) {
        auto* row = new QHBoxLayout;
        QLabel* label = makeLabel(uiText(field.labelKey));
        label->setMinimumWidth(140);
        row->addWidget(label);
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("onboarding.ai.field.") + field.id);
        edit->setEchoMode(field.isSecret ? QLineEdit::Password : QLineEdit::Normal);
        if (field.placeholder) edit->setPlaceholderText(*field.placeholder);
        row->addWidget(edit, 1);
        m_fields->addLayout(row);
    }
    // What is stored already fills the form (secrets from the keyring, off the main thread).
    [](QPointer<AIEngineStep> self, LLMVendor vendor) -> QCoro::Task<void> {
        auto reading = self->m_settings.fieldValues(vendor);
        const QHash<QString, QString> values = co_await reading;
        if (!self || self->m_logic.cloudVendor() != vendor) co_return;
        for (auto it = values.begin(); it != values.end(); ++it)
            if (auto* edit = self->findChild<QLineEdit*>(QStringLiteral("onboarding.ai.field.") + it.key()); edit && edit->text().isEmpty())
                edit->setText(it.value());
    }(QPointer<AIEngineStep>(this), vendor);
}

void AIEngineStep::loadOllamaModels()
{
    if (!m_ollamaModels) return;
    m_ollamaMessage->setText(QString());
    [](QPointer<AIEngineStep> self) -> QCoro::Task<void> {
        auto probing = OllamaService::status(OllamaAdapter::defaultBaseURL());
        const OllamaService::Status status = co_await probing;
        if (!self || !self->m_ollamaModels) co_return;
        self->m_ollamaModels->clear();
        if (status.kind == OllamaService::Status::Kind::notDetected) {
            self->m_ollamaMessage->setText(uiText("onboarding_ai_ollama_not_detected"));
            co_return;
        }
        if (status.models.isEmpty()) {
            self->m_ollamaMessage->setText(uiText("onboarding_ai_ollama_no_models"));
            co_return;
        }
        for (const OllamaModel& model : status.models) self->m_ollamaModels->addItem(model.name);
        const int stored = self->m_ollamaModels->findText(self->m_settings.ollamaModel());
        self->m_ollamaModels->setCurrentIndex(std::max(stored, 0));
        if (stored < 0) self->m_settings.setOllamaModel(self->m_ollamaModels->currentText());
    }(QPointer<AIEngineStep>(this));
}

void AIEngineStep::runPaneTest()
{
    if (m_logic.pane() == Pane::ollama) {
        m_logic.testPane(LLMVendor::ollama);
        return;
    }
    // The form is stored first: the test reads the stored values.
    [](QPointer<AIEngineStep> self, LLMVendor vendor) -> QCoro::Task<void> {
        QList<QPair<LLMField, QString>> entries;
        for (const LLMField& field : vendor.fields())
            if (auto* edit = self->findChild<QLineEdit*>(QStringLiteral("onboarding.ai.field.") + field.id)) entries.append({field, edit->text()});
        AISettings* settings = &self->m_settings;
        for (const auto& entry : entries) {
            auto writing = settings->setField(entry.second, entry.first, vendor);
            co_await writing;
            if (!self) co_return;
        }
        if (self->m_logic.cloudVendor() == vendor) self->m_logic.testPane(vendor);
    }(QPointer<AIEngineStep>(this), m_logic.cloudVendor());
}

void AIEngineStep::showUnavailable()
{
    const auto reason = m_logic.onDeviceUnavailability();
    auto* box = new QMessageBox(QMessageBox::Information, reason ? appleIntelligenceUnavailabilityTitle(*reason) : QString(),
                                reason ? appleIntelligenceUnavailabilityMessage(*reason) : QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("onboarding.ai.unavailable"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* close = box->addButton(uiText("ok"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("alert.ok"));
    box->open();
}

}  // namespace quilo::ui
