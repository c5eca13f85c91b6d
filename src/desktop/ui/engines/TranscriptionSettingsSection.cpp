/*
 * Shows the transcription engine picker and, below it, rows that depend on the chosen engine. The
 * constructor builds the picker and an empty rows container once; after that the model drives the
 * display. Its changed signal leads to rebuild(), which updates the picker in place and makes the
 * rows anew, while progressChanged only moves the bar of a running download. Clicks go to the
 * model and alter no widget directly, except that deleting asks for confirmation first.
 */
#include "desktop/ui/engines/TranscriptionSettingsSection.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "desktop/ui/setup/SetupFormat.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// Progress bars count in whole numbers, so the model's fraction is scaled by this: 0.425 is shown
// as 4250 of 10000.
constexpr int kProgressSteps = 10000;
constexpr int kProgressMaxWidth = 220;

// Stacks a title over an optional detail label. The block takes over the detail label; titleOut,
// when given, receives the title label so that the caller can tie it to a control.
QWidget* textsBlock(const QString& title, QLabel* detail, QLabel** titleOut = nullptr)
{
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel* titleLabel = makeLabel(title, TextStyle::body);
    layout->addWidget(titleLabel);
    if (detail) layout->addWidget(detail);
    if (titleOut) *titleOut = titleLabel;
    return block;
}
}  // namespace

TranscriptionSettingsSection::TranscriptionSettingsSection(QWidget* parent)
    : TranscriptionSettingsSection(EngineSettings::shared(), parent)
{}

