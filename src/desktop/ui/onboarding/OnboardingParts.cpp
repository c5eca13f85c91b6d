#include "desktop/ui/onboarding/OnboardingParts.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Icons.h"
#include "desktop/ui/common/TextStyle.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
constexpr int kDot = 12;
constexpr int kCurrentDot = 16;
constexpr int kTrackHeight = 5;
constexpr auto kPrimaryProperty = "onboardingPrimary";
}  // namespace

OnboardingProgressBar::OnboardingProgressBar(int total, QWidget* parent) : QWidget(parent), m_total(total)
{
    setObjectName(QStringLiteral("onboarding.progress"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OnboardingProgressBar::setCurrent(int current)
{
    if (current == m_current) return;
    m_current = current;
    update();
}

QSize OnboardingProgressBar::sizeHint() const { return {400, kCurrentDot}; }

void OnboardingProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal left = kCurrentDot / 2.0, right = width() - kCurrentDot / 2.0, mid = height() / 2.0;
    const qreal stepWidth = m_total > 1 ? (right - left) / (m_total - 1) : 0;
    const QColor accent = roleColor(ColorRole::accent);
    const QColor track = roleColor(ColorRole::primary, 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(left, mid - kTrackHeight / 2.0, right - left, kTrackHeight), kTrackHeight / 2.0, kTrackHeight / 2.0);
    p.setBrush(accent);
    const qreal filled = stepWidth * (m_current - 1);
    p.drawRoundedRect(QRectF(left, mid - kTrackHeight / 2.0, filled, kTrackHeight), kTrackHeight / 2.0, kTrackHeight / 2.0);
    for (int i = 1; i <= m_total; ++i) {
        const qreal size = i == m_current ? kCurrentDot : kDot;
        const QPointF centre(left + stepWidth * (i - 1), mid);
        p.setBrush(i <= m_current ? accent : roleColor(ColorRole::controlBackground));
        p.setPen(i <= m_current ? Qt::NoPen : QPen(track, 1));
        p.drawEllipse(centre, size / 2.0, size / 2.0);
    }
}

QWidget* makeOnboardingHeader(const char* titleKey, const char* subtitleKey, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    QLabel* title = makeLabel(uiText(titleKey), TextStyle::body);
    title->setObjectName(QStringLiteral("onboarding.title"));
    title->setFont(systemFont(25, QFont::Bold));
    layout->addWidget(title);
    QLabel* subtitle = makeLabel(uiText(subtitleKey), TextStyle::body, ColorRole::secondary);
    subtitle->setObjectName(QStringLiteral("onboarding.subtitle"));
    subtitle->setFont(systemFont(14));
    subtitle->setWordWrap(true);
    // A fixed width gives the wrapped text its true height in any layout (stacked screens included).
    subtitle->setFixedWidth(620);
    subtitle->setMinimumHeight(subtitle->heightForWidth(620));
    layout->addWidget(subtitle);
    return header;
}

void setHeaderSubtitle(QLabel* subtitle, const QString& text)
{
    subtitle->setText(text);
    subtitle->setMinimumHeight(subtitle->heightForWidth(subtitle->width()));
}

void markPrimary(QPushButton* button) { button->setProperty(kPrimaryProperty, true); }
bool isPrimary(const QWidget* widget) { return widget->property(kPrimaryProperty).toBool(); }

OnboardingFooter::OnboardingFooter(const char* primaryKey, bool hasBack, const char* skipKey, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (hasBack) {
        m_back = makeButton("onboarding_back", {}, ButtonStyle::bordered, QStringLiteral("onboarding.back"), this);
        layout->addWidget(m_back);
    }
    layout->addStretch(1);
    if (skipKey) {
        m_skip = new QPushButton(uiText(skipKey), this);
        m_skip->setObjectName(QStringLiteral("onboarding.skip"));
        m_skip->setFlat(true);
        layout->addWidget(m_skip);
    }
    m_primary = makeButton("onboarding_continue", {}, ButtonStyle::prominent, QStringLiteral("onboarding.primary"), this);
    m_primary->setMinimumWidth(120);
    markPrimary(m_primary);
    setPrimaryKey(primaryKey);
    layout->addWidget(m_primary);
}

void OnboardingFooter::setPrimaryKey(const char* key) { m_primary->setText(uiText(key)); }

SelectableCard::SelectableCard(const QString& objectName, QWidget* parent) : QPushButton(parent)
{
    setObjectName(objectName);
    setCheckable(true);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The selection is the model's: a press asks, the model answers through setSelected.
    connect(this, &QPushButton::toggled, this, [this](bool) { update(); });
}

void SelectableCard::setSelected(bool selected)
{
    setChecked(selected);
    update();
}

void SelectableCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool selected = isChecked();
    p.setBrush(selected ? roleColor(ColorRole::accent, 0.07) : roleColor(ColorRole::primary, 0.04));
    p.setPen(QPen(selected ? roleColor(ColorRole::accent) : roleColor(ColorRole::primary, 0.07), selected ? 1.5 : 1));
    p.drawRoundedRect(r, 12, 12);
    if (!isEnabled()) {
        p.setBrush(roleColor(ColorRole::windowBackground, 0.45));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, 12, 12);
    }
}

