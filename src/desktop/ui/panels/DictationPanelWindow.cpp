/*
 * Holds the dictation card in a frameless top-level window that does not accept focus, and runs
 * its opening and closing. The factory reads the settings and builds the window, setFrame places
 * it and present() shows it. Changes in the card's height refit the card and, without a
 * compositor, the window's mask. Whether clicks land here or pass through is kept in
 * m_acceptsMouse and applied again when the native window is made or resized. After close() the
 * window deletes itself and must not be used again.
 */
#include "desktop/ui/panels/DictationPanelWindow.h"

#include "core/Log.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/ui/panels/DesktopMotionSetting.h"
#include "desktop/ui/panels/FloatingWindow.h"
#include "desktop/ui/panels/GlassBackground.h"
#include "platform/PlatformFactory.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>
#include <cmath>

namespace quilo {

namespace {

// The copy control's write: plain text only, in its turn among the
// program's other clipboard transactions so that a paste in progress does
// not restore over it.
QCoro::Task<void> copyPlainText(QString text)
{
    // `text` is taken by value because the factory's callback does not wait for this task, and the
    // string it was given by reference may be gone when the queue lets it go on.
    auto& service = ClipboardService::shared();
    co_await service.transactions().acquire();
    ClipboardTransactionQueue::Turn turn(service.transactions());
    service.clipboard().clear();
    if (!service.clipboard().offer(std::make_shared<platform::PasteOffer>(std::move(text))))
        log(LogCategory::app).error("DictationPanel: could not put the text on the clipboard");
}

// Draws the card scaled about its centre; used only while it opens or closes.
class ScaleEffect : public QGraphicsEffect {
public:
    explicit ScaleEffect(qreal scale) : m_scale(scale) {}
    void setScale(qreal scale)
    {
        m_scale = scale;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        // The pixmap may hold more device pixels than the card has logical ones: 760 at a ratio of
        // 2 is 380 here, and the centre must be found in those units.
        const QRectF bounds(offset, source.deviceIndependentSize());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moves the centre to the origin, scales, and moves it back: at 0.95 a 380-wide card
        // starts at 190 - 190 * 0.95 = 9.5.
        painter->translate(bounds.center());
        painter->scale(m_scale, m_scale);
        painter->translate(-bounds.center());
        painter->drawPixmap(offset, source);
        painter->restore();
    }

private:
    qreal m_scale;
};

}  // namespace

DictationPanelWindow::DictationPanelWindow(std::shared_ptr<DictationPanelViewModel> viewModel, Options options)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::NoDropShadowWindowHint),
      m_viewModel(std::move(viewModel)), m_options(std::move(options))
{
    setObjectName(QStringLiteral("dictationPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    if (m_options.translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    m_card = new DictationPanelView(m_viewModel, kCornerRadius, m_options.reduceMotion, m_options.translucent,
                                    m_options.copyText, this);
    m_card->move(0, 0);
    m_card->adjustSize();
    connect(m_card, &DictationPanelView::cardHeightChanged, this, [this] { cardResized(); });
    resize(ToastManager::kPanelWidth, m_card->height());
}

DictationPanelWindow::~DictationPanelWindow() = default;

ToastManager::SurfaceFactory DictationPanelWindow::factory()
{
    // Settings are read for each window, so a change applies from the next panel on. `windows`
    // must be set before compositorRunning gets it. The caller receives a bare pointer, and
    // close() ends the window's life.
    return [](std::shared_ptr<DictationPanelViewModel> viewModel) -> DictationPanelSurface* {
        Options options;
        options.reduceMotion = DesktopMotionSetting::shared().reduceMotion();
        options.windows = &platform::PlatformFactory::windowSystem();
        options.translucent = GlassBackground::compositorRunning(*options.windows);
        options.copyText = [](const QString& text) { copyPlainText(text); };
        return new DictationPanelWindow(std::move(viewModel), std::move(options));
    };
}

int DictationPanelWindow::fittingHeight() const { return m_card->cardHeight(); }

void DictationPanelWindow::setFrame(const QRect& frame)
{
    m_frame = frame;
    setGeometry(frame);
    cardResized();
}

void DictationPanelWindow::cardResized()
{
    m_card->adjustSize();
    if (m_options.translucent) return;
    // Without a compositor the window is opaque: cut it to the card, whose
    // height may differ from the window's until the window follows.
    const QRect card(0, 0, m_card->width(), std::min(m_card->height(), height()));
    if (card.isEmpty()) return;
    GlassBackground(kCornerRadius, GlassBackground::Material::ultraThin).applyWindowMask(this, card.size());
}

// Once the native window exists its flag is set directly, because changing a widget's window flag
// hides a window on show. Before that the widget keeps the flag until creation.
void DictationPanelWindow::setAcceptsMouse(bool accepts)
{
    m_acceptsMouse = accepts;
    // Clicks that the panel does not take go to the window below it.
    if (windowHandle())
        windowHandle()->setFlag(Qt::WindowTransparentForInput, !accepts);
    else
        setWindowFlag(Qt::WindowTransparentForInput, !accepts);
    // Remembers the size input was turned on at. An invalid size equals no real one, so the next
    // refresh with input on does its work.
    m_inputSize = accepts && windowHandle() ? size() : QSize();
}

void DictationPanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshInputArea();
}

