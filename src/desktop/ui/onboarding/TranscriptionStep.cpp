/*
 * Lets the user choose a speech engine and, for Whisper, a model, on two pages of one stack.
 * Choices go to the TranscriptionStepModel, whose signals lead back to refresh(), which reads the
 * state afresh and writes it into the widgets. The cards are made once, before the first refresh,
 * while tags, progress bars and status lines come and go. Only the page of the current stage is
 * updated, so the other may be out of date until refresh() turns to it.
 */
#include "desktop/ui/onboarding/TranscriptionStep.h"

#include "core/SystemProfile.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Accessibility.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupFormat.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace quilo::ui {

using Phase = TranscriptionStepModel::Phase;
using Stage = TranscriptionStepModel::Stage;
using Support = TranscriptionStepModel::AnalyzerSupport;

namespace {

// Turns a model's size into a memory figure: decimal gigabytes times 1.4, rounded, and at least 1.
// 3,100,000,000 bytes give 3.1 * 1.4 = 4.34, shown as 4; 150,000,000 give 0.21, which would round
// to 0 and is shown as 1.
QString memoryFigure(std::int64_t approximateBytes)
{
    const qint64 gb = std::max<qint64>(1, std::llround(double(approximateBytes) / 1'000'000'000.0 * 1.4));
    return uiTextArg("onboarding_model_ram", {QString::number(gb)});
}

QString detailLine(const WhisperVariant& v)
{
    return uiText(v.isEnglishOnly ? "onboarding_model_english_only" : "onboarding_model_multilingual")
        + QStringLiteral("  ·  ") + formatByteCount(v.approximateBytes);
}

// The colours are written with their alpha (HexArgb), since the plain #RRGGBB form would drop it
// and make a translucent capsule solid.
QLabel* makeTag(const QString& text, ColorRole tint)
{
    QLabel* tag = makeLabel(text, TextStyle::caption);
    tag->setFont(systemFont(10, QFont::Bold));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // a capsule around its text, however tall the row
    // The small text stands out from its own tinted capsule, also on a locked
    // (disabled) card, where it says why the model cannot be chosen.
    tag->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 3px 7px; }")
            .arg(readableInk(roleColor(tint), 7.0).name(QColor::HexArgb), roleColor(tint, 0.14).name(QColor::HexArgb)));
    return tag;
}

}  // namespace

TranscriptionStep::TranscriptionStep(OnboardingModel& model, TranscriptionStepServices services, QWidget* parent)
    : QWidget(parent), m_logic(model, std::move(services))
{
    setObjectName(QStringLiteral("onboarding.transcription"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_stages = new QStackedWidget(this);
    root->addWidget(m_stages);

    // Engine stage.
    auto* engine = new QWidget;
    auto* e = new QVBoxLayout(engine);
    e->setContentsMargins(0, 0, 0, 0);
    e->setSpacing(0);
    e->addWidget(new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_transcription_title"),
                                      QStringLiteral("onboarding_transcription_subtitle")));
    e->addSpacing(30);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(20);
    m_engineCards = cards;
    e->addLayout(cards);
    e->addStretch(1);
    m_engineStatus = new QVBoxLayout;
    e->addLayout(m_engineStatus);
    m_engineFooter =
        new OnboardingFooter([this] { m_logic.backFromEngineStage(); }, QStringLiteral("onboarding_continue"),
                             std::nullopt, false, [this] { m_logic.continueFromEngineStage(); });
    e->addWidget(m_engineFooter);
    // Page 0; the model page added below is page 1, and refresh() relies on this order.
    m_stages->addWidget(engine);

    // Model stage.
    auto* models = new QWidget;
    auto* m = new QVBoxLayout(models);
    m->setContentsMargins(0, 0, 0, 0);
    m->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->addWidget(new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_model_title"),
                                         QStringLiteral("onboarding_model_subtitle")),
                    1);
    head->addSpacing(12);
    // Whole gigabytes: a reading of 15.6 shows as 16.
    const qint64 memory = std::llround(SystemProfile::memoryInGB());
    auto* chip = new OnboardingHardwareChip(uiTextArg("onboarding_model_this_computer", {QString::number(memory)}));
    chip->setObjectName(QStringLiteral("onboarding.memoryChip"));
    head->addWidget(chip, 0, Qt::AlignTop);
    m->addLayout(head);
    m->addSpacing(30);
    m_modelList = new QVBoxLayout;
    m_modelList->setSpacing(12);
    m->addLayout(m_modelList);
    m->addStretch(1);
    m_modelStatus = new QVBoxLayout;
    m->addLayout(m_modelStatus);
    m_modelFooter =
        new OnboardingFooter([this] { m_logic.backFromModelStage(); }, QStringLiteral("onboarding_continue"),
                             std::nullopt, false, [this] { m_logic.continueFromModelStage(); });
    m->addWidget(m_modelFooter);
    m_stages->addWidget(models);

    // The order matters: the refreshes use the cards without a null check, so the cards come
    // first, and appear() runs last, when the signals are connected and a change it brings reaches
    // finished widgets.
    makeEngineCards();
    makeModelCards();
    connect(&m_logic, &TranscriptionStepModel::changed, this, &TranscriptionStep::refresh);
    connect(&m_logic, &TranscriptionStepModel::diskChanged, this, &TranscriptionStep::refresh);
    refresh();
    m_logic.appear();
}