// The signals are connected before the first rebuild, and m_rows stays the same widget for the
// section's whole life, so handlers can search it at any time however often its contents are
// replaced.
TranscriptionSettingsSection::TranscriptionSettingsSection(EngineSettings& engineSettings, QWidget* parent)
    : QWidget(parent), m_model(engineSettings)
{
    setObjectName(QStringLiteral("transcription"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* engineContent = new QWidget;
    auto* engineLayout = new QHBoxLayout(engineContent);
    engineLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* hint = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    hint->setObjectName(QStringLiteral("transcription.engineHint"));
    hint->setWordWrap(true);
    m_engine = new QComboBox;
    m_engine->setObjectName(QStringLiteral("transcription.engine"));
    // It may be narrower than its longest entry in a small window.
    m_engine->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_engine->setMinimumContentsLength(8);
    // Each entry carries its engine's enum value. The rest of the code finds entries by that
    // value, so their order here can change freely.
    m_engine->addItem(uiText("onboarding_engine_apple_name"), int(TranscriptionEngine::appleSpeech));
    m_engine->addItem(uiText("onboarding_engine_whisper_name"), int(TranscriptionEngine::whisper));
    // Why the picker offers no other engine, where it reads without a mouse.
    m_unavailable = makeTextLabel("settings_engine_apple_unavailable", TextStyle::caption, ColorRole::secondary);
    m_unavailable->setObjectName(QStringLiteral("transcription.engineUnavailable"));
    m_unavailable->setWordWrap(true);
    // Hidden until rebuild() learns that the engine is definitely not available.
    m_unavailable->hide();
    engineLayout->addWidget(new SettingsIcon(QStringLiteral("waveform"), ColorRole::blue));
    QLabel* engineTitle = nullptr;
    QWidget* texts = textsBlock(uiText("settings_transcription_engine"), hint, &engineTitle);
    labelChoiceBox(engineTitle, m_engine);
    texts->layout()->addWidget(m_unavailable);
    engineLayout->addWidget(texts, 1);
    engineLayout->addWidget(m_engine);

    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    auto* card = new QWidget;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(new SettingsRow(engineContent));
    cardLayout->addWidget(m_rows);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsSection(uiText("settings_transcription"), std::nullopt, card));

    // The activated signal comes only from a choice made by the user, so when rebuild() sets the
    // index the choice is not sent back to the model.
    connect(m_engine, &QComboBox::activated, this,
            [this](int index) { m_model.chooseEngine(TranscriptionEngine(m_engine->itemData(index).toInt())); });
    connect(&m_model, &TranscriptionSectionModel::changed, this, &TranscriptionSettingsSection::rebuild);
    // Moves the existing bar instead of rebuilding: new rows at each step would replace the Cancel
    // button while the user is trying to press it.
    connect(&m_model, &TranscriptionSectionModel::progressChanged, this, [this] {
        for (QProgressBar* bar : m_rows->findChildren<QProgressBar*>())
            if (bar->isVisibleTo(m_rows) || !bar->isHidden())
                bar->setValue(int(m_model.downloadProgress() * kProgressSteps));
    });
    connect(&m_model, &TranscriptionSectionModel::modelLoadingNotice, this,
            &TranscriptionSettingsSection::showLoadingNotice);
    // The label is the connection's context object, so the handler that captures it ends with it.
    connect(&m_model, &TranscriptionSectionModel::changed, hint, [this, hint] {
        const bool whisper = m_model.engineSettings().engine() == TranscriptionEngine::whisper;
        hint->setText(uiText(whisper ? "settings_engine_whisper_hint" : "settings_engine_apple_hint"));
    });
    rebuild();
    // Gives the hint its first text, which rebuild() does not touch. It also runs rebuild() a
    // second time, so that method has to stay repeatable.
    Q_EMIT m_model.changed();
    // Comes last, when the connections and the first rows are in place. Until the answer is known,
    // rebuild() treats the engine as available.
    m_model.refreshAppleAvailability();
}

// open() returns at once, so nothing waits here for the answer; the box deletes itself when
// closed. It is modal only to this window.
void TranscriptionSettingsSection::showLoadingNotice()
{
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("transcription.loadingNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Information);
    box->setText(uiText("settings_model_loading_title"));
    setPlainInformativeText(box, uiText("settings_model_loading_message"));
    QPushButton* ok = box->addButton(uiText("ok"), QMessageBox::RejectRole);
    ok->setObjectName(QString::fromLatin1(kAlertOkButton));
    box->open();
}

// The answer may come long after this method has returned, so the handler checks through a
// QPointer that the section still exists. It also holds its own copy of the variant: the reference
// passed in belongs to the Delete button's click handler, which disappears when the rows are
// rebuilt.
void TranscriptionSettingsSection::confirmDelete(const WhisperVariant& variant)
{
    QPointer<TranscriptionSettingsSection> self(this);
    // The message is the model's name, as data.
    confirmDestructive(this, QStringLiteral("transcription.deleteConfirm"),
                       AlertText{"settings_model_delete_confirm", "settings_model_delete_confirm", "delete", "cancel",
                                 variant.displayName},
                       [self, variant] {
                           if (self) self->m_model.deleteVariant(variant);
                       });
}

// Brings the whole section in line with the model and may run at any time. The picker is kept and
// adjusted, because it is a fixed part of the card; the rows are thrown away and made again, so no
// row has to track what changed.
void TranscriptionSettingsSection::rebuild()
{
    const EngineSettings& settings = m_model.engineSettings();
    const bool whisper = settings.engine() == TranscriptionEngine::whisper;
    {
        const QSignalBlocker blocker(m_engine);
        m_engine->setCurrentIndex(m_engine->findData(int(settings.engine())));
    }
    m_engine->setEnabled(m_model.enginePickerEnabled());
    // Where the system has no speech analyzer its entry stays, disabled, saying why.
    if (auto* items = qobject_cast<QStandardItemModel*>(m_engine->model())) {
        if (QStandardItem* apple = items->item(m_engine->findData(int(TranscriptionEngine::appleSpeech)))) {
            // Availability has three states: yes, no and not yet known. The unknown state counts
            // as yes here, so the entry is not disabled before the check has answered.
            const bool available = m_model.appleAvailable().value_or(true);
            apple->setEnabled(available);
            apple->setToolTip(available ? QString() : uiText("settings_engine_apple_unavailable"));
        }
    }
    // An empty optional never equals false, so the tooltip and the visible note also wait for a
    // definite no.
    m_engine->setToolTip(m_model.appleAvailable() == false ? uiText("settings_engine_apple_unavailable") : QString());
    m_unavailable->setVisible(m_model.appleAvailable() == false);
    // A row's button that had the keyboard (Download, Cancel) is made anew:
    // the keyboard stays on it, or on its row's new button.
    rebuildKeepingFocus(m_rows, [this, whisper, &settings] { rebuildRows(whisper, settings); });
}

// Empties the container and fills it for one engine: the model rows and their disk use for
// Whisper, otherwise a single row with the number of languages. A failure row may follow in both
// cases.
void TranscriptionSettingsSection::rebuildRows(bool whisper, const EngineSettings& settings)
{
    // takeAt() hands over the layout item but not the widget it holds, so the two are disposed of
    // separately.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        // Later: the row may hold the button whose click got here.
        if (QWidget* w = item->widget()) {
            w->hide();
            // Taking the row out of m_rows at once keeps the progress handler's search from
            // finding an old bar that still awaits deletion. The row is hidden first because a
            // widget without a parent counts as a window.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // This divider parts the rows from the engine picker above them in the same card. Each model
    // row then brings a divider after it, so the disk row needs none of its own.
    m_rowsLayout->addWidget(makeRowDivider(true));
    if (whisper) {
        for (const WhisperVariant& variant : WhisperVariant::all()) {
            m_rowsLayout->addWidget(buildModelRow(m_model.row(variant)));
            m_rowsLayout->addWidget(makeRowDivider(true));
        }
        QLabel* size = makeLabel(formatByteCount(m_model.installedBytes()), TextStyle::caption, ColorRole::secondary);
        size->setObjectName(QStringLiteral("transcription.size"));
        auto* content = new QWidget;
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsIcon(QStringLiteral("internaldrive"), ColorRole::indigo));
        layout->addWidget(textsBlock(uiText("settings_models_disk"), size), 1);
        m_rowsLayout->addWidget(new SettingsRow(content));
    } else {
        QLabel* count = makeLabel(uiTextArg("settings_engine_apple_languages",
                                            {QString::number(settings.languageAvailability().codes().size())}),
                                  TextStyle::caption, ColorRole::secondary);
        count->setObjectName(QStringLiteral("transcription.languages"));
        auto* content = new QWidget;
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsIcon(QStringLiteral("globe"), ColorRole::blue), 0, Qt::AlignTop);
        layout->addWidget(textsBlock(uiText("settings_engine_languages"), count), 1);
        m_rowsLayout->addWidget(new SettingsRow(content));
    }
    // Depends on the phase alone, so the row remains through rebuilds while the phase is failed
    // and is gone after the first rebuild in another phase.
    if (m_model.phase() == TranscriptionSectionModel::Phase::failed) {
        m_rowsLayout->addWidget(makeRowDivider(true));
        auto* content = new QWidget;
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* icon = new Decoration;
        icon->setPixmap(shippedIcon(QStringLiteral("exclamationmark.triangle.fill"), ColorRole::orange).pixmap(14, 14));
        QLabel* message = makeMessageLabel(m_model.failureMessage(), TextStyle::caption, ColorRole::secondary);
        message->setObjectName(QStringLiteral("transcription.failure.text"));
        layout->addWidget(icon);
        layout->addWidget(message, 1);
        auto* row = new SettingsRow(content);
        row->setObjectName(QStringLiteral("transcription.failure"));
        m_rowsLayout->addWidget(row);
    }
}

// Builds one model's row from the state in row. The right-hand side is chosen by the first case
// that fits: too little memory, downloading, installed, or else available to download. So an
// installed model that needs more memory shows the note and no buttons, an installed and selected
// one shows Delete alone, and an installed one not selected shows Use and Delete.
QWidget* TranscriptionSettingsSection::buildModelRow(const TranscriptionSectionModel::Row& row)
{
    const WhisperVariant& variant = row.variant;
    // The base of the object names in this row: with the id "abc", the download button is called
    // transcription.model.abc.download. Ids must therefore differ between models.
    const QString name = QStringLiteral("transcription.model.") + variant.id;
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* widget = new SettingsRow(content);
    widget->setObjectName(name);
    widget->setProperty("selected", row.selected);
    widget->setProperty("installed", row.installed);
    QWidget* icon = row.selected ? new SettingsIcon(QStringLiteral("checkmark.circle.fill"), ColorRole::green)
                                 : new SettingsIcon(QStringLiteral("circle"), ColorRole::secondary);
    layout->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // A narrow window ends a long model name in an ellipsis.
    QLabel* title = makeElidedLabel(variant.displayName, TextStyle::body);
    title->setToolTip(variant.displayName);
    titleRow->addWidget(title);
    QLabel* badge =
        makeTextLabel(variant.isEnglishOnly ? "onboarding_model_english_only" : "onboarding_model_multilingual",
                      TextStyle::footnote, ColorRole::secondary);
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; }")
                             .arg(roleColor(ColorRole::primary, 0.07).name(QColor::HexArgb)));
    titleRow->addWidget(badge);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    QLabel* size = makeLabel(formatByteCount(variant.approximateBytes), TextStyle::caption, ColorRole::secondary);
    texts->addWidget(size);
    if (row.downloadingThis) {
        auto* bar = new QProgressBar;
        bar->setObjectName(name + QStringLiteral(".progress"));
        bar->setRange(0, kProgressSteps);
        // A rebuild in the middle of a download makes a new bar, which has to start at the current
        // progress; otherwise it would drop to zero until the next progress signal.
        bar->setValue(int(m_model.downloadProgress() * kProgressSteps));
        bar->setTextVisible(false);
        bar->setMaximumWidth(kProgressMaxWidth);
        texts->addWidget(bar);
    }
    layout->addLayout(texts, 1);

    // Every row has the same buttons: each one's name says which model it acts
    // on, with the badge that tells two models of one name apart.
    const QString modelName =
        uiTextArg("settings_model_row_name",
                  {variant.displayName,
                   uiText(variant.isEnglishOnly ? "onboarding_model_english_only" : "onboarding_model_multilingual")});
    // Makes a button and appends it to the row, so the order of calls is the order from left to
    // right. It captures local variables by reference and must not be kept beyond this method.
    auto button = [&](const char* key, const char* part, const char* nameKey) {
        QPushButton* b = makeButton(key, {}, ButtonStyle::bordered, name + QLatin1Char('.') + QString::fromLatin1(part),
                                    nullptr, true);
        b->setAccessibleName(uiTextArg(nameKey, {modelName}));
        layout->addWidget(b);
        return b;
    };
    if (row.needsMoreMemory) {
        QLabel* ram = makeTextLabel("onboarding_model_needs_ram", TextStyle::footnote, ColorRole::orange);
        ram->setObjectName(name + QStringLiteral(".needsRam"));
        QFont font = ram->font();
        font.setBold(true);
        ram->setFont(font);
        layout->addWidget(ram);
        // The model is faded; the label that says why is not.
        for (QWidget* part :
             {icon, static_cast<QWidget*>(title), static_cast<QWidget*>(badge), static_cast<QWidget*>(size)}) {
            // A graphics effect can belong to only one widget, so each faded part gets its own.
            auto* effect = new QGraphicsOpacityEffect(part);
            effect->setOpacity(0.5);
            part->setGraphicsEffect(effect);
        }
    } else if (row.downloadingThis) {
        connect(button("cancel", "cancel", "settings_model_cancel_name"), &QPushButton::clicked, this,
                [this] { m_model.cancelDownload(); });
    } else if (row.installed) {
        // The selected model is already in use and gets no Use button. The click handlers copy the
        // variant, since row is only borrowed for the length of this call.
        if (!row.selected)
            connect(button("settings_model_use", "use", "settings_model_use_name"), &QPushButton::clicked, this,
                    [this, variant] { m_model.useVariant(variant); });
        connect(button("delete", "delete", "settings_model_delete_name"), &QPushButton::clicked, this,
                [this, variant] { confirmDelete(variant); });
    } else {
        QPushButton* download = button("settings_model_download", "download", "settings_model_download_name");
        // One download at a time: while the phase is downloading, the other models keep their
        // Download buttons but cannot be started. The rebuild after the phase changes enables them
        // again.
        download->setEnabled(m_model.phase() != TranscriptionSectionModel::Phase::downloading);
        connect(download, &QPushButton::clicked, this, [this, variant] { m_model.download(variant); });
    }
    return widget;
}

}  // namespace quilo::ui
