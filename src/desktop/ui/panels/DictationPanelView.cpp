/*
 * Draws the dictation card and swaps its content as the view model changes state. Each state
 * change runs rebuildContent, which drops the old content widget, builds a new one for the current
 * kind and reports the height the card now needs. Sound levels, the start time and hovering arrive
 * through separate signals and update existing widgets without a rebuild. Clicks travel the other
 * way, to the view model's close callback or to the copy function given at construction. The
 * copied flag lives in the view, because the buttons that show it go away with each rebuild.
 */
#include "desktop/ui/panels/DictationPanelView.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/MessageLabel.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/panels/PanelAnimationComponents.h"
#include "desktop/ui/panels/PanelStyle.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <type_traits>

namespace quilo {

namespace {

// 380 - 2 * 14 = 352 pixels. Content is fixed to this width and wrapped text is measured against
// it.
constexpr int kContentWidth = DictationPanelView::kWidth - 2 * DictationPanelView::kPadding;
constexpr int kStackSpacing = 10;
constexpr int kRowSpacing = 8;
constexpr int kSymbolSize = 12;

// Data and messages are shown as plain text, never as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A message of the panel in plain text, read out whole as it appears
// however it is cut to fit.
ui::MessageLabel* plainMessage(const QString& text, const QString& shown, const QFont& font, const QColor& color)
{
    auto* label = new ui::MessageLabel(shown);
    label->setWordWrap(false);
    if (shown != text) label->setAccessibleName(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A one-line label, elided at the end when it does not fit. On a message
// label (a state's status line, a result's title) the whole text is its
// name, read out as it appears, however much of it shows.
template <class Label>
class OneLine : public Label {
public:
    OneLine(const QString& text, const QFont& font, const QColor& color) : m_fullText(text)
    {
        Label::setTextFormat(Qt::PlainText);
        Label::setWordWrap(false);
        if constexpr (std::is_base_of_v<ui::MessageLabel, Label>) Label::setAccessibleName(text);
        Label::setFont(font);
        QPalette p = Label::palette();
        p.setColor(QPalette::WindowText, color);
        Label::setPalette(p);
        Label::setText(text);
        Label::setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        Label::setMinimumWidth(0);
    }
    // QLabel asks for at least the width of its unwrapped text, which would keep a layout from
    // shrinking it and so from eliding. Zero width lets it shrink; the height is kept.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Elides from m_fullText, not from the text on show, so a label that shrank and grows again
    // gets its words back. The comparison avoids a setText, and the layout request it brings, when
    // nothing changes.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString elided = Label::fontMetrics().elidedText(m_fullText, Qt::ElideRight, Label::width());
        if (elided != Label::text()) Label::setText(elided);
    }

private:
    QString m_fullText;
};
using OneLineLabel = OneLine<QLabel>;
using OneLineMessage = OneLine<ui::MessageLabel>;

QLabel* symbolLabel(const QString& name, const QColor& color, qreal dpr)
{
    auto* label = new QLabel;
    label->setPixmap(panelstyle::symbol(name, kSymbolSize, color, dpr));
    // Pinned to 12 by 12 whatever the pixmap's own size; buildMessage counts on this when it works
    // out the room for its text.
    label->setFixedSize(kSymbolSize, kSymbolSize);
    return label;
}

class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), panelstyle::primary(palette(), 0.15));
    }
};

// Text in a vertical scroll area at most `maxHeight` tall.
QScrollArea* scrollingText(QLabel* label, int maxHeight, const QString& objectName)
{
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setObjectName(objectName);
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
    // setWidget makes its widget fill its own background, so the rule names both the area and the
    // widget inside the viewport; the card's own fill then shows behind the text.
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    area->setWidget(label);
    int height = label->heightForWidth(kContentWidth);
    if (height > maxHeight)
        height = std::max(label->heightForWidth(kContentWidth - area->verticalScrollBar()->sizeHint().width()), height);
    // Short text gets an area of just its own height: 180 stays 180 with no scrolling, while 420
    // under a limit of 300 becomes 300 and scrolls.
    area->setFixedSize(kContentWidth, std::min(height, maxHeight));
    return area;
}

// The copy control of a finished result. Turning to "copied" and back
// cross-fades over 0.2 s.
class CopyButton : public QAbstractButton {
public:
    static constexpr int kSwitchMs = 200;

