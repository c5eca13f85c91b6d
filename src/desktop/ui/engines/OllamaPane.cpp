/*
 * Shows the local Ollama server's state as one of four blocks: still looking, not running, no
 * models, or a model picker with a test row. The recovery model watches the server, and `rebuild`
 * replaces the whole block when the status, the installed application or the chosen model changes.
 * Smaller changes, such as a running check or test, go to two update methods that switch widgets
 * inside the current block, found by object name. Checks repeat while the pane is shown and stop
 * when it is hidden or destroyed.
 */
#include "desktop/ui/engines/OllamaPane.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/engines/EngineWidgets.h"
#include "desktop/ui/setup/SetupFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

// Joins the name with whatever details are known. A model "x" with the size text "7B" and no byte
// count becomes "x — 7B"; with neither it is plain "x", without a dangling dash.
QString ollamaModelLabel(const OllamaModel& model)
{
    QStringList parts;
    if (model.parameterSizeText) parts << *model.parameterSizeText;
    if (model.sizeBytes) parts << formatByteCount(*model.sizeBytes);
    if (parts.isEmpty()) return model.name;
    return model.name + QStringLiteral(" \u2014 ") + parts.join(QStringLiteral("  \u00B7  "));
}

// `m_model` is handed `m_recovery`, so `m_recovery` has to be declared ahead of it in the class:
// members are built in the order of declaration, not of this list.
OllamaPane::OllamaPane(EngineTestState& testState, AISettings& settings, AIEngine& engine,
                       OllamaRecoveryModel::Actions actions, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_recovery(std::move(actions)),
      m_model(settings, engine, testState, m_recovery)
{
    setObjectName(QStringLiteral("ollama"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A slot of its own for the changing block, so that `rebuild` can swap it while the privacy
    // note below stays put.
    m_stateLayout = new QVBoxLayout;
    m_stateLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_stateLayout);
    layout->addSpacing(18);
    layout->addWidget(makeBullet(uiText("ai_ollama_privacy_note"), QStringLiteral("ollama.privacyNote")));

    connect(&m_recovery, &OllamaRecoveryModel::statusChanged, this, &OllamaPane::rebuild);
    connect(&m_recovery, &OllamaRecoveryModel::isApplicationInstalledChanged, this, &OllamaPane::rebuild);
    // Checks come and go often, so their start and end update the block in place. A rebuild here
    // would keep replacing the controls under the user's hands.
    connect(&m_recovery, &OllamaRecoveryModel::isProbingChanged, this, &OllamaPane::updateActivity);
    connect(&m_recovery, &OllamaRecoveryModel::isStartingChanged, this, &OllamaPane::updateActivity);
    connect(&testState, &EngineTestState::changed, this, &OllamaPane::updateTestRow);
    connect(&settings, &AISettings::vendorChanged, this, &OllamaPane::updateTestRow);
    // A rebuild rather than an update, because both the picker's selection and the choice between
    // the small-model warning and the quality note depend on the stored model.
    connect(&settings, &AISettings::ollamaModelChanged, this, &OllamaPane::rebuild);
    connect(&engine, &AIEngine::isConfiguredChanged, this, &OllamaPane::updateTestRow);
    // The server is started or a model installed outside this application, so coming back to it
    // triggers a check at once instead of waiting for the next round.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_model.probeOnce();
    });
    rebuild();
}

// Needed besides `hideEvent`: once this destructor has finished, a hide during the base class's
// destruction no longer reaches the override here.
OllamaPane::~OllamaPane() { m_model.stopPolling(); }

void OllamaPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.startPolling();
}

void OllamaPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model.stopPolling();
}

// Makes a new button at each call, as the block that holds it is thrown away on a rebuild. Both
// blocks use the same object name, so `updateActivity` treats them alike.
QPushButton* OllamaPane::makeRetry()
{
    QPushButton* retry = makeButton("ai_ollama_retry", {}, ButtonStyle::bordered, QStringLiteral("ollama.retry"));
    connect(retry, &QPushButton::clicked, this, [this] { m_model.probeOnce(); });
    return retry;
}

QWidget* OllamaPane::buildNotRunning()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("ollama.notRunning"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(makeNoteRow(uiText("ai_ollama_not_running"), true, QStringLiteral("ollama.notRunning.warning")));
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    QPushButton* first = nullptr;
    // The first button depends on whether Ollama is installed: start it, or open the download
    // page. The choice is fixed for this block, which is why a change of the installed state leads
    // to a rebuild.
    if (m_recovery.isApplicationInstalled()) {
        first = makeButton("ai_ollama_start", {}, ButtonStyle::prominent, QStringLiteral("ollama.start"));
        connect(first, &QPushButton::clicked, this, [this] { m_model.start(); });
        // Exists in the installed case alone. Like the probing spinner below, it is shown or
        // hidden by `updateActivity`, which `rebuild` calls right after building.
        actions->addWidget(makeSpinner(QStringLiteral("ollama.starting")));
    } else {
        first = makeButton("ai_ollama_download", {}, ButtonStyle::prominent, QStringLiteral("ollama.download"));
        connect(first, &QPushButton::clicked, this, [] { OllamaPaneModel::openOllamaDownloadPage(); });
    }
    actions->addWidget(first);
    QPushButton* retry = makeRetry();
    giveOneHeight({first, retry});
    actions->addWidget(retry);
    actions->addWidget(makeSpinner(QStringLiteral("ollama.probing")));
    actions->addStretch(1);
    layout->addLayout(actions);
    return block;
}

