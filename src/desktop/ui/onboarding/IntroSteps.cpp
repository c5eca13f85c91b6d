/*
 * Builds a greeting page with a single start button and a page that explains each tool on numbered
 * cards; both move the wizard through OnboardingModel. On the second page the tab bar reads and
 * sets the current tool through two callbacks, and setTool() is where a change takes effect: it
 * stores the tool, showCards() updates the tabs and replaces the cards, and animateRow() brings
 * them in. The row widget itself lasts as long as the page; only its cards, top margin and opacity
 * effect change.
 */
#include "desktop/ui/onboarding/IntroSteps.h"

#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/onboarding/OnboardingParts.h"
#include "desktop/ui/setup/SetupCards.h"
#include "desktop/ui/setup/SetupHeaderFooter.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>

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
        // The square is filled without an outline, so the pen was off until now; text is drawn
        // with the pen and needs one again.
        p.setPen(roleColor(ColorRole::windowBackground));
        p.setFont(systemFont(46, QFont::Bold));
        // The letter follows the translated name: a name starting with "q" gives "Q", and an empty
        // one leaves the plain square.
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
    // This stretch and the equal one at the end keep the contents centred vertically.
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
    // A wrapping label has no natural width of its own, and centring it keeps the layout from
    // widening it, so the line length is fixed here.
    subtitle->setFixedWidth(520);
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    QPushButton* start =
        makeButton("onboarding_get_started", {}, ButtonStyle::prominent, QStringLiteral("onboarding.getStarted"), this);
    start->setMinimumSize(180, 36);
    // The lambda refers to the caller's model, which therefore has to outlive this page.
    connect(start, &QPushButton::clicked, this, [&model] { model.advance(); });
    // The window's default button.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, start, &QPushButton::click);
    }
    layout->addWidget(start, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    QLabel* footer = makeTextLabel("onboarding_welcome_footer", TextStyle::callout, ColorRole::tertiary);
    layout->addWidget(footer, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

// Depends on its arguments alone, so it can be called without a page. Key names go into the first
// card of dictation and of notes; the writing assistant's cards use none.
QList<HowItWorksStep::Card> HowItWorksStep::cards(Tool tool, const Keys& keys)
{
    switch (tool) {
    case Tool::dictation:
        return {{uiTextArg("onboarding_how_dictation_1_title", {keys.dictation}),
                 uiTextArg("onboarding_how_dictation_1_detail", {keys.dictation})},
                {uiText("onboarding_how_speak_title"), uiText("onboarding_how_dictation_2_detail")},
                {uiText("onboarding_how_release_title"), uiText("onboarding_how_dictation_3_detail")}};
    case Tool::notes:
        return {{uiTextArg("onboarding_how_notes_1_title", {keys.noteChord}), uiText("onboarding_how_notes_1_detail")},
                {uiText("onboarding_how_speak_title"), uiText("onboarding_how_notes_2_detail")},
                {uiText("onboarding_how_release_title"), uiText("onboarding_how_notes_3_detail")}};
    case Tool::writingAssistant:
        return {{uiText("onboarding_how_writing_1_title"), uiText("onboarding_how_writing_1_detail")},
                {uiText("onboarding_how_writing_2_title"), uiText("onboarding_how_writing_2_detail")},
                {uiText("onboarding_how_writing_3_title"), uiText("onboarding_how_writing_3_detail")}};
    }
    // Reached only by a value outside the enum; the empty list then leaves the row without cards.
    return {};
}

HowItWorksStep::HowItWorksStep(OnboardingModel& model, Keys keys, QWidget* parent)
    : QWidget(parent), m_keys(std::move(keys)), m_model(model)
{
    setObjectName(QStringLiteral("onboarding.howItWorks"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new OnboardingHeader(std::nullopt, QStringLiteral("onboarding_how_title"),
                                           QStringLiteral("onboarding_how_subtitle")));
    layout->addSpacing(24);
    m_tabs = new OnboardingTabBar<Tool>({{Tool::dictation, QStringLiteral("onboarding_tool_dictation")},
                                         {Tool::notes, QStringLiteral("onboarding_tool_notes")},
                                         {Tool::writingAssistant, QStringLiteral("onboarding_tool_writing")}},
                                        {[this] { return m_tool; }, [this](const Tool& tool) { setTool(tool); }});
    layout->addWidget(m_tabs, 0, Qt::AlignLeft);
    layout->addSpacing(20);
    m_cardRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_cardRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    layout->addWidget(m_cardRow);
    layout->addStretch(1);
    layout->addWidget(new OnboardingFooter([this] { m_model.goBack(); }, QStringLiteral("onboarding_continue"),
                                           std::nullopt, false, [this] { m_model.advance(); }));
    // Called directly and not through setTool(), so the first cards stand there without an
    // animation. It needs both the tabs and the row, hence its place at the end.
    showCards();
}

void HowItWorksStep::setTool(Tool tool)
{
    // Compared before the assignment below. Choosing the current tool again rebuilds its cards but
    // does not animate them.
    const bool changed = tool != m_tool;
    m_tool = tool;
    showCards();
    if (changed) animateRow();
}

void HowItWorksStep::animateRow()
{
    // The new cards come in with an ease-out of 0.15 s: faded in while
    // sliding the last few pixels into place.
    constexpr int kDurationMs = 150;
    constexpr int kSlide = 8;
    // Must come before the new effect is set: setGraphicsEffect() deletes the previous effect,
    // which a running animation still writes to. Stopping midway does not emit finished, so the
    // old clean-up cannot remove the new effect either.
    if (m_rowAnimation) m_rowAnimation->stop();
    auto* fade = new QGraphicsOpacityEffect(m_cardRow);
    // Transparent from the start, so the new cards do not flash at full strength before the first
    // step.
    fade->setOpacity(0);
    m_cardRow->setGraphicsEffect(fade);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kDurationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    auto* row = static_cast<QHBoxLayout*>(m_cardRow->layout());
    connect(animation, &QVariantAnimation::valueChanged, m_cardRow, [fade, row](const QVariant& v) {
        const qreal progress = v.toReal();
        fade->setOpacity(progress);
        // The top margin shrinks from 8 to 0 as the opacity grows. Halfway in time, at 75 ms, the
        // cubic curve has reached 0.875, so the cards are 87.5% opaque and 1 px below their place.
        row->setContentsMargins(0, int(std::lround((1 - progress) * kSlide)), 0, 0);
    });
    connect(animation, &QVariantAnimation::finished, m_cardRow, [this, row] {
        row->setContentsMargins(0, 0, 0, 0);
        // Deletes the effect, and the row is painted directly again. The captured pointer to it is
        // not used after this, as a finished animation sends no more values.
        m_cardRow->setGraphicsEffect(nullptr);
    });
    m_rowAnimation = animation;
    // The animation deletes itself when it stops, and the QPointer then turns null, so
    // rowAnimation() returns null between animations.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HowItWorksStep::showCards()
{
    m_tabs->refresh();
    clearLayout(m_cardRow->layout());
    const QList<Card> list = cards(m_tool, m_keys);
    for (int i = 0; i < list.size(); ++i) {
        auto* card = new OnboardingNumberedCard(i + 1, list[i].title, list[i].detail);
        card->setObjectName(QStringLiteral("onboarding.card.%1").arg(i + 1));
        // Equal stretch gives the cards equal weight in the row, while the top alignment lets each
        // keep its own height.
        static_cast<QHBoxLayout*>(m_cardRow->layout())->addWidget(card, 1, Qt::AlignTop);
    }
}

}  // namespace quilo::ui