    // Takes the starting value without animating, so a button rebuilt while the feedback is on
    // opens directly on the copied face.
    CopyButton(std::function<bool()> visible, bool copied) : m_visible(std::move(visible)), m_copied(copied ? 1.0 : 0.0)
    {
        setObjectName(QStringLiteral("panelCopyButton"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        m_switch.setDuration(kSwitchMs);
        m_switch.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&m_switch, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_copied = v.toReal();
            update();
        });
    }
    // Starts from the present m_copied instead of 0 or 1, so a change in mid-fade does not jump:
    // turned back at 0.6, it runs from 0.6 to 0, still over the full 200 ms.
    void setCopied(bool copied)
    {
        m_switch.stop();
        m_switch.setStartValue(m_copied);
        m_switch.setEndValue(copied ? 1.0 : 0.0);
        m_switch.start();
    }
    // Sized for the longer of the two texts, so the header does not shift when they swap. With
    // texts of 28 and 40 pixels the width is 8 + 10 + 4 + 40 + 8 = 70.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(panelstyle::font(11, QFont::Medium));
        const int textWidth =
            std::max(metrics.horizontalAdvance(uiText("copy")), metrics.horizontalAdvance(uiText("copied")));
        return {8 + 10 + 4 + textWidth + 8, std::max(metrics.height(), 10) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // An unseen button is skipped only in painting and keeps its place in the layout, so the
        // header does not move as the pointer comes and goes.
        if (!m_visible()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelstyle::primary(palette(), 0.08));
        const QRectF r = QRectF(rect());
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.setFont(panelstyle::font(11, QFont::Medium));
        const auto face = [&](bool copied, qreal opacity) {
            if (opacity <= 0) return;
            painter.setOpacity(opacity);
            const QColor color = copied ? panelstyle::green(palette()) : panelstyle::secondary(palette());
            const QPixmap icon = panelstyle::symbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                                    10, color, devicePixelRatioF());
            painter.drawPixmap(QPointF(8, (height() - 10) / 2.0), icon);
            painter.setPen(color);
            painter.drawText(QRectF(8 + 10 + 4, 0, width() - 22 - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             copied ? uiText("copied") : uiText("copy"));
        };
        face(false, 1.0 - m_copied);
        face(true, m_copied);
    }

private:
    std::function<bool()> m_visible;
    // Progress from 0 for copy to 1 for copied. At 0.25 the copy face is painted at opacity 0.75
    // and the copied face over it at 0.25.
    qreal m_copied;
    QVariantAnimation m_switch;
};

// A round close control, 20 by 20, with its 10-pixel symbol (20 - 10) / 2 = 5 from each edge. The
// callback is asked at each paint, so the owner must call update() when its answer changes.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(std::function<bool()> visible) : m_visible(std::move(visible))
    {
        setObjectName(QStringLiteral("panelCloseButton"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_visible()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelstyle::primary(palette(), 0.08));
        painter.drawEllipse(QRectF(rect()));
        painter.drawPixmap(
            QPointF(5, 5),
            panelstyle::symbol(QStringLiteral("xmark"), 10, panelstyle::secondary(palette()), devicePixelRatioF()));
    }

private:
    std::function<bool()> m_visible;
};

// The previous state's content, fading out over the new one.
class FadeOverlay : public QWidget {
public:
    FadeOverlay(QWidget* parent, QPixmap snapshot, const QRect& geometry, int durationMs)
        : QWidget(parent), m_snapshot(std::move(snapshot))
    {
        // The new content lies underneath and must take clicks while the old one is still fading.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(geometry);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(durationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_opacity = v.toReal();
            update();
        });
        // The overlay removes itself when the fade ends; the animation, as its child, goes with
        // it.
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        raise();
        show();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(0, 0, m_snapshot);
    }

private:
    QPixmap m_snapshot;
    qreal m_opacity = 1.0;
};

}  // namespace

DictationPanelView::DictationPanelView(std::shared_ptr<DictationPanelViewModel> viewModel, qreal cornerRadius,
                                       bool reduceMotion, bool translucent, CopyText copyText, QWidget* parent)
    : QWidget(parent), m_viewModel(std::move(viewModel)),
      m_background(cornerRadius, GlassBackground::Material::ultraThin), m_reduceMotion(reduceMotion),
      m_translucent(translucent), m_copyText(std::move(copyText))
{
    setObjectName(QStringLiteral("dictationPanelCard"));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    // The card is exactly as tall as its content and always 380 wide.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    rebuildContent(false);
    connect(m_viewModel.get(), &DictationPanelViewModel::stateChanged, this, [this] { rebuildContent(true); });
    // Hovering changes only what the buttons paint: they ask isHovered() in paintEvent, so a
    // repaint is enough and nothing is laid out again.
    connect(m_viewModel.get(), &DictationPanelViewModel::hoveredChanged, this, [this] {
        for (auto* button : findChildren<QAbstractButton*>()) button->update();
    });
}

