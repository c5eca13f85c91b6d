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
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

namespace quilo::ui {

using Phase = TranscriptionStepModel::Phase;
using Stage = TranscriptionStepModel::Stage;
using Support = TranscriptionStepModel::AnalyzerSupport;

namespace {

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

    connect(&m_logic, &TranscriptionStepModel::changed, this, &TranscriptionStep::refresh);
    connect(&m_logic, &TranscriptionStepModel::diskChanged, this, &TranscriptionStep::refresh);
    refresh();
    m_logic.appear();
}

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
    if (area->count() > 0 && area->property(kShown).toString() == shown) return;
    clearLayout(area);
    area->setProperty(kShown, shown);
    if (QWidget* status = makeStatus()) area->addWidget(status);
}

void TranscriptionStep::refresh()
{
    const bool newStage = m_shownStage && *m_shownStage != m_logic.stage();
    m_shownStage = m_logic.stage();
    m_stages->setCurrentIndex(m_logic.stage() == Stage::engine ? 0 : 1);
    if (m_logic.stage() == Stage::engine)
        refreshEngineStage();
    else
        refreshModelStage();
    if (newStage) restartFocus(this);
}

void TranscriptionStep::refreshEngineStage()
{
    const char* detail = "onboarding_engine_apple_checking";
    switch (m_logic.analyzerSupport()) {
    case Support::checking: break;
    case Support::available: detail = "onboarding_engine_apple_detail"; break;
    case Support::unsupportedLocale: detail = "onboarding_engine_apple_unsupported_locale"; break;
    case Support::unavailable: detail = "onboarding_engine_apple_needs_os"; break;
    }
    clearLayout(m_engineCards);
    const QColor accent = roleColor(ColorRole::accent);
    // Once the system is known to have none, the badge says so instead of
    // promising a built-in engine beside the reason it is missing.
    const bool missing =
        m_logic.analyzerSupport() == Support::unavailable || m_logic.analyzerSupport() == Support::unsupportedLocale;
    auto* apple = new OnboardingEngineCard(
        QStringLiteral("mic.fill"), uiText("onboarding_engine_apple_name"),
        uiText(missing ? "onboarding_engine_apple_badge_disabled" : "onboarding_engine_apple_badge"),
        missing ? roleColor(ColorRole::orange) : accent, uiText(detail), uiText("onboarding_engine_apple_meta"),
        m_logic.engine() == TranscriptionEngine::appleSpeech, !m_logic.analyzerSelectable(), 268,
        [this] { m_logic.selectEngine(TranscriptionEngine::appleSpeech); });
    apple->setObjectName(QStringLiteral("onboarding.engine.apple"));
    auto* whisper = new OnboardingEngineCard(
        QStringLiteral("waveform"), uiText("onboarding_engine_whisper_name"), uiText("onboarding_engine_whisper_badge"),
        accent, uiText("onboarding_engine_whisper_detail"), uiText("onboarding_engine_whisper_meta"),
        m_logic.engine() == TranscriptionEngine::whisper, false, 268,
        [this] { m_logic.selectEngine(TranscriptionEngine::whisper); });
    whisper->setObjectName(QStringLiteral("onboarding.engine.whisper"));
    m_engineCards->addWidget(apple);
    m_engineCards->addWidget(whisper);
    groupChoices({apple, whisper});
    showStatus(m_engineStatus);
    m_engineFooter->setPrimaryDisabled(!m_logic.engineStagePrimaryEnabled());
}

void TranscriptionStep::refreshModelStage()
{
    clearLayout(m_modelList);
    QList<QAbstractButton*> cards;
    for (const WhisperVariant& v : WhisperVariant::all()) {
        const bool locked = m_logic.isLocked(v);
        const bool active = m_logic.isActive(v);
        const bool downloading = m_logic.isDownloading(v);
        auto* card = new SelectableCard(QStringLiteral("onboarding.model.") + v.id);
        // The card's texts are labels of its own: a screen reader hears the
        // model's name, told apart from a model of the same name by its
        // languages, and its line.
        card->setAccessibleName(
            uiTextArg("settings_model_row_name",
                      {v.displayName,
                       uiText(v.isEnglishOnly ? "onboarding_model_english_only" : "onboarding_model_multilingual")}));
        card->setAccessibleDescription(detailLine(v));
        card->setSelected(active);
        card->setEnabled(!locked && m_logic.modelCardsEnabled());
        card->setFixedHeight(downloading ? 78 : 64);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(18, 0, 18, 0);
        h->setSpacing(16);
        auto* radio = new Decoration;
        radio->setPixmap(shippedIcon(active ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                                     active ? ColorRole::accent : ColorRole::secondary)
                             .pixmap(QSize(18, 18)));
        h->addWidget(radio);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addStretch(1);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        QLabel* name = makeLabel(v.displayName, TextStyle::body);
        name->setFont(systemFont(15, QFont::DemiBold));
        nameRow->addWidget(name);
        if (m_logic.isDownloaded(v)) {
            QLabel* tag = makeTag(uiText("onboarding_model_downloaded"), ColorRole::green);
            tag->setObjectName(QStringLiteral("onboarding.model.") + v.id + QStringLiteral(".downloaded"));
            nameRow->addWidget(tag);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        QLabel* detail = makeLabel(detailLine(v), TextStyle::callout, ColorRole::secondary);
        texts->addWidget(detail);
        if (downloading) {
            auto* bar = new QProgressBar(card);
            bar->setObjectName(QStringLiteral("onboarding.model.") + v.id + QStringLiteral(".progress"));
            bar->setRange(0, 1000);
            bar->setValue(int(m_logic.downloadProgress() * 1000));
            bar->setTextVisible(false);
            bar->setMaximumWidth(502);
            bar->setFixedHeight(6);
            texts->addSpacing(2);
            texts->addWidget(bar);
        }
        texts->addStretch(1);
        h->addLayout(texts, 1);
        auto* right = new QVBoxLayout;
        right->setSpacing(4);
        if (locked) {
            QLabel* tag = makeTag(uiText("onboarding_model_needs_ram"), ColorRole::orange);
            tag->setObjectName(QStringLiteral("onboarding.model.") + v.id + QStringLiteral(".needsRam"));
            right->addWidget(tag, 0, Qt::AlignRight);
        } else {
            QLabel* figure = makeLabel(memoryFigure(v.approximateBytes), TextStyle::body, ColorRole::secondary);
            figure->setFont(systemFont(13, QFont::DemiBold));
            right->addWidget(figure, 0, Qt::AlignRight);
        }
        if (downloading) {
            QLabel* percent =
                makeLabel(formatPercent(m_logic.downloadProgress()), TextStyle::subheadline, ColorRole::accent);
            percent->setObjectName(QStringLiteral("onboarding.model.") + v.id + QStringLiteral(".percent"));
            right->addWidget(percent, 0, Qt::AlignRight);
        }
        h->addLayout(right);
        for (QLabel* label : card->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        const WhisperVariant variant = v;
        connect(card, &QPushButton::clicked, this, [this, variant] {
            m_logic.selectVariant(variant);
            refresh();
        });
        m_modelList->addWidget(card);
        cards.append(card);
    }
    groupChoices(cards);
    showStatus(m_modelStatus);
    m_modelFooter->primaryButton()->setText(uiText(m_logic.modelStagePrimaryKey()));
    m_modelFooter->setPrimaryDisabled(!m_logic.modelStagePrimaryEnabled());
}

}  // namespace quilo::ui
