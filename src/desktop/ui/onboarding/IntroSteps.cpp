#include "desktop/ui/onboarding/IntroSteps.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {

// The product's mark: its initial on a rounded square.
class ProductMark : public QWidget {
public:
    explicit ProductMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(88, 88); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(roleColor(ColorRole::primary, 0.92));
        p.drawRoundedRect(rect(), 22, 22);
        p.setPen(roleColor(ColorRole::windowBackground));
        p.setFont(systemFont(46, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, uiText("app_name").left(1).toUpper());
    }
};

}  // namespace

WelcomeStep::WelcomeStep(OnboardingModel& model, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.welcome"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(new ProductMark(this), 0, Qt::AlignHCenter);
    layout->addSpacing(26);
    QLabel* title = makeTextLabel("onboarding_welcome_title");
    title->setFont(systemFont(30, QFont::Bold));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    QLabel* subtitle = makeTextLabel("onboarding_welcome_subtitle", TextStyle::body, ColorRole::secondary);
    subtitle->setFont(systemFont(15));
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setFixedWidth(520);
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    QPushButton* start = makeButton("onboarding_get_started", {}, ButtonStyle::prominent, QStringLiteral("onboarding.getStarted"), this);
    start->setMinimumSize(180, 36);
    markPrimary(start);
    connect(start, &QPushButton::clicked, this, [&model] { model.advance(); });
    layout->addWidget(start, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    QLabel* footer = makeTextLabel("onboarding_welcome_footer", TextStyle::callout, ColorRole::tertiary);
    layout->addWidget(footer, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QList<HowItWorksStep::Card> HowItWorksStep::cards(Tool tool)
{
    switch (tool) {
    case Tool::dictation:
        return {{uiText("onboarding_how_dictation_1_title"), uiText("onboarding_how_dictation_1_detail")},
                {uiText("onboarding_how_speak_title"), uiText("onboarding_how_dictation_2_detail")},
                {uiText("onboarding_how_release_title"), uiText("onboarding_how_dictation_3_detail")}};
    case Tool::notes:
        return {{uiText("onboarding_how_notes_1_title"), uiText("onboarding_how_notes_1_detail")},
                {uiText("onboarding_how_speak_title"), uiText("onboarding_how_notes_2_detail")},
                {uiText("onboarding_how_release_title"), uiText("onboarding_how_notes_3_detail")}};
    case Tool::writingAssistant:
        return {{uiText("onboarding_how_writing_1_title"), uiText("onboarding_how_writing_1_detail")},
                {uiText("onboarding_how_writing_2_title"), uiText("onboarding_how_writing_2_detail")},
                {uiText("onboarding_how_writing_3_title"), uiText("onboarding_how_writing_3_detail")}};
    }
    return {};
}

HowItWorksStep::HowItWorksStep(OnboardingModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("onboarding.howItWorks"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeOnboardingHeader("onboarding_how_title", "onboarding_how_subtitle"));
    layout->addSpacing(24);

    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(6);
    const struct {
        Tool tool;
        const char* key;
        const char* name;
    } tabList[] = {{Tool::dictation, "onboarding_tool_dictation", "onboarding.tab.dictation"},
                   {Tool::notes, "onboarding_tool_notes", "onboarding.tab.notes"},
                   {Tool::writingAssistant, "onboarding_tool_writing", "onboarding.tab.writing"}};
    for (const auto& t : tabList) {
        QPushButton* tab = makeButton(t.key, {}, ButtonStyle::bordered, QString::fromLatin1(t.name), this);
        tab->setCheckable(true);
        const Tool tool = t.tool;
        connect(tab, &QPushButton::clicked, this, [this, tool] { setTool(tool); });
        tabs->addWidget(tab);
        m_tabs << tab;
    }
    tabs->addStretch(1);
    layout->addLayout(tabs);
    layout->addSpacing(20);

    m_cardRow = new QWidget(this);
    new QHBoxLayout(m_cardRow);
    m_cardRow->layout()->setContentsMargins(0, 0, 0, 0);
    m_cardRow->layout()->setSpacing(20);
    layout->addWidget(m_cardRow);
    layout->addStretch(1);

    auto* footer = new OnboardingFooter("onboarding_continue", true, nullptr, this);
    connect(footer->back(), &QPushButton::clicked, this, [this] { m_model.goBack(); });
    connect(footer->primary(), &QPushButton::clicked, this, [this] { m_model.advance(); });
    layout->addWidget(footer);
    showCards();
}

void HowItWorksStep::setTool(Tool tool)
{
    m_tool = tool;
    showCards();
}

void HowItWorksStep::showCards()
{
    for (int i = 0; i < m_tabs.size(); ++i) m_tabs[i]->setChecked(i == int(m_tool));
    clearLayout(m_cardRow->layout());
    const QList<Card> list = cards(m_tool);
    for (int i = 0; i < list.size(); ++i) {
        auto* card = new QFrame(m_cardRow);
        const QString name = QStringLiteral("onboarding.card.%1").arg(i + 1);
        card->setObjectName(name);
        card->setFrameShape(QFrame::StyledPanel);
        card->setMinimumHeight(190);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(20, 20, 20, 20);
        v->setSpacing(10);
        QLabel* number = makeLabel(QString::number(i + 1), TextStyle::body, ColorRole::accent);
        number->setObjectName(name + QStringLiteral(".number"));
        number->setFont(systemFont(22, QFont::Bold));
        v->addWidget(number);
        QLabel* title = makeLabel(list[i].title, TextStyle::body);
        title->setObjectName(name + QStringLiteral(".title"));
        title->setFont(systemFont(15, QFont::DemiBold));
        title->setWordWrap(true);
        v->addWidget(title);
        QLabel* detail = makeLabel(list[i].detail, TextStyle::body, ColorRole::secondary);
        detail->setObjectName(name + QStringLiteral(".detail"));
        detail->setWordWrap(true);
        v->addWidget(detail);
        v->addStretch(1);
        m_cardRow->layout()->addWidget(card);
    }
}

}  // namespace quilo::ui