QWidget* OllamaPane::buildNoModels()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("ollama.noModels"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(makeNoteRow(uiText("ai_ollama_no_models"), true, QStringLiteral("ollama.noModels.warning")));
    QLabel* command = makeLabel(QString::fromLatin1(OllamaPaneModel::kInstallCommand), TextStyle::body);
    command->setObjectName(QStringLiteral("ollama.command"));
    command->setFont(monospaceFont(13));
    // The user runs this command elsewhere, so the text can be selected and copied.
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setContentsMargins(12, 8, 12, 8);
    // The dot in the object name is escaped, since in a style sheet it would otherwise start a
    // class selector and the rule wouldn't match. The colour is written with its alpha, which a
    // plain colour name would lose.
    command->setStyleSheet(QStringLiteral("QLabel#ollama\\.command { background: %1; border-radius: 8px; }")
                               .arg(roleColor(ColorRole::primary, 0.06).name(QColor::HexArgb)));
    layout->addWidget(command, 0, Qt::AlignLeft);
    layout->addWidget(makeRetry(), 0, Qt::AlignLeft);
    return block;
}

QWidget* OllamaPane::buildModels(const QList<OllamaModel>& models)
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("ollama.ready"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* pickerLabel = makeFieldLabel(uiText("ai_ollama_model_label"));
    layout->addWidget(pickerLabel);
    layout->addSpacing(8);
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("ollama.models"));
    labelChoiceBox(pickerLabel, picker);
    // The label is for display and the bare name is stored as item data. Selecting and saving go
    // by the data, so a change in how labels are written doesn't affect the stored choice.
    for (const OllamaModel& model : models) picker->addItem(ollamaModelLabel(model), model.name);
    // A stored name the server does not list shows no selection.
    picker->setCurrentIndex(picker->findData(m_model.pickerSelection(models)));
    // `activated` is sent for a choice by the user, not for the `setCurrentIndex` above, so
    // building the picker stores nothing. The choice may change the stored model and so lead to
    // `rebuild` while this picker is still sending its signal.
    connect(picker, &QComboBox::activated, this,
            [this, picker](int index) { m_model.setPickerSelection(picker->itemData(index).toString()); });
    layout->addWidget(picker);
    layout->addSpacing(14);
    if (m_model.showsSmallModelWarning(models))
        layout->addWidget(
            makeNoteRow(uiText("ai_ollama_small_model_warning"), true, QStringLiteral("ollama.smallModelWarning")));
    else
        layout->addWidget(makeNoteRow(uiText("ai_ollama_quality_note"), false, QStringLiteral("ollama.qualityNote")));
    layout->addSpacing(20);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QWidget* inUse = makeInUseLabel(QStringLiteral("ollama.inUse"));
    QPushButton* again = makeButton("ai_test_again", {}, ButtonStyle::bordered, QStringLiteral("ollama.testAgain"));
    QPushButton* use = makeButton("ai_test_and_use", {}, ButtonStyle::prominent, QStringLiteral("ollama.testAndUse"));
    // Another placeholder result: `updateTestRow` hides the pill or replaces it before the rebuild
    // is over.
    auto* pill = new ConnectionTestPill(ConnectionTest::ok());
    QWidget* spinner = makeSpinner(QStringLiteral("ollama.testing"));
    giveOneHeight({again, use});  // the one takes the other's place
    // Reads the member `m_models` at the time of the click, not this method's parameter, a
    // reference that would no longer be safe to keep. `rebuild` sets the member just before it
    // calls here.
    for (QPushButton* button : {again, use})
        connect(button, &QPushButton::clicked, this, [this] { m_model.runTest(m_models); });
    // Return on the chosen model tests and uses it.
    setFormDefault(block, use);
    row->addWidget(inUse);
    row->addWidget(again);
    row->addWidget(use);
    row->addWidget(pill);
    row->addWidget(spinner);
    row->addStretch(1);
    layout->addLayout(row);
    return block;
}

