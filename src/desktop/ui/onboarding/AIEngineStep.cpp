/*
 * Puts the choice of an AI engine on two stacked screens and keeps them in step with one
 * EngineStepModel. Buttons and cards call the model, its changed signal leads to refresh(), and
 * refresh() picks the screen by the model's stage and brings it up to date. The choice screen's
 * cards, note and status are made anew on each refresh, whereas the configure pane is built once
 * on entry and stays until the choice screen returns, so its controls keep their state in between.
 * Since both kinds of rebuilding can take the focused widget away, the code also tracks where the
 * keyboard was.
 */
#include "desktop/ui/onboarding/AIEngineStep.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/ai/AISettings.h"
#include "desktop/ai/ConnectionTestMessage.h"
#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/CloudProviderPane.h"
#include "desktop/ui/engines/OllamaPane.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quilo::ui {

using Pane = EngineStepModel::Pane;
using Stage = EngineStepModel::Stage;

namespace {

// The outcome of the last test on the choice screen: a symbol and its text.
QWidget* makeStatusRow(const std::optional<ConnectionTest>& result, bool testing)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("onboarding.ai.status"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 8);
    h->setSpacing(6);
    QLabel* text = nullptr;
    // A running test goes first: an earlier result may still be passed in, and it is not shown
    // while the bar is up.
    if (testing) {
        auto* busy = new QProgressBar;
        // An empty range turns the bar into a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(40, 6);
        h->addWidget(busy);
        text = makeTextLabel("onboarding_ai_testing", TextStyle::callout, ColorRole::secondary);
    } else {
        // The result is read without a check, so a caller that passes testing as false must have
        // one. refreshChoice() adds the row only when a test runs or a result exists.
        const bool ok = result->isOk();
        auto* symbol = new Decoration;
        symbol->setPixmap(
            shippedIcon(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                        ok ? ColorRole::green : ColorRole::orange)
                .pixmap(QSize(12, 12)));
        h->addWidget(symbol);
        text =
            makeLabel(connectionTestMessage(*result), TextStyle::callout, ok ? ColorRole::green : ColorRole::secondary);
    }
    text->setObjectName(QStringLiteral("onboarding.ai.status.text"));
    text->setWordWrap(true);
    h->addWidget(text, 1);
    // Read out as it appears: the test under way, then its outcome.
    announceAsAlert(row);
    if (!testing && !result->isOk()) row->setAccessibleDescription(uiText("ai_test_failed"));
    return row;
}

}  // namespace

// An empty ollamaActions is replaced by OllamaRecoveryModel::defaultActions. The function is
// stored and not its result, because buildPane() calls it again for every Ollama pane it makes.
AIEngineStep::AIEngineStep(OnboardingModel& model, AISettings& settings, AIEngine& engine,
                           EngineStepModel::Availability availability,
                           std::function<OllamaRecoveryModel::Actions()> ollamaActions, QWidget* parent)
    : QWidget(parent), m_logic(model, settings, engine, std::move(availability)), m_settings(settings),
      m_engine(engine),
      m_ollamaActions(ollamaActions
                          ? std::move(ollamaActions)
                          : std::function<OllamaRecoveryModel::Actions()>(&OllamaRecoveryModel::defaultActions))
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
    c->addWidget(new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_ai_title"),
                                      QStringLiteral("onboarding_ai_subtitle")));
    c->addSpacing(30);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    // Held as a plain QLayout, but refreshChoice() casts it to QBoxLayout to add cards with a
    // stretch, so it has to remain a box layout.
    m_cards = cards;
    c->addLayout(cards);
    c->addStretch(1);
    // This layout and the status one below stay empty here and only hold their places above the
    // footer; refreshChoice() fills and empties them.
    m_note = new QVBoxLayout;
    c->addLayout(m_note);
    m_status = new QVBoxLayout;
    c->addLayout(m_status);
    m_choiceFooter = new OnboardingFooter([this] { m_logic.backFromChoice(); }, QStringLiteral("onboarding_finish"),
                                          std::nullopt, false, [this] { m_logic.choosePrimary(); },
                                          QStringLiteral("onboarding_ai_skip"), [this] { m_logic.skipSetup(); });
    c->addWidget(m_choiceFooter);
    // The order of the two addWidget() calls matters: refresh() selects the screens by number, 0
    // for the choice and 1 for configuring.
    m_screens->addWidget(choice);

    // Configure screen.
    auto* configure = new QWidget;
    auto* g = new QVBoxLayout(configure);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    // The cloud texts only stand in until buildPane() sets the title and subtitle of the pane in
    // use.
    m_configureHeader = new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_ai_configure_cloud_title"),
                                             QStringLiteral("onboarding_ai_configure_cloud_subtitle"));
    g->addWidget(m_configureHeader);
    g->addSpacing(24);
    m_scroll = new QScrollArea(configure);
    m_scroll->setObjectName(QStringLiteral("onboarding.ai.scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No stop of its own: Tab goes through the pane's controls, and the area
    // scrolls to the one that has the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* paneHolder = new QWidget;
    m_pane = new QVBoxLayout(paneHolder);
    m_pane->setContentsMargins(0, 0, 2, 0);
    m_pane->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(paneHolder);
    g->addWidget(m_scroll, 1);
    g->addSpacing(8);
    m_configureFooter =
        new OnboardingFooter([this] { m_logic.backFromConfigure(); }, QStringLiteral("onboarding_finish"), std::nullopt,
                             true, [this] { m_logic.finishFromConfigure(); }, QStringLiteral("onboarding_ai_skip"),
                             [this] { m_logic.skipSetup(); });
    g->addWidget(m_configureFooter);
    m_screens->addWidget(configure);

    connect(&m_logic, &EngineStepModel::changed, this, &AIEngineStep::refresh);
    // Availability can change while another application is in front, so it is asked for again on
    // each return to this one.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_logic.refreshOnDeviceAvailability();
    });
    // Comes after all widgets are made, because a change signalled by appear() runs refresh() at
    // once and that uses both screens. The call after it draws the first state even if appear()
    // signals nothing.
    m_logic.appear();
    refresh();
}

