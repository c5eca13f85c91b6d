/*
 * Fills a settings row with the active engine's icon, name and hint, and opens the sheet that
 * changes it. The row keeps no copy of the engine's state: update reads engine and settings
 * afresh, once at construction and again whenever one of three signals arrives.
 */
#include "desktop/ui/engines/AIEngineSettingsSection.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/engines/AIEngineSheet.h"
#include "desktop/ui/settings/SettingsBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

AIEngineSettingsSection::AIEngineSettingsSection(QWidget* parent)
    : AIEngineSettingsSection(EngineContext::shared(), parent)
{}

AIEngineSettingsSection::AIEngineSettingsSection(EngineContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("aiSection"));
    // Maximum keeps the section from growing taller than its content when the page has room to
    // spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_icon = new SettingsIcon(QStringLiteral("sparkles"), ColorRole::blue);
    m_icon->setObjectName(QStringLiteral("aiSection.icon"));
    m_name = makeLabel(QString(), TextStyle::body);
    m_name->setObjectName(QStringLiteral("aiSection.name"));
    m_hint = makeLabel(QString(), TextStyle::caption, ColorRole::secondary);
    m_hint->setObjectName(QStringLiteral("aiSection.hint"));
    m_hint->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_hint);
    QPushButton* change =
        makeButton("settings_ai_change", {}, ButtonStyle::bordered, QStringLiteral("aiSection.change"), nullptr, true);
    connect(change, &QPushButton::clicked, this, &AIEngineSettingsSection::showSheet);
    layout->addWidget(m_icon);
    layout->addLayout(texts, 1);
    layout->addWidget(change);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsSection(uiText("settings_ai_engine"), std::nullopt, new SettingsRow(content)));

    // Configured state, name and vendor can change separately, and the row shows something drawn
    // from each, so all three are followed.
    connect(m_context.engine, &AIEngine::isConfiguredChanged, this, &AIEngineSettingsSection::update);
    connect(m_context.engine, &AIEngine::activeEngineNameChanged, this, &AIEngineSettingsSection::update);
    connect(m_context.settings, &AISettings::vendorChanged, this, &AIEngineSettingsSection::update);
    update();
}

// The configured check comes first, so a chosen vendor that is not ready, such as ollama with
// isConfigured false, still gets the "none" hint. An empty optional equals no vendor, which lets
// the Apple test stand before the check for one. Vendors not named here get the cloud hint; one of
// another kind needs its own line above the last return.
const char* AIEngineSettingsSection::hintKey(bool isConfigured, std::optional<LLMVendor> vendor)
{
    if (!isConfigured) return "settings_ai_none_hint";
    if (vendor == LLMVendor::appleIntelligence) return "settings_ai_apple_quality_hint";
    if (!vendor) return "settings_ai_none_hint";
    if (vendor == LLMVendor::ollama) return "settings_ai_ollama_quality_hint";
    return "settings_ai_cloud_hint";
}

// Hides QWidget::update inside this class: a plain repaint must be asked for by the base class's
// name.
void AIEngineSettingsSection::update()
{
    const bool configured = m_context.engine->isConfigured();
    m_icon->set(configured ? QStringLiteral("sparkles") : QStringLiteral("sparkles.slash"),
                configured ? ColorRole::blue : ColorRole::secondary);
    const QString name = m_context.engine->activeEngineName();
    m_name->setText(name.isEmpty() ? uiText("settings_ai_none") : name);
    m_hint->setText(uiText(hintKey(configured, m_context.settings->vendor())));
}

void AIEngineSettingsSection::showSheet()
{
    // Parented to the top-level window, which the sheet then blocks as a window-modal dialog. It
    // deletes itself on closing, so no pointer is kept.
    auto* sheet = new AIEngineSheet(m_context, window());
    sheet->open();
}

}  // namespace quilo::ui