void OllamaPane::rebuild()
{
    // The keyboard stays in the pane while its controls are made anew: on the
    // new state's first control (the models once Check Again finds them).
    QWidget* focus = QApplication::focusWidget();
    // Focus on the pane itself counts as well, as an earlier rebuild may have found no control to
    // give it to, for instance in the looking block.
    const bool keepFocus = focus && (focus == this || (m_state && m_state->isAncestorOf(focus)));
    // Moved before the old block is hidden. Otherwise Qt would pass the focus to the next widget
    // in the Tab chain, perhaps outside the pane.
    if (keepFocus && focus != this) setFocus(Qt::OtherFocusReason);
    // The old block may be the sender of the signal that got here (the model picker).
    if (m_state) {
        // The old block leaves the pane at once, so it takes no room next to the new one and can't
        // be found by name. Its deletion waits for the event loop, after the signal being handled
        // has returned.
        m_state->hide();
        m_state->setParent(nullptr);
        m_state->deleteLater();
    }
    m_state = nullptr;
    const auto& status = m_recovery.status();
    // No status means that no check has answered yet, which differs from an answer that found no
    // server. It is tested first because the branches after it read the status.
    if (!status) {
        m_state = new QWidget;
        m_state->setObjectName(QStringLiteral("ollama.looking"));
        auto* row = new QHBoxLayout(m_state);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(makeSpinner(QStringLiteral("ollama.looking.spinner")));
        row->addWidget(makeTextLabel("ai_ollama_looking", TextStyle::body, ColorRole::secondary));
        row->addStretch(1);
    } else if (status->kind == OllamaService::Status::Kind::notDetected) {
        m_state = buildNotRunning();
    } else if (status->models.isEmpty()) {
        m_state = buildNoModels();
    } else {
        // Copied into the pane because the test buttons need the list later, when the status it
        // came from may have been replaced.
        m_models = status->models;
        m_state = buildModels(m_models);
    }
    m_stateLayout->addWidget(m_state);
    m_state->show();
    // Checked again: if something else took the focus during the build, it keeps it. Otherwise the
    // first control that Tab can reach, and that is visible and enabled, gets it; with none, the
    // focus stays on the pane.
    if (keepFocus && QApplication::focusWidget() == this) {
        for (QWidget* w : m_state->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    // The builders leave spinners, pill and both test buttons as they were created. These two
    // calls bring them in line with the current state, and the signal follows once the block is
    // final.
    updateActivity();
    updateTestRow();
    Q_EMIT stateShown();
}

// Works on whichever block is shown. The lookups are checked for null because a block has just
// some of these widgets: the one without models has a retry button but no spinners.
void OllamaPane::updateActivity()
{
    if (!m_state) return;
    const bool probing = m_recovery.isProbing();
    const bool starting = m_recovery.isStarting();
    // Check Again stays on while a check runs (a press then waits for that
    // check): the checks every two seconds would otherwise take it, and the
    // keyboard focus on it, away for their length.
    if (auto* retry = m_state->findChild<QPushButton*>(QStringLiteral("ollama.retry"))) retry->setEnabled(!starting);
    // Off while a start is under way, so that a second press doesn't ask for another one.
    if (auto* start = m_state->findChild<QPushButton*>(QStringLiteral("ollama.start"))) start->setEnabled(!starting);
    if (auto* w = m_state->findChild<QWidget*>(QStringLiteral("ollama.starting"))) w->setVisible(starting);
    // Starting takes precedence: a check that runs during a start doesn't add a second spinner.
    if (auto* w = m_state->findChild<QWidget*>(QStringLiteral("ollama.probing"))) w->setVisible(probing && !starting);
}

// Does nothing visible in blocks without a test row: the names aren't found and each step is
// skipped.
void OllamaPane::updateTestRow()
{
    if (!m_state) return;
    const EngineTestState& state = m_model.testState();
    const bool inUse = m_model.isInUse();
    QWidget* testAgain = m_state->findChild<QWidget*>(QStringLiteral("ollama.testAgain"));
    QWidget* testAndUse = m_state->findChild<QWidget*>(QStringLiteral("ollama.testAndUse"));
    // Made before the row changes, and its destructor moves the focus at the end. Outside the
    // models block both pointers are null, which the guard passes over.
    const TestRowFocus keepFocus(this, {inUse ? testAgain : testAndUse, testAndUse, testAgain});
    // Without the third argument the enabled state is left alone, as for the label and the
    // spinner, which have none to manage.
    auto set = [this](const char* name, bool visible, std::optional<bool> enabled = std::nullopt) {
        if (QWidget* w = m_state->findChild<QWidget*>(QString::fromLatin1(name))) {
            w->setVisible(visible);
            if (enabled) w->setEnabled(*enabled);
        }
    };
    set("ollama.inUse", inUse);
    set("ollama.testAgain", inUse, !state.isTesting());
    set("ollama.testAndUse", !inUse, !state.isTesting());
    set("ollama.testing", state.isTesting());
    if (auto* pill = m_state->findChild<ConnectionTestPill*>()) {
        // Shown for a finished test, whether it passed or failed, and hidden while another one
        // runs. After a rebuild this puts the last result into the new pill.
        const bool show = state.testResult().has_value() && !state.isTesting();
        if (show) pill->setResult(*state.testResult());
        pill->setVisible(show);
    }
}

}  // namespace quilo::ui
