/*
 * Shows either why the system's language model can't be used, or a test row that makes it the
 * active engine. The constructor picks one of the two for the life of the pane. When the model is
 * available, signals from the test state, the settings and the engine lead to one update method,
 * which reads all three again instead of keeping a copy. A press on either test button starts the
 * connection test, and the row follows from the signals that come back.
 */
#include "desktop/ui/engines/AppleIntelligencePane.h"

#include "desktop/ai/OnDeviceModelTexts.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/engines/EngineWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

AppleIntelligencePane::AppleIntelligencePane(EngineTestState& testState,
                                             std::optional<AppleIntelligenceAdapter::Unavailability> unavailability,
                                             AISettings& settings, AIEngine& engine, QWidget* parent)
    : QWidget(parent), m_testState(testState), m_settings(settings), m_engine(engine)
{
    setObjectName(QStringLiteral("onDevice"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A set value means the model can't be used. That branch builds no test row and connects no
    // signals, which `updateTestRow` relies on: it looks its widgets up by name and uses them
    // without a null check.
    if (unavailability) {
        // The system has no settings pane that would turn such a model on: no link.
        layout->addWidget(makeNoteRow(appleIntelligenceUnavailabilityMessage(*unavailability), true,
                                      QStringLiteral("onDevice.unavailable")));
    } else {
        QLabel* title = makeTextLabel("ai_ondevice_available", TextStyle::body);
        QFont font = title->font();
        font.setWeight(QFont::Medium);
        title->setFont(font);
        layout->addWidget(title);
        layout->addSpacing(6);
        QLabel* detail = makeTextLabel("ai_ondevice_available_detail", TextStyle::body, ColorRole::secondary);
        detail->setWordWrap(true);
        layout->addWidget(detail);
        layout->addSpacing(14);
        layout->addWidget(
            makeNoteRow(uiText("ai_ondevice_quality_note"), false, QStringLiteral("onDevice.qualityNote")));
        layout->addSpacing(20);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(makeInUseLabel(QStringLiteral("onDevice.inUse")));
        QPushButton* again =
            makeButton("ai_test_again", {}, ButtonStyle::bordered, QStringLiteral("onDevice.testAgain"));
        QPushButton* use =
            makeButton("ai_test_and_use", {}, ButtonStyle::prominent, QStringLiteral("onDevice.testAndUse"));
        giveOneHeight({again, use});  // the one takes the other's place
        // Both buttons run the same test. They differ in look and wording, and one of them is
        // visible at a time.
        for (QPushButton* button : {again, use})
            connect(button, &QPushButton::clicked, this, &AppleIntelligencePane::runTest);
        row->addWidget(again);
        row->addWidget(use);
        // The `ok` result is a placeholder, since a pill can't be made without one. The
        // `updateTestRow` call below hides the pill or gives it a real result.
        row->addWidget(new ConnectionTestPill(ConnectionTest::ok()));
        row->addWidget(makeSpinner(QStringLiteral("onDevice.testing")));
        row->addStretch(1);
        layout->addLayout(row);
        connect(&testState, &EngineTestState::changed, this, &AppleIntelligencePane::updateTestRow);
        connect(&settings, &AISettings::vendorChanged, this, &AppleIntelligencePane::updateTestRow);
        connect(&engine, &AIEngine::isConfiguredChanged, this, &AppleIntelligencePane::updateTestRow);
        // The signals report later changes, so the first state has to be set by hand, once the
        // whole row is in place.
        updateTestRow();
    }
    layout->addSpacing(18);
    layout->addWidget(makeBullet(uiText("ai_ondevice_privacy_note"), QStringLiteral("onDevice.privacyNote")));
}

bool AppleIntelligencePane::isInUse() const
{
    // Both conditions count: this vendor may be the selected one while the engine isn't
    // configured, and a configured engine may belong to another vendor.
    return m_settings.vendor() == LLMVendor::appleIntelligence && m_engine.isConfigured();
}

void AppleIntelligencePane::runTest()
{
    startConnectionTest(LLMVendor::appleIntelligence, m_testState, m_settings, m_engine);
}

// Needs the row built in the constructor's available branch. The object names used here must match
// the ones given there.
void AppleIntelligencePane::updateTestRow()
{
    const bool inUse = isInUse();
    const bool testing = m_testState.isTesting();
    findChild<QWidget*>(QStringLiteral("onDevice.inUse"))->setVisible(inUse);
    findChild<QWidget*>(QStringLiteral("onDevice.testAgain"))->setVisible(inUse);
    findChild<QWidget*>(QStringLiteral("onDevice.testAndUse"))->setVisible(!inUse);
    // The buttons are turned off during a test rather than hidden, so a second press can't start
    // another one and the row keeps its shape.
    for (const char* name : {"onDevice.testAgain", "onDevice.testAndUse"})
        findChild<QWidget*>(QString::fromLatin1(name))->setEnabled(!testing);
    findChild<QWidget*>(QStringLiteral("onDevice.testing"))->setVisible(testing);
    auto* pill = findChild<ConnectionTestPill*>();
    // The result is looked into after `has_value`, and the order matters because it may be empty.
    // An `ok` shows no pill in this pane, nor does an old result while a new test runs.
    const bool show = m_testState.testResult().has_value() && !testing && !m_testState.testResult()->isOk();
    if (show) pill->setResult(*m_testState.testResult());
    pill->setVisible(show);
}

}  // namespace quilo::ui