void AIEngineStep::refresh()
{
    // Before the first refresh no stage is recorded, so the opening screen does not count as new
    // and the focus is left alone. Going from choice to configure counts; a second refresh within
    // choice does not.
    const bool newStage = m_shownStage && *m_shownStage != m_logic.stage();
    m_shownStage = m_logic.stage();
    const bool choosing = m_logic.stage() == Stage::choice;
    m_screens->setCurrentIndex(choosing ? 0 : 1);
    if (choosing) {
        // Leaving the configure screen drops its pane, so the next entry builds one for the engine
        // chosen by then.
        if (m_paneBuilt) {
            clearLayout(m_pane);
            m_paneBuilt = false;
        }
        refreshChoice();
    } else {
        if (!m_paneBuilt) {
            // Set before the call: a changed signal raised while the pane is being built would
            // re-enter refresh(), which must not start a second pane.
            m_paneBuilt = true;
            buildPane();
        }
        refreshConfigure();
    }
    if (newStage) {
        restartFocus(this);
        // Noted after restartFocus() has placed the keyboard, so that the Ollama pane's handler in
        // buildPane() can tell whether the user has moved it since.
        m_startFocus = QApplication::focusWidget();
    }
}

void AIEngineStep::refreshChoice()
{
    const bool available = m_logic.onDeviceAvailable();
    const auto reason = m_logic.onDeviceUnavailability();
    const QColor accent = roleColor(ColorRole::accent);
    // The cards are made anew: the keyboard stays on the card it was on.
    QWidget* focus = QApplication::focusWidget();
    // Taken before the cards are cleared, and as a name, because the new cards are different
    // objects. If the focus is outside the cards the name is empty and the loop below moves
    // nothing.
    const QString focusedCard =
        focus && focus->parentWidget() && m_cards->indexOf(focus) >= 0 ? focus->objectName() : QString();
    clearLayout(m_cards);
    // The card stays in place when the engine is unavailable: the badge changes its text and turns
    // orange, and the reason, if one is known, replaces the usual last line.
    auto* onDevice = new OnboardingEngineCard(
        QStringLiteral("sparkles"), uiText("onboarding_ai_card_ondevice_name"),
        uiText(available ? "onboarding_ai_card_ondevice_badge" : "onboarding_ai_card_ondevice_badge_disabled"),
        available ? accent : roleColor(ColorRole::orange), uiText("onboarding_ai_card_ondevice_detail"),
        available || !reason ? uiText("onboarding_ai_card_ondevice_meta")
                             : appleIntelligenceUnavailabilityMessage(*reason),
        m_logic.pane() == Pane::onDevice, false, 284, [this] {
            // A false return means the engine was not selected, and the click is answered with a
            // message box.
            if (!m_logic.selectOnDevice()) showUnavailable();
        });
    onDevice->setObjectName(QStringLiteral("onboarding.ai.ondevice"));
    auto* cloud = new OnboardingEngineCard(
        QStringLiteral("key"), uiText("onboarding_ai_card_cloud_name"), uiText("onboarding_ai_card_cloud_badge"),
        accent, uiText("onboarding_ai_card_cloud_detail"), uiText("onboarding_ai_card_cloud_meta"),
        m_logic.pane() == Pane::cloud, false, 284, [this] { m_logic.selectPane(Pane::cloud); });
    cloud->setObjectName(QStringLiteral("onboarding.ai.cloud"));
    auto* ollama = new OnboardingEngineCard(QStringLiteral("shippingbox"), uiText("onboarding_ai_card_ollama_name"),
                                            uiText("onboarding_ai_card_ollama_badge"), accent,
                                            uiText("onboarding_ai_card_ollama_detail"),
                                            uiText("onboarding_ai_card_ollama_meta"), m_logic.pane() == Pane::ollama,
                                            false, 284, [this] { m_logic.selectPane(Pane::ollama); });
    ollama->setObjectName(QStringLiteral("onboarding.ai.ollama"));
    groupChoices({onDevice, cloud, ollama});
    // Three equal columns, whatever their texts ask for.
    for (QWidget* card :
         {static_cast<QWidget*>(onDevice), static_cast<QWidget*>(cloud), static_cast<QWidget*>(ollama)}) {
        // Ignoring the width hint leaves the equal stretch of 1 to decide. In a row 936 px wide
        // the two gaps of 18 leave 900, so each card gets 300, provided no minimum width is
        // larger.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        static_cast<QBoxLayout*>(m_cards)->addWidget(card, 1);
        if (!focusedCard.isEmpty() && card->objectName() == focusedCard) {
            // A widget just added to a layout is shown by a later event, and a hidden one cannot
            // take the keyboard yet, so the card is shown before it gets the focus.
            card->show();
            card->setFocus(Qt::OtherFocusReason);
        }
    }

    clearLayout(m_note);
    // A null key means there is no note for this choice; the space below the row is added with it,
    // so neither remains.
    if (const char* note = m_logic.qualityNoteKey()) {
        auto* row = new OnboardingInfoRow(uiText(note));
        row->setObjectName(QStringLiteral("onboarding.ai.quality"));
        m_note->addWidget(row);
        m_note->addSpacing(10);
    }
    clearLayout(m_status);
    if (m_logic.isTesting() || m_logic.testResult())
        m_status->addWidget(makeStatusRow(m_logic.testResult(), m_logic.isTesting()));
    m_choiceFooter->primaryButton()->setText(uiText(m_logic.choicePrimaryKey()));
    m_choiceFooter->setPrimaryDisabled(!m_logic.choicePrimaryEnabled());
}