// Makes the line for the current phase, or returns null when there is none: idle, or a download,
// which shows on the model's own card. The widget has no parent yet; showStatus() hands it over by
// adding it to a layout.
QWidget* TranscriptionStep::makeStatus() const
{
    switch (m_logic.phase()) {
    case Phase::failed: {
        auto* row = new OnboardingWarningRow(m_logic.failureMessage());
        row->setObjectName(QStringLiteral("onboarding.status"));
        return row;
    }
    case Phase::verifying: {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("onboarding.status"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* busy = new QProgressBar(row);
        // A minimum and maximum of 0 make Qt show a busy bar with no known end.
        busy->setRange(0, 0);
        busy->setMaximumSize(60, 8);
        busy->setTextVisible(false);
        h->addWidget(busy);
        QLabel* text = makeTextLabel("onboarding_transcription_verifying", TextStyle::callout, ColorRole::secondary);
        text->setObjectName(QStringLiteral("onboarding.status.text"));
        h->addWidget(text);
        h->addStretch(1);
        // Read out as it appears, as the failure that may follow is.
        announceAsAlert(row);
        return row;
    }
    case Phase::idle:
    case Phase::downloading: break;
    }
    return nullptr;
}

void TranscriptionStep::showStatus(QVBoxLayout* area)
{
    QString shown;
    switch (m_logic.phase()) {
    case Phase::failed: shown = QStringLiteral("failed:") + m_logic.failureMessage(); break;
    case Phase::verifying: shown = QStringLiteral("verifying"); break;
    case Phase::idle:
    case Phase::downloading: break;
    }
    const char* const kShown = "quilo.shownStatus";
    // What is shown is remembered on the layout itself, so each page keeps its own record. A
    // repeated "verifying" leaves the line alone, while a failure with another message replaces
    // it. With nothing to show the area is empty, and clearing it again changes nothing.
    if (area->count() > 0 && area->property(kShown).toString() == shown) return;
    clearLayout(area);
    area->setProperty(kShown, shown);
    if (QWidget* status = makeStatus()) area->addWidget(status);
}

void TranscriptionStep::refresh()
{
    const Stage stage = m_logic.stage();
    // False on the first run, when m_shownStage is still empty: a step that opens on the model
    // page turns to it without moving the focus.
    const bool newStage = m_shownStage && *m_shownStage != stage;
    m_shownStage = stage;
    // The stage is up to date before it shows, so that the keyboard finds it as it is.
    if (stage == Stage::engine)
        refreshEngineStage();
    else
        refreshModelStage();
    const int index = stage == Stage::engine ? 0 : 1;
    // The page already shows, so only its contents had to change; the rest is for a change of
    // page.
    if (m_stages->currentIndex() == index) return;
    // The new stage comes over the old one, the keyboard goes from the one
    // straight to the other's first stop, and then the old one goes: hidden
    // with the keyboard on it, it would leave it on the step alone, unnamed,
    // for a moment.
    auto* stack = static_cast<QStackedLayout*>(m_stages->layout());
    // StackAll shows both pages at once, so the new one is visible and can take the focus while
    // the old one is still there. StackOne then hides every page but the current one, which is why
    // setCurrentIndex() comes before it.
    stack->setStackingMode(QStackedLayout::StackAll);
    if (newStage) restartFocus(this, m_stages->widget(index));
    m_stages->setCurrentIndex(index);
    stack->setStackingMode(QStackedLayout::StackOne);
}

namespace {
// The analyzer card's description, and whether the system has no analyzer to offer.
std::pair<const char*, bool> analyzerState(Support support)
{
    // While the check runs the system does not count as lacking an analyzer, so the badge keeps
    // its normal text until the answer is known.
    switch (support) {
    case Support::checking: break;
    case Support::available: return {"onboarding_engine_apple_detail", false};
    case Support::unsupportedLocale: return {"onboarding_engine_apple_unsupported_locale", true};
    case Support::unavailable: return {"onboarding_engine_apple_needs_os", true};
    }
    return {"onboarding_engine_apple_checking", false};
}
}  // namespace

// Gives the cards their starting state; refreshEngineStage() then writes the known detail, badge
// and selection over it. Only Apple's card can be disabled, following analyzerSelectable().
void TranscriptionStep::makeEngineCards()
{
    const QColor accent = roleColor(ColorRole::accent);
    m_appleCard = new OnboardingEngineCard(
        QStringLiteral("mic.fill"), uiText("onboarding_engine_apple_name"), uiText("onboarding_engine_apple_badge"),
        accent, uiText("onboarding_engine_apple_checking"), uiText("onboarding_engine_apple_meta"),
        m_logic.engine() == TranscriptionEngine::appleSpeech, !m_logic.analyzerSelectable(), 268,
        [this] { m_logic.selectEngine(TranscriptionEngine::appleSpeech); });
    m_appleCard->setObjectName(QStringLiteral("onboarding.engine.apple"));
    m_whisperCard = new OnboardingEngineCard(
        QStringLiteral("waveform"), uiText("onboarding_engine_whisper_name"), uiText("onboarding_engine_whisper_badge"),
        accent, uiText("onboarding_engine_whisper_detail"), uiText("onboarding_engine_whisper_meta"),
        m_logic.engine() == TranscriptionEngine::whisper, false, 268,
        [this] { m_logic.selectEngine(TranscriptionEngine::whisper); });
    m_whisperCard->setObjectName(QStringLiteral("onboarding.engine.whisper"));
    m_engineCards->addWidget(m_appleCard);
    m_engineCards->addWidget(m_whisperCard);
    groupChoices({m_appleCard, m_whisperCard});
}

void TranscriptionStep::refreshEngineStage()
{
    const auto [detail, missing] = analyzerState(m_logic.analyzerSupport());
    // Once the system is known to have none, the badge says so instead of
    // promising a built-in engine beside the reason it is missing.
    m_appleCard->setBadge(uiText(missing ? "onboarding_engine_apple_badge_disabled" : "onboarding_engine_apple_badge"),
                          roleColor(missing ? ColorRole::orange : ColorRole::accent));
    m_appleCard->setDetail(uiText(detail));
    const bool apple = m_logic.engine() == TranscriptionEngine::appleSpeech;
    if (m_appleCard->isSelected() != apple) m_appleCard->setSelected(apple);
    // Equal means out of step here, as one side says disabled and the other selectable: both true
    // calls setDisabled(false), both false calls setDisabled(true). Whisper's test below works the
    // same way, since its card is to be selected when `apple` is false.
    if (m_appleCard->isDisabled() == m_logic.analyzerSelectable())
        m_appleCard->setDisabled(!m_logic.analyzerSelectable());
    if (m_whisperCard->isSelected() == apple) m_whisperCard->setSelected(!apple);
    showStatus(m_engineStatus);
    m_engineFooter->setPrimaryDisabled(!m_logic.engineStagePrimaryEnabled());
}

// Makes one card per variant, in the order of WhisperVariant::all(), with only the parts that
// stay. The radio picture, tags, progress and memory text come from refreshModelCard(), so a card
// is complete only after the model page's first refresh.
void TranscriptionStep::makeModelCards()
{
    QList<QAbstractButton*> cards;
    for (const WhisperVariant& v : WhisperVariant::all()) {
        ModelCard parts;
        parts.variant = v;
        auto* card = new SelectableCard(QStringLiteral("onboarding.model.") + v.id);
        parts.card = card;
        // The card's texts are labels of its own: a screen reader hears the
        // model's name, told apart from a model of the same name by its
        // languages, and its line.
        card->setAccessibleName(
            uiTextArg("settings_model_row_name",
                      {v.displayName,
                       uiText(v.isEnglishOnly ? "onboarding_model_english_only" : "onboarding_model_multilingual")}));
        card->setAccessibleDescription(detailLine(v));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(18, 0, 18, 0);
        h->setSpacing(16);
        parts.radio = new Decoration;
        h->addWidget(parts.radio);
        // Holds a stretch, the name row, the detail line and a stretch, which centre the lines in
        // the card's height. refreshModelCard() counts on the last item being the stretch: with
        // these four items the progress bar goes in at index 3.
        parts.texts = new QVBoxLayout;
        parts.texts->setSpacing(4);
        parts.texts->addStretch(1);
        parts.nameRow = new QHBoxLayout;
        parts.nameRow->setSpacing(8);
        QLabel* name = makeLabel(v.displayName, TextStyle::body);
        name->setFont(systemFont(15, QFont::DemiBold));
        parts.nameRow->addWidget(name);
        // Keeps the name at the left; the downloaded tag later goes in at index 1, between the
        // name and this stretch.
        parts.nameRow->addStretch(1);
        parts.texts->addLayout(parts.nameRow);
        QLabel* detail = makeLabel(detailLine(v), TextStyle::callout, ColorRole::secondary);
        parts.texts->addWidget(detail);
        parts.texts->addStretch(1);
        h->addLayout(parts.texts, 1);
        parts.right = new QVBoxLayout;
        parts.right->setSpacing(4);
        h->addLayout(parts.right);
        // Lets clicks on the texts reach the card. This must follow the adding of the layouts,
        // since only then are the labels the card's children and found here; parts made later get
        // the same from place().
        for (QLabel* label : card->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The variant is copied into the handler, which outlives the loop. The direct refresh()
        // brings the cards in line with the model even if the selection sends no signal.
        connect(card, &QPushButton::clicked, this, [this, v] {
            m_logic.selectVariant(v);
            refresh();
        });
        m_modelList->addWidget(card);
        cards.append(card);
        m_modelCards.push_back(parts);
    }
    groupChoices(cards);
}

// The part pointers, `lockedShown` and `activeShown` record what the card shows now; tags,
// progress and radio picture are made or removed only where that differs from the model.
void TranscriptionStep::refreshModelCard(ModelCard& parts)
{
    const WhisperVariant& v = parts.variant;
    const QString name = QStringLiteral("onboarding.model.") + v.id;
    const bool locked = m_logic.isLocked(v);
    const bool active = m_logic.isActive(v);
    const bool downloading = m_logic.isDownloading(v);
    SelectableCard* card = parts.card;
    card->setSelected(active);
    card->setEnabled(!locked && m_logic.modelCardsEnabled());
    card->setFixedHeight(downloading ? 78 : 64);
    // An empty optional differs from both true and false, so the first refresh sets the picture
    // either way.
    if (parts.activeShown != active) {
        parts.activeShown = active;
        parts.radio->setPixmap(
            shippedIcon(active ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                        active ? ColorRole::accent : ColorRole::secondary)
                .pixmap(QSize(18, 18)));
    }
    // What comes and goes is made as it comes and taken away as it goes.
    const auto place = [](QWidget* part) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        return part;
    };
    // A null pointer means no tag is there: a model on disk without a tag gets one, a tag without
    // its model goes, and agreement does nothing. Deleting a widget also takes it out of its
    // layout, and std::exchange leaves null for the next comparison.
    if (m_logic.isDownloaded(v) != (parts.downloaded != nullptr)) {
        if (parts.downloaded) {
            delete std::exchange(parts.downloaded, nullptr);
        } else {
            parts.downloaded = makeTag(uiText("onboarding_model_downloaded"), ColorRole::green);
            parts.downloaded->setObjectName(name + QStringLiteral(".downloaded"));
            parts.nameRow->insertWidget(1, place(parts.downloaded));
        }
    }
    if (downloading != (parts.progress != nullptr)) {
        if (parts.progress) {
            // The bar is a child of `progress` and goes with it, so its pointer is only cleared;
            // the percent label stands in the other column and needs its own delete.
            delete std::exchange(parts.progress, nullptr);
            delete std::exchange(parts.percent, nullptr);
            parts.bar = nullptr;
        } else {
            parts.progress = new QWidget;
            auto* padding = new QVBoxLayout(parts.progress);
            padding->setContentsMargins(0, 2, 0, 0);
            parts.bar = new QProgressBar;
            parts.bar->setObjectName(name + QStringLiteral(".progress"));
            // Named as the card is: the model it downloads.
            parts.bar->setAccessibleName(card->accessibleName());
            parts.bar->setRange(0, 1000);
            parts.bar->setTextVisible(false);
            parts.bar->setMaximumWidth(502);
            parts.bar->setFixedHeight(6);
            padding->addWidget(parts.bar);
            // Under the detail line, above the stretch that closes the column.
            parts.texts->insertWidget(parts.texts->count() - 1, place(parts.progress));
            parts.percent = makeLabel(QString(), TextStyle::subheadline, ColorRole::accent);
            parts.percent->setObjectName(name + QStringLiteral(".percent"));
            parts.right->addWidget(place(parts.percent), 0, Qt::AlignRight);
        }
    }
    if (parts.bar) {
        // The bar counts in thousandths, with the fraction cut off: a progress of 0.4567 gives
        // 456.
        parts.bar->setValue(int(m_logic.downloadProgress() * 1000));
        const QString percent = formatPercent(m_logic.downloadProgress());
        if (parts.percent->text() != percent) parts.percent->setText(percent);
    }
    // Runs on the first refresh, when there is no label yet and the delete does nothing, and
    // whenever the lock changes. The new label goes in at index 0, so it stays above the percent
    // even if that is already there.
    if (!parts.memory || parts.lockedShown != locked) {
        delete parts.memory;
        parts.lockedShown = locked;
        if (locked) {
            parts.memory = makeTag(uiText("onboarding_model_needs_ram"), ColorRole::orange);
            parts.memory->setObjectName(name + QStringLiteral(".needsRam"));
        } else {
            parts.memory = makeLabel(memoryFigure(v.approximateBytes), TextStyle::body, ColorRole::secondary);
            parts.memory->setFont(systemFont(13, QFont::DemiBold));
        }
        parts.right->insertWidget(0, place(parts.memory), 0, Qt::AlignRight);
    }
}

void TranscriptionStep::refreshModelStage()
{
    for (ModelCard& card : m_modelCards) refreshModelCard(card);
    showStatus(m_modelStatus);
    // The text's key and the enabled state both come from the model, so the button is brought up
    // to date along with the cards.
    m_modelFooter->primaryButton()->setText(uiText(m_logic.modelStagePrimaryKey()));
    m_modelFooter->setPrimaryDisabled(!m_logic.modelStagePrimaryEnabled());
}

}  // namespace quilo::ui
