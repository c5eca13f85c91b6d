/*
 * Lets the user pick a cloud vendor, fill in its fields and test the connection. The widgets hold
 * no state of their own: edits, vendor changes and test requests go to the pane model, and its
 * signals come back to rebuild the fields, refill their values, relabel the picker or refresh the
 * test row. The fixed parts are built once in the constructor, while the input fields are made
 * anew for each vendor. The model is opened last, when the widgets and connections it reports to
 * exist.
 */
#include "desktop/ui/engines/CloudProviderPane.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/ConnectionTestPill.h"
#include "desktop/ui/engines/EngineWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

CloudProviderPane::CloudProviderPane(LLMVendor vendor, EngineTestState& testState, AISettings& settings,
                                     AIEngine& engine, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_engine(engine), m_model(settings, engine, testState, vendor)
{
    setObjectName(QStringLiteral("cloud"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QLabel* pickerLabel = makeFieldLabel(uiText("ai_cloud_provider_label"));
    layout->addWidget(pickerLabel);
    layout->addSpacing(8);
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("cloud.vendor"));
    labelChoiceBox(pickerLabel, m_picker);
    for (const LLMVendor v : LLMVendor::cloudVendors()) m_picker->addItem(v.displayName(), v.rawValue());
    // Set before the picker's signal is connected, so the initial choice isn't sent to the model
    // as a change.
    m_picker->setCurrentIndex(LLMVendor::cloudVendors().indexOf(vendor));
    layout->addWidget(m_picker);
    layout->addSpacing(10);

    m_tagline = makeLabel(QString(), TextStyle::body, ColorRole::secondary);
    m_tagline->setObjectName(QStringLiteral("cloud.tagline"));
    m_tagline->setWordWrap(true);
    m_defaultModel = makeLabel(QString(), TextStyle::callout, ColorRole::tertiary);
    m_defaultModel->setObjectName(QStringLiteral("cloud.defaultModel"));
    m_defaultModel->setFont(monospaceFont(12));
    auto* description = new QHBoxLayout;
    description->setSpacing(8);
    description->addWidget(m_tagline, 1);
    description->addWidget(m_defaultModel);
    layout->addLayout(description);

    // The fields have a container of their own, so a change of vendor can empty and refill it
    // without touching the rows above and below.
    m_fields = new QWidget;
    m_fieldsLayout = new QVBoxLayout(m_fields);
    m_fieldsLayout->setContentsMargins(0, 0, 0, 0);
    m_fieldsLayout->setSpacing(0);
    layout->addWidget(m_fields);

    m_keyringProblem = makeMessageLabel(QString(), TextStyle::callout, ColorRole::orange);
    m_keyringProblem->setObjectName(QStringLiteral("cloud.keyringProblem"));
    m_keyringProblem->hide();
    layout->addSpacing(8);
    layout->addWidget(m_keyringProblem);
    layout->addSpacing(12);

    auto* testRow = new QHBoxLayout;
    testRow->setSpacing(12);
    m_inUse = makeInUseLabel(QStringLiteral("cloud.inUse"));
    m_testAgain = makeButton("ai_test_again", {}, ButtonStyle::bordered, QStringLiteral("cloud.testAgain"));
    m_testAndUse = makeButton("ai_test_and_use", {}, ButtonStyle::prominent, QStringLiteral("cloud.testAndUse"));
    giveOneHeight({m_testAgain, m_testAndUse});  // the one takes the other's place
    // Starts with a placeholder result. The pill stays out of sight until `updateTestRow` finds a
    // real one.
    m_pill = new ConnectionTestPill(ConnectionTest::ok());
    m_spinner = makeSpinner(QStringLiteral("cloud.progress"));
    testRow->addWidget(m_inUse);
    testRow->addWidget(m_testAgain);
    testRow->addWidget(m_testAndUse);
    testRow->addWidget(m_pill);
    testRow->addWidget(m_spinner);
    testRow->addStretch(1);
    layout->addLayout(testRow);
    layout->addSpacing(18);
    layout->addWidget(makeBullet(uiText("ai_cloud_keychain_note"), QStringLiteral("cloud.keychainNote")));

    // Return in a filled form tests and uses it.
    setFormDefault(this, m_testAndUse);
    connect(m_testAndUse, &QPushButton::clicked, this, [this] { m_model.runTest(); });
    connect(m_testAgain, &QPushButton::clicked, this, [this] { m_model.runTest(); });
    // A combo box reports -1 when nothing is selected, hence the lower bound. The index maps
    // straight to a vendor because the picker was filled from the same list in the same order.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QList<LLMVendor> vendors = LLMVendor::cloudVendors();
        if (index >= 0 && index < vendors.size()) m_model.setVendor(vendors[index]);
    });
    // The new fields and the test row are ready before the pane's own signal goes out, so a
    // listener finds the form already showing the new vendor.
    connect(&m_model, &CloudProviderPaneModel::vendorChanged, this, [this] {
        buildFields();
        updateTestRow();
        Q_EMIT vendorChanged(m_model.vendor());
    });
    // Values changed but the set of fields did not: the inputs are refilled in place, which keeps
    // the focus and the Tab order. The test row follows because the values may decide whether a
    // test can run.
    connect(&m_model, &CloudProviderPaneModel::valuesChanged, this, [this] {
        fillValues();
        updateTestRow();
    });
    connect(&m_model, &CloudProviderPaneModel::labelsChanged, this, &CloudProviderPane::updateLabels);
    const auto showKeyringProblem = [this] { m_keyringProblem->showMessage(m_model.keyringProblem()); };
    connect(&m_model, &CloudProviderPaneModel::keyringProblemChanged, this, showKeyringProblem);
    // A key typed into a pane closed since may not be stored: said from the start.
    showKeyringProblem();
    connect(&testState, &EngineTestState::changed, this, &CloudProviderPane::updateTestRow);
    connect(&settings, &AISettings::vendorChanged, this, &CloudProviderPane::updateTestRow);
    connect(&engine, &AIEngine::isConfiguredChanged, this, &CloudProviderPane::updateTestRow);

    // The order matters: the form is complete before `open()` starts the model, so a signal sent
    // from within that call finds inputs to fill and buttons to update.
    buildFields();
    updateLabels();
    updateTestRow();
    m_model.open();
}

