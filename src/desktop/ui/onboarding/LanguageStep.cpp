#include "desktop/ui/onboarding/LanguageStep.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kColumns = 6;
}

LanguageStep::LanguageStep(OnboardingModel& model, EngineSettings& engineSettings, ModelContext& context, SettingsManager& mirror,
                           QWidget* parent)
    : QWidget(parent), m_model(model), m_logic(engineSettings, context, mirror)
{
    setObjectName(QStringLiteral("onboarding.language"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_language_title"), QString::fromLatin1(m_logic.subtitleKey()));
    layout->addWidget(m_header);
    layout->addSpacing(30);

    m_search = new QFrame(this);
    static_cast<QFrame*>(m_search)->setFrameShape(QFrame::StyledPanel);
    auto* s = new QHBoxLayout(m_search);
    s->setContentsMargins(14, 8, 14, 8);
    s->setSpacing(8);
    auto* glass = new QLabel(m_search);
    glass->setPixmap(shippedIcon(QStringLiteral("magnifyingglass"), ColorRole::secondary).pixmap(QSize(14, 14)));
    s->addWidget(glass);
    m_query = new QLineEdit(m_search);
    m_query->setObjectName(QStringLiteral("onboarding.language.search"));
    m_query->setFrame(false);
    m_query->setFont(systemFont(14));
    s->addWidget(m_query, 1);
    m_clear = new QPushButton(QStringLiteral("✕"), m_search);
    m_clear->setObjectName(QStringLiteral("onboarding.language.clear"));
    m_clear->setFlat(true);
    s->addWidget(m_clear);
    layout->addWidget(m_search);
    layout->addSpacing(18);
    connect(m_query, &QLineEdit::textChanged, this, &LanguageStep::refresh);
    connect(m_clear, &QPushButton::clicked, m_query, &QLineEdit::clear);

    m_section = new OnboardingSectionLabel(QStringLiteral("onboarding_language_supported"));
    m_section->setObjectName(QStringLiteral("onboarding.language.section"));
    layout->addWidget(m_section);
    layout->addSpacing(15);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(170);
    auto* gridHolder = new QWidget;
    m_grid = new QGridLayout(gridHolder);
    m_grid->setContentsMargins(0, 0, 2, 0);
    m_grid->setSpacing(10);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(gridHolder);
    layout->addWidget(scroll);
    layout->addSpacing(12);
    m_footnote = new OnboardingFootnote(QString());
    m_footnote->setObjectName(QStringLiteral("onboarding.language.footnote"));
    layout->addWidget(m_footnote);
    layout->addStretch(1);

    layout->addWidget(new OnboardingFooter([this] { m_model.goBack(); }, QStringLiteral("onboarding_continue"), std::nullopt, false,
                                           [this] { m_model.advance(); }));

    connect(&m_logic, &LanguageStepModel::changed, this, &LanguageStep::refresh);
    refresh();
    m_logic.appear();
}

void LanguageStep::refresh()
{
    const QString query = m_query->text();
    setHeaderSubtitle(m_header, uiText(m_logic.subtitleKey()));
    m_search->setVisible(m_logic.showsSearch());
    m_query->setPlaceholderText(m_logic.searchPlaceholder());
    m_clear->setVisible(!query.isEmpty());
    m_section->setText(uiText(m_logic.sectionLabelKey(query)).toUpper());
    m_footnote->setText(m_logic.footnoteText(query));

    clearLayout(m_grid);
    const QString current = m_logic.currentLanguageCode();
    const QList<SupportedLanguage> shown = m_logic.displayedLanguages(query);
    for (int i = 0; i < shown.size(); ++i) {
        const SupportedLanguage& language = shown[i];
        auto* chip = new QPushButton(language.nativeName);
        chip->setObjectName(QStringLiteral("onboarding.language.") + language.code);
        chip->setCheckable(true);
        chip->setChecked(language.code == current);
        chip->setMinimumWidth(92);
        chip->setFont(systemFont(13, language.code == current ? QFont::DemiBold : QFont::Normal));
        if (language.code == current) setTextColorRole(chip, ColorRole::accent);
        const QString code = language.code;
        connect(chip, &QPushButton::clicked, this, [this, code] { m_logic.select(code); });
        m_grid->addWidget(chip, i / kColumns, i % kColumns);
    }
}

}  // namespace quilo::ui
