/*
 * Builds a read-only section that tells where audio and text go, and keeps it in line with the
 * engines in use. The constructor makes the rows once, still blank, and connects the engines'
 * change signals to refresh(), which sets every icon and text anew. No state is kept between
 * calls, so refresh() can run as often as it likes once the rows exist. The update service has no
 * signal connected here: its state is read whenever refresh() runs for another reason.
 */
#include "desktop/ui/settings/PrivacySettingsSection.h"

#include "desktop/ai/AIEngine.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/settings/SettingsBlocks.h"
#include "desktop/update/UpdateService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quilo::ui {

PrivacySettingsSection::PrivacySettingsSection(AIEngine& aiEngine, EngineSettings& engineSettings,
                                               UpdateService& updates, QWidget* parent)
    : QWidget(parent), m_aiEngine(aiEngine), m_updates(updates), m_engineSettings(engineSettings)
{
    setObjectName(QStringLiteral("privacy"));
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_summary = makeRow(QStringLiteral("privacy.summary"), true);
    m_audio = makeRow(QStringLiteral("privacy.audio"), false);
    m_text = makeRow(QStringLiteral("privacy.text"), false);
    m_models = makeRow(QStringLiteral("privacy.models"), false);
    m_updatesRow = makeRow(QStringLiteral("privacy.updates"), false);
    // Starts from the label's own font so that family and size stay and only the weight changes.
    QFont medium = m_summary.title->font();
    medium.setWeight(QFont::Medium);
    m_summary.title->setFont(medium);

    rows->addWidget(m_summary.row);
    rows->addWidget(makeRowDivider(true));
    rows->addWidget(m_audio.row);
    rows->addWidget(makeRowDivider(true));
    rows->addWidget(m_text.row);
    // Kept in a member because it is hidden together with the models row; left visible, it would
    // meet the next divider with nothing between them.
    m_modelsDivider = makeRowDivider(true);
    m_modelsDivider->setObjectName(QStringLiteral("privacy.models.divider"));
    rows->addWidget(m_modelsDivider);
    rows->addWidget(m_models.row);
    rows->addWidget(makeRowDivider(true));
    rows->addWidget(m_updatesRow.row);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSection(uiText("settings_privacy"), std::nullopt, content));

    // The braced list compiles only while these signals share one signature; one with other
    // parameters needs a connect of its own. A single change of engine may raise several of them,
    // which merely repeats the refresh.
    for (auto signal :
         {&AIEngine::isConfiguredChanged, &AIEngine::sendsTextOffDeviceChanged, &AIEngine::activeEngineNameChanged})
        connect(&m_aiEngine, signal, this, &PrivacySettingsSection::refresh);
    connect(&m_engineSettings, &EngineSettings::engineChanged, this, &PrivacySettingsSection::refresh);
    // Fills the rows for the first time; until here their titles and details are empty.
    refresh();
}

// Makes a row with blank labels and returns pointers to its parts for refresh() to fill. The
// object names derive from `name`: "privacy.audio" gives "privacy.audio.icon", ".title" and
// ".detail". Rows that are not centred align to the top, so the icon stays beside the title when
// the detail wraps onto more lines.
PrivacySettingsSection::Row PrivacySettingsSection::makeRow(const QString& name, bool centred)
{
    Row row;
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    const Qt::Alignment alignment = centred ? Qt::AlignVCenter : Qt::AlignTop;
    row.icon = new SettingsIcon(QString(), ColorRole::gray);
    row.icon->setObjectName(name + QStringLiteral(".icon"));
    layout->addWidget(row.icon, 0, alignment);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    row.title = makeLabel(QString(), TextStyle::body);
    row.title->setObjectName(name + QStringLiteral(".title"));
    row.detail = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    row.detail->setObjectName(name + QStringLiteral(".detail"));
    row.detail->setWordWrap(true);
    texts->addWidget(row.title);
    texts->addWidget(row.detail);
    layout->addLayout(texts, 1);
    // Has to follow addLayout(): setAlignment() works only on a layout that has already been
    // added.
    layout->setAlignment(texts, alignment);
    row.row = new SettingsRow(content);
    row.row->setObjectName(name);
    return row;
}

void PrivacySettingsSection::refresh()
{
    // Read once, so that the summary and the text row cannot disagree: off the device means an
    // open lock and orange in both places, otherwise a closed lock in green and an indigo text
    // icon.
    const bool offDevice = m_aiEngine.sendsTextOffDevice();
    m_summary.icon->set(offDevice ? QStringLiteral("lock.open") : QStringLiteral("lock.fill"),
                        offDevice ? ColorRole::orange : ColorRole::green);
    m_summary.title->setText(uiText(offDevice ? "privacy_summary_cloud" : "privacy_summary_local"));
    m_summary.detail->setText(uiText("privacy_summary_detail"));

    m_audio.icon->set(QStringLiteral("waveform"), ColorRole::blue);
    m_audio.title->setText(uiText("privacy_audio"));
    m_audio.detail->setText(uiText("privacy_audio_detail"));

    m_text.icon->set(offDevice ? QStringLiteral("arrow.up.right.circle") : QStringLiteral("sparkles"),
                     offDevice ? ColorRole::orange : ColorRole::indigo);
    m_text.title->setText(uiText("privacy_text"));
    // Corrections send the selected text to the same engine that polishes dictations.
    if (!m_aiEngine.isConfigured()) {
        // Decided before offDevice is looked at, so without a configured engine this text is shown
        // whatever sendsTextOffDevice() returned.
        m_text.detail->setText(uiText("privacy_text_no_engine"));
    } else if (offDevice) {
        const QString name = m_aiEngine.activeEngineName();
        m_text.detail->setText(uiTextArg("privacy_text_cloud", {name}) + QLatin1Char(' ')
                               + uiTextArg("privacy_text_corrections_cloud", {name}));
    } else {
        m_text.detail->setText(uiText("privacy_text_local") + QLatin1Char(' ')
                               + uiText("privacy_text_corrections_local"));
    }

    const bool whisper = m_engineSettings.engine() == TranscriptionEngine::whisper;
    m_models.icon->set(QStringLiteral("arrow.down.circle"), ColorRole::teal);
    m_models.title->setText(uiText("privacy_models"));
    m_models.detail->setText(uiText("privacy_models_detail"));
    // Hidden widgets take no room in the layout, so the section closes up when another engine
    // transcribes.
    m_models.row->setVisible(whisper);
    m_modelsDivider->setVisible(whisper);

    m_updatesRow.icon->set(QStringLiteral("arrow.triangle.2.circlepath"), ColorRole::gray);
    m_updatesRow.title->setText(uiText("privacy_updates"));
    m_updatesRow.detail->setText(uiText(m_updates.hasFeed() ? "privacy_updates_detail" : "privacy_updates_no_feed"));
}

}  // namespace quilo::ui