// Rebuilds what depends on the vendor: the tagline, the default model and the inputs. Runs once
// from the constructor and again for each vendor change.
void CloudProviderPane::buildFields()
{
    const LLMVendor vendor = m_model.vendor();
    m_tagline->setText(uiText(vendor.tagline()));
    m_defaultModel->setText(vendor.defaultModel().value_or(QString()));
    m_defaultModel->setVisible(vendor.defaultModel().has_value());
    // Entries without values yet: the stored ones arrive from the keyring off the main thread.
    while (QLayoutItem* item = m_fieldsLayout->takeAt(0)) {
        // A layout item doesn't own its widget, so both are deleted. The old inputs go at once,
        // not later, so that `fillValues` can't find them among the new ones.
        if (item->widget()) delete item->widget();
        delete item;
    }
    QWidget* previous = m_picker;
    for (const LLMField& field : vendor.fields()) {
        auto* box = new QWidget;
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 18, 0, 0);
        boxLayout->setSpacing(8);
        QLabel* label = makeFieldLabel(uiText(field.labelKey));
        boxLayout->addWidget(label);
        auto* input = new QLineEdit;
        labelField(label, input);
        input->setObjectName(QStringLiteral("cloud.field.") + field.id);
        // Ties the input to its field: `fillValues` reads this property to know which value
        // belongs in which input.
        input->setProperty("fieldId", field.id);
        input->setPlaceholderText(field.placeholder.value_or(QString()));
        input->setFont(monospaceFont(13));
        if (field.isSecret) {
            input->setEchoMode(QLineEdit::Password);
            // A key is never offered to input methods or completion.
            input->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
        }
        input->setText(m_model.value(field.id));
        // `textEdited` reports typing but not `setText`, so values filled in by the program aren't
        // sent back to the model as edits. The field is captured by value because the loop's
        // reference doesn't outlive this method.
        connect(input, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { m_model.editField(field, text); });
        // Sent on Return or when the input loses the focus, which tells the model that typing in
        // this field has come to an end.
        connect(input, &QLineEdit::editingFinished, this, [this, field] { m_model.finishEditing(field); });
        boxLayout->addWidget(input);
        m_fieldsLayout->addWidget(box);
        // New fields join the end of the Tab chain: they go back between the picker and the test.
        QWidget::setTabOrder(previous, input);
        previous = input;
    }
    // With two fields the chain runs picker, first field, second field, "test again", "test and
    // use". The hidden one of the two buttons is skipped by Tab.
    for (QWidget* button : {static_cast<QWidget*>(m_testAgain), static_cast<QWidget*>(m_testAndUse)}) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
    const int index = LLMVendor::cloudVendors().indexOf(vendor);
    // Brings the picker in line when the vendor was changed through the model. The blocker keeps
    // this from coming back as a choice by the user and setting the vendor a second time.
    if (m_picker->currentIndex() != index) {
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(index);
    }
}

void CloudProviderPane::fillValues()
{
    for (QLineEdit* input : m_fields->findChildren<QLineEdit*>()) {
        const QString value = m_model.value(input->property("fieldId").toString());
        // Equal text is left alone, because `setText` moves the cursor to the end and drops the
        // undo history. Without the check, a refresh while the user types in the middle of a value
        // would make the cursor jump.
        if (input->text() != value) input->setText(value);
    }
}

// Changes the items in place, so the selection stays and no index change is sent. The accessible
// text is set apart from the visible label, for a screen reader to speak instead of it.
void CloudProviderPane::updateLabels()
{
    const QList<LLMVendor> vendors = LLMVendor::cloudVendors();
    for (int i = 0; i < vendors.size(); ++i) {
        m_picker->setItemText(i, m_model.vendorLabel(vendors[i]));
        m_picker->setItemData(i, m_model.vendorSaid(vendors[i]), Qt::AccessibleTextRole);
    }
}

// Sets the whole row from the model and the test state. Safe to repeat, as it depends on nothing
// left over from the last call.
void CloudProviderPane::updateTestRow()
{
    const EngineTestState& state = m_model.testState();
    const bool inUse = m_model.isInUse();
    const bool enabled = m_model.canTest() && !state.isTesting();
    // Must be made before the first change below. Its destructor runs when the method returns and
    // then puts the focus on the button that suits the new state, the visible one being listed
    // first.
    const TestRowFocus keepFocus(this, {inUse ? m_testAgain : m_testAndUse, m_testAndUse, m_testAgain});
    m_inUse->setVisible(inUse);
    m_testAgain->setVisible(inUse);
    m_testAndUse->setVisible(!inUse);
    m_testAgain->setEnabled(enabled);
    m_testAndUse->setEnabled(enabled);
    // An old result is hidden while a new test runs, so the pill and the spinner don't show
    // together. Unlike a failure, an `ok` gets no special case: here it is shown too.
    const bool showPill = state.testResult().has_value() && !state.isTesting();
    if (showPill) m_pill->setResult(*state.testResult());
    m_pill->setVisible(showPill);
    m_spinner->setVisible(state.isTesting());
}

}  // namespace quilo::ui