// Gives only the heading; copyResult copies mode.text. The switch has no default, so compilers can
// warn about a kind without a title, and the empty string after it serves a value outside the
// enumeration.
QString DictationPanelView::resultTitle(const ToastMode& mode)
{
    switch (mode.kind) {
    case ToastMode::Kind::copied: return QStringLiteral("Quilo");  // the product's name, never translated
    case ToastMode::Kind::noteSaved: return uiText("note_saved");
    case ToastMode::Kind::notPasted: return uiText("panel_not_pasted");
    }
    return {};
}

QString DictationPanelView::elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    return ui::elideToLines(text, font, width, maxLines);
}

// Replaces the whole content with widgets built from the current state. The order matters: the
// snapshot needs the old content still visible, and the height can be reported only once the new
// content is in the layout and shown.
void DictationPanelView::rebuildContent(bool animated)
{
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (m_content) {
        if (animated && isVisible() && m_content->isVisible())
            new FadeOverlay(this, m_content->grab(), m_content->geometry(), kStateFadeMs);
        outer->removeWidget(m_content);
        // Deleted later, not here, because the change may have been set off by a click on a button
        // inside this content. Hiding it keeps it from being painted until then.
        m_content->deleteLater();
        m_content->hide();
    }
    const DictationPanelState& state = m_viewModel->state();
    using Kind = DictationPanelState::Kind;
    // Each kind must set this in the switch, since everything after the switch relies on it.
    QWidget* content = nullptr;
    switch (state.kind) {
    case Kind::listening: content = buildListening(state); break;
    case Kind::transcribing:
        content = buildHeaderState("waveform", "panel_transcribing", new ShimmerPlaceholderLines(!m_reduceMotion));
        break;
    case Kind::polishing: {
        // Under the sweep the text is drawn at full strength; with reduced motion there is no
        // sweep, and a fixed opacity of 0.55 sets it apart from a finished text at 0.85.
        auto* raw = plainLabel(state.raw, panelstyle::font(13, QFont::Normal),
                               panelstyle::primary(palette(), m_reduceMotion ? 0.55 : 1.0));
        QWidget* text = scrollingText(raw, kMaxScrollingTextHeight, QStringLiteral("panelRawText"));
        if (!m_reduceMotion) text = new LayerAnimated(LayerAnimated::Effect::sweep, text);
        content = buildHeaderState("sparkles", "panel_polishing", text);
        break;
    }
    case Kind::final: content = buildFinal(state); break;
    case Kind::message: content = buildMessage(state); break;
    }
    content->setFixedWidth(kContentWidth);
    m_content = content;
    outer->addWidget(content);
    // At once, not on the next turn as a new child would, so the height
    // reported below is the new content's.
    content->show();
    // Overlays of earlier changes stay above the new content.
    for (auto* child : children())
        if (auto* overlay = dynamic_cast<FadeOverlay*>(child)) overlay->raise();
    outer->activate();
    reportHeight();
}