OnboardingCard::OnboardingCard(const QString& objectName, int height, QWidget* parent) : SelectableCard(objectName, parent)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(10);
    m_name = makeLabel({}, TextStyle::body);
    m_name->setFont(systemFont(17, QFont::DemiBold));
    m_badge = makeLabel({}, TextStyle::caption, ColorRole::accent);
    m_badge->setFont(systemFont(11, QFont::Bold));
    m_detail = makeLabel({}, TextStyle::body, ColorRole::secondary);
    m_detail->setWordWrap(true);
    m_meta = makeLabel({}, TextStyle::callout, ColorRole::tertiary);
    m_meta->setWordWrap(true);
    for (QLabel* label : {m_name, m_badge, m_detail, m_meta}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setParent(this);
    }
    layout->addWidget(m_name);
    layout->addWidget(m_badge);
    layout->addWidget(m_detail);
    layout->addStretch(1);
    layout->addWidget(m_meta);
}

void OnboardingCard::setTexts(const QString& name, const QString& badge, const QString& detail, const QString& meta)
{
    m_name->setText(name);
    m_badge->setText(badge);
    m_detail->setText(detail);
    m_meta->setText(meta);
}

void OnboardingCard::setBadgeTint(ColorRole tint) { setTextColorRole(m_badge, tint); }

QWidget* makePermissionRow(const QString& title, QLabel* subtitle, QWidget* trailing, QWidget* parent)
{
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("onboarding.permission.row"));
    row->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* titleLabel = makeLabel(title, TextStyle::body);
    titleLabel->setFont(systemFont(15, QFont::DemiBold));
    texts->addWidget(titleLabel);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

QWidget* makeBullet(const QString& text, bool emphasised, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel* dot = makeLabel(QStringLiteral("•"), TextStyle::body, ColorRole::accent);
    layout->addWidget(dot, 0, Qt::AlignTop);
    QLabel* label = makeLabel(text, TextStyle::body, emphasised ? ColorRole::primary : ColorRole::secondary);
    label->setFont(systemFont(14, emphasised ? QFont::DemiBold : QFont::Normal));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

namespace {
QWidget* makeNoteRow(const QString& text, const QString& objectName, const QString& symbol, ColorRole tint, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!symbol.isEmpty()) {
        auto* icon = new QLabel(row);
        icon->setPixmap(shippedIcon(symbol, tint).pixmap(QSize(14, 14)));
        layout->addWidget(icon, 0, Qt::AlignTop);
    }
    QLabel* label = makeLabel(text, TextStyle::callout, ColorRole::secondary);
    label->setObjectName(objectName + QStringLiteral(".text"));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}
}  // namespace

QWidget* makeInfoRow(const QString& text, const QString& objectName, QWidget* parent)
{
    return makeNoteRow(text, objectName, {}, ColorRole::accent, parent);
}

QWidget* makeWarningRow(const QString& text, const QString& objectName, QWidget* parent)
{
    return makeNoteRow(text, objectName, QStringLiteral("exclamationmark.triangle.fill"), ColorRole::orange, parent);
}

QLabel* makeGrantedLabel(const QString& objectName, QWidget* parent)
{
    QLabel* label = makeLabel(QStringLiteral("✓ ") + uiText("onboarding_permission_granted"), TextStyle::body, ColorRole::green, parent);
    label->setObjectName(objectName);
    label->setFont(systemFont(13, QFont::Medium));
    return label;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once (tests look widgets up by name); deleted once any signal of it has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

}  // namespace quilo::ui