void DictationPanelWindow::refreshInputArea()
{
    // The window system takes the input area as the window's size at the
    // moment input is turned on, and keeps it when the window grows: a result
    // that grew after that would let the pointer through below the old
    // height. Turning input off and on again sets it to the current size.
    if (!m_acceptsMouse || !windowHandle() || m_inputSize == size()) return;
    windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
    windowHandle()->setFlag(Qt::WindowTransparentForInput, false);
    m_inputSize = size();
}

// create() makes the native window before it is shown, so its input flag and panel marking are in
// place when it first appears.
void DictationPanelWindow::prepareNativeWindow()
{
    create();
    if (windowHandle()) windowHandle()->setFlag(Qt::WindowTransparentForInput, !m_acceptsMouse);
    markFloatingPanelWindow(this, kWindowClass,
                            m_options.windows ? *m_options.windows : platform::PlatformFactory::windowSystem());
}

qreal DictationPanelWindow::openingScale(qint64 elapsedMs)
{
    // An underdamped spring released 0.05 short of its rest.
    constexpr qreal mass = 1, stiffness = 300, damping = 25;
    // About 17.3 per second, with a damping ratio of 0.72. The ratio has to stay below 1, or
    // omegaD would be zero or not a number.
    const qreal omega = std::sqrt(stiffness / mass);
    const qreal zeta = damping / (2 * std::sqrt(stiffness * mass));
    const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
    const qreal t = std::max<qint64>(elapsedMs, 0) / 1000.0;
    const qreal displacement =
        std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    // displacement is 1 at 0 ms, giving kClosedScale, and about 0.38 at 100 ms. It later dips
    // slightly below 0, so the card passes full size a little before it settles.
    return 1.0 - (1.0 - kClosedScale) * displacement;
}

bool DictationPanelWindow::isScaling() const { return m_card->graphicsEffect() != nullptr; }

void DictationPanelWindow::animateScale(qreal from, qreal to, int durationMs, const QEasingCurve& curve, bool spring)
{
    // An opening stopped before its end does not emit finished, so it cannot remove the effect set
    // next.
    if (m_scale) m_scale->stop();
    auto* effect = new ScaleEffect(from);
    m_card->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    // Bound to the effect, which the card deletes when another is set. The spring turns progress
    // back into elapsed milliseconds and so needs a linear curve.
    connect(animation, &QVariantAnimation::valueChanged, effect, [=](const QVariant& v) {
        const qreal progress = v.toReal();
        effect->setScale(spring ? openingScale(qint64(progress * durationMs)) : from + (to - from) * progress);
    });
    if (spring) {
        // At rest the card is drawn directly again.
        connect(animation, &QVariantAnimation::finished, m_card, [this] { m_card->setGraphicsEffect(nullptr); });
    }
    m_scale = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DictationPanelWindow::present()
{
    prepareNativeWindow();
    cardResized();
    animateScale(kClosedScale, 1.0, kScaleInMs, QEasingCurve::Linear, true);
    if (!m_options.translucent) {
        show();
        return;
    }
    // Set before show(), so the window does not flash at full opacity before the fade begins.
    setWindowOpacity(0.0);
    show();
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(kFadeInMs);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setWindowOpacity(v.toReal()); });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Runs once; later calls return at m_closing. Clicks pass through from the start, during the fade
// too.
void DictationPanelWindow::close()
{
    if (m_closing) return;
    m_closing = true;
    setAcceptsMouse(false);
    if (m_fade) m_fade->stop();
    if (!m_options.translucent || !isVisible()) {
        hide();
        deleteLater();
        return;
    }
    auto* fade = new QVariantAnimation(this);
    // From the present opacity, so closing in mid-opening at 0.4 fades from 0.4 without a jump.
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    fade->setDuration(kFadeOutMs);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.2, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    fade->setEasingCurve(curve);
    animateScale(1.0, kClosedScale, kFadeOutMs, curve, false);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setWindowOpacity(v.toReal()); });
    connect(fade, &QVariantAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace quilo