// Levels and start time are given at construction, so the row is right from its first paint, and
// are then followed by signals, so incoming sound does not rebuild the content.
QWidget* DictationPanelView::buildListening(const DictationPanelState& state)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("panelListening"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kStackSpacing);
    const QColor color = state.isNote ? panelstyle::purple(palette()) : panelstyle::red(palette());
    layout->addWidget(new PulsingDot(color, m_reduceMotion), 0, Qt::AlignVCenter);
    auto* status = new OneLineMessage(state.isNote ? uiText("panel_recording_note") : uiText("panel_listening"),
                                      panelstyle::font(13, QFont::DemiBold), panelstyle::primary(palette()));
    status->setObjectName(QStringLiteral("panelStatusText"));
    layout->addWidget(status, 0, Qt::AlignVCenter);
    layout->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QColor barColor = color;
    barColor.setAlphaF(0.85);
    auto* bars = new WaveformBars(m_viewModel->levels().samples(), barColor);
    bars->setObjectName(QStringLiteral("panelWaveform"));
    bars->setFixedSize(96, 22);
    // With the bars as context the connection ends when they are deleted. The raw view model
    // pointer holds because the card shares ownership of it.
    connect(m_viewModel.get(), &DictationPanelViewModel::levelsChanged, bars,
            [bars, vm = m_viewModel.get()] { bars->setLevels(vm->levels().samples()); });
    layout->addWidget(bars, 0, Qt::AlignVCenter);
    auto* elapsed =
        new ElapsedTimeText(m_viewModel->listeningStartedAt(), [vm = m_viewModel.get()] { return vm->clock().now(); });
    elapsed->setObjectName(QStringLiteral("panelElapsedTime"));
    connect(m_viewModel.get(), &DictationPanelViewModel::listeningStartedAtChanged, elapsed,
            [elapsed, vm = m_viewModel.get()] { elapsed->setSince(vm->listeningStartedAt()); });
    layout->addWidget(elapsed, 0, Qt::AlignVCenter);
    return row;
}