void AIEngineStep::refreshConfigure()
{
    m_configureFooter->setPrimaryDisabled(!m_logic.configurePrimaryEnabled());
    // Skip is visible only until the model reports the engine as configured. It is looked up by
    // object name, so a renamed button would silently stay as it is.
    if (auto* skip = m_configureFooter->findChild<QPushButton*>(QStringLiteral("setup.footer.skip")))
        skip->setVisible(!m_logic.isConfigured());
}

void AIEngineStep::buildPane()
{
    clearLayout(m_pane);
    // Whatever is not cloud gets the Ollama texts and pane, so a further kind of pane would need a
    // branch of its own here.
    const bool cloud = m_logic.pane() == Pane::cloud;
    const QString title =
        uiText(cloud ? "onboarding_ai_configure_cloud_title" : "onboarding_ai_configure_ollama_title");
    if (auto* label = m_configureHeader->findChild<QLabel*>(QStringLiteral("setup.header.title")))
        label->setText(title);
    m_scroll->setAccessibleName(title);
    setHeaderSubtitle(
        m_configureHeader,
        uiText(cloud ? "onboarding_ai_configure_cloud_subtitle" : "onboarding_ai_configure_ollama_subtitle"));
    if (cloud) {
        // The pane works on the model's own test state, so a test run inside it also counts for
        // this step's buttons.
        auto* pane = new CloudProviderPane(m_logic.cloudVendor(), m_logic.testState(), m_settings, m_engine);
        // Another vendor leaves the test of the previous one behind.
        connect(pane, &CloudProviderPane::vendorChanged, this,
                [this](LLMVendor vendor) { m_logic.setCloudVendor(vendor); });
        m_pane->addWidget(pane);
        // Shown at once, since refresh() may call restartFocus() in the same pass, before the
        // layout's deferred show would take place.
        pane->show();
    } else {
        auto* pane = new OllamaPane(m_logic.testState(), m_settings, m_engine, m_ollamaActions());
        // The screen starts before the pane knows what it shows: once it
        // does, the keyboard (still where the screen put it) starts on the
        // pane's first control.
        connect(pane, &OllamaPane::stateShown, this, [this] {
            // The keyboard moves only if it is still where the new screen put it. Clearing the
            // pointer afterwards keeps later states of the pane from moving it again, until
            // another change of stage sets it. As a QPointer it is also null once that widget is
            // destroyed.
            if (m_startFocus && QApplication::focusWidget() == m_startFocus) restartFocus(this);
            m_startFocus = nullptr;
        });
        m_pane->addWidget(pane);
        pane->show();
    }
}

void AIEngineStep::showUnavailable()
{
    const auto reason = m_logic.onDeviceUnavailability();
    auto* box = new QMessageBox(
        QMessageBox::Information, reason ? appleIntelligenceUnavailabilityTitle(*reason) : QString(),
        reason ? appleIntelligenceUnavailabilityMessage(*reason) : QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("onboarding.ai.unavailable"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    // open() returns while the box is still on screen, so the box lives on the heap and deletes
    // itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A box without any button would get a standard one from Qt; this one has the application's
    // text and a name to find it by.
    QPushButton* close = box->addButton(uiText("ok"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("alert.ok"));
    box->open();
}

}  // namespace quilo::ui