// Shared by transcribing and polishing. titleKey does three jobs: it names the widget, looks up
// the title and decides on the divider, so renaming a key also changes the object name. The new
// stack takes ownership of `below`.
QWidget* DictationPanelView::buildHeaderState(const char* symbol, const char* titleKey, QWidget* below)
{
    auto* stack = new QWidget;
    stack->setObjectName(QString::fromLatin1(titleKey));
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kStackSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kRowSpacing);
    QWidget* icon = symbolLabel(QString::fromLatin1(symbol), panelstyle::accent(palette()), devicePixelRatioF());
    if (!m_reduceMotion) icon = new LayerAnimated(LayerAnimated::Effect::pulse, icon);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title =
        new OneLineMessage(uiText(titleKey), panelstyle::font(13, QFont::DemiBold), panelstyle::primary(palette()));
    title->setObjectName(QStringLiteral("panelStatusText"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    // Work in progress can be given up at any time: the control is always there.
    auto* close = new CloseButton([] { return true; });
    // onClose is looked up at the click, so it may be set or replaced after the content was built.
    connect(close, &QAbstractButton::clicked, this, [vm = m_viewModel.get()] {
        if (vm->onClose) vm->onClose();
    });
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    // qstrcmp returns 0 for equal strings: only polishing, which has real text below the header,
    // gets the line.
    if (qstrcmp(titleKey, "panel_polishing") == 0) layout->addWidget(new Divider);
    layout->addWidget(below);
    return stack;
}

QWidget* DictationPanelView::buildFinal(const DictationPanelState& state)
{
    auto* stack = new QWidget;
    stack->setObjectName(QStringLiteral("panelResult"));
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kStackSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kRowSpacing);
    // What became of the text is a message (not pasted, saved as a note); the
    // product's name over a pasted text is a title.
    QLabel* title = state.mode.kind == ToastMode::Kind::copied
        ? static_cast<QLabel*>(new OneLineLabel(resultTitle(state.mode), panelstyle::font(13, QFont::DemiBold),
                                                panelstyle::primary(palette())))
        : new OneLineMessage(resultTitle(state.mode), panelstyle::font(13, QFont::DemiBold),
                             panelstyle::primary(palette()));
    title->setObjectName(QStringLiteral("panelResultTitle"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    const auto visible = [vm = m_viewModel.get()] { return vm->isHovered(); };
    auto* copy = new CopyButton(visible, m_showCopied);
    connect(copy, &QAbstractButton::clicked, this, &DictationPanelView::copyResult);
    header->addWidget(copy, 0, Qt::AlignVCenter);
    auto* close = new CloseButton(visible);
    connect(close, &QAbstractButton::clicked, this, [vm = m_viewModel.get()] {
        if (vm->onClose) vm->onClose();
    });
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    if (!state.mode.keptInHistory) {
        const QString notKeptText = state.mode.whyNotKept.isEmpty()
            ? uiText("panel_not_kept_in_history")
            : uiTextArg("panel_not_kept_in_history_because", {state.mode.whyNotKept});
        auto* notKept =
            plainMessage(notKeptText, notKeptText, panelstyle::font(12, QFont::Medium), panelstyle::orange(palette()));
        notKept->setObjectName(QStringLiteral("panelNotKept"));
        // plainMessage turned wrapping off, so it goes back on before the height is measured at
        // 352. The fixed height then makes the card count all lines of the warning.
        notKept->setWordWrap(true);
        notKept->setFixedWidth(kContentWidth);
        notKept->setFixedHeight(notKept->heightForWidth(kContentWidth));
        layout->addWidget(notKept);
    }
    layout->addWidget(new Divider);

    auto* text = plainLabel(state.mode.text, panelstyle::font(13, QFont::Normal), panelstyle::primary(palette(), 0.85));
    // Mouse only: the panel's window does not accept keyboard focus.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(scrollingText(text, kMaxScrollingTextHeight, QStringLiteral("panelResultText")));
    return stack;
}

QWidget* DictationPanelView::buildMessage(const DictationPanelState& state)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("panelMessage"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    auto* icon = state.isError
        ? symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), panelstyle::orange(palette()),
                      devicePixelRatioF())
        : symbolLabel(QStringLiteral("waveform.slash"), panelstyle::secondary(palette()), devicePixelRatioF());
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    const QFont font = panelstyle::font(13, QFont::Medium);
    // Room left beside the icon and the two gaps around the label.
    const int width = kContentWidth - kSymbolSize - 2 * kRowSpacing;
    const int needed = QFontMetrics(font).horizontalAdvance(state.message);
    auto* text =
        plainMessage(state.message, elideToLines(state.message, font, width, 3), font, panelstyle::primary(palette()));
    text->setObjectName(QStringLiteral("panelMessageText"));
    text->setWordWrap(true);
    // The room is 352 - 12 - 2 * 8 = 324. A message 100 wide gets a label of 101, the spare pixel
    // keeping rounding from wrapping its last word; one 500 wide gets 324 and wraps.
    const int labelWidth = std::min(width, needed + 1);
    text->setFixedWidth(labelWidth);
    text->setFixedHeight(text->heightForWidth(labelWidth));
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// Taken from the layout's hint, not from height(), so it is right even before the card has been
// resized.
int DictationPanelView::cardHeight() const { return layout()->sizeHint().height(); }

// Asks the state again because the view model may have left the result since the button was built.
// The reset timer is bound to the view, so it still clears the flag if the button is replaced
// meanwhile.
void DictationPanelView::copyResult()
{
    const DictationPanelState& state = m_viewModel->state();
    if (state.kind != DictationPanelState::Kind::final) return;
    if (m_copyText) m_copyText(state.mode.text);
    setShowCopied(true);
    // Each copy gets its own reset; an earlier one is not cancelled.
    QTimer::singleShot(kCopiedFeedbackMs, this, [this] { setShowCopied(false); });
}

// Stores the flag for buttons built later and animates the one on show. CopyButton has no
// Q_OBJECT, so findChildren cannot look for it directly and the cast picks it out.
void DictationPanelView::setShowCopied(bool copied)
{
    m_showCopied = copied;
    for (auto* button : findChildren<QAbstractButton*>())
        if (auto* copy = dynamic_cast<CopyButton*>(button)) copy->setCopied(copied);
}

// Called after each rebuild and on layout requests, but tells listeners only of changes: 120, 120,
// 180 is reported as 120 and 180. The stored height starts at -1, so the first one passes, and it
// is updated before anyone is told, so a listener that causes another call does not hear the same
// height twice.
void DictationPanelView::reportHeight()
{
    const int height = cardHeight();
    if (height == m_reportedHeight) return;
    m_reportedHeight = height;
    // The signal goes first, letting the window fit the card and its mask before the view model's
    // callback hears of the height.
    Q_EMIT cardHeightChanged(height);
    if (m_viewModel->onHeightChange) m_viewModel->onHeightChange(height);
}

// Catches height changes that come without a rebuild, such as a child whose size hint changed. The
// base class handles the event first.
bool DictationPanelView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) reportHeight();
    return handled;
}

void DictationPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF card(QPointF(0, 0), QSizeF(size()));
    m_background.paintFill(painter, card, palette(), m_translucent);
    m_background.paintBorder(painter, card.adjusted(0.25, 0.25, -0.25, -0.25), palette());
}

// The hover state is kept in the view model; its hoveredChanged signal comes back to this view and
// repaints the buttons.
void DictationPanelView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_viewModel->setHovered(true);
}

void DictationPanelView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_viewModel->setHovered(false);
}

}  // namespace quilo
