#include "desktop/ui/panels/ToastManager.h"

#include "desktop/ui/panels/DesktopMotionSetting.h"
#include "desktop/ui/panels/DictationPanelWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace quilo {

ToastManager& ToastManager::shared()
{
    // Asked now so that the desktop's answer is in before the first panel.
    DesktopMotionSetting::shared();
    // Never destroyed: its window must not outlive the application object.
    static auto* manager = new ToastManager(
        PanelClock::system(),
        []() -> std::optional<QRect> {
            if (auto* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
            return std::nullopt;
        },
        DictationPanelWindow::factory());
    return *manager;
}

ToastManager::ToastManager(std::shared_ptr<PanelClock> clock, ScreenArea screenArea, SurfaceFactory makeSurface,
                           QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_screenArea(std::move(screenArea)),
      m_makeSurface(std::move(makeSurface))
{}

ToastManager::~ToastManager() { dismiss(); }

bool ToastManager::takesClicks(const DictationPanelState& state)
{
    // A result has its copy and close controls; work in progress can be closed, which cancels it.
    using Kind = DictationPanelState::Kind;
    return state.kind == Kind::final || state.kind == Kind::transcribing || state.kind == Kind::polishing;
}

void ToastManager::show(const DictationPanelState& state)
{
    // The view animates the change of an existing panel itself.
    if (m_viewModel && m_panel)
        m_viewModel->setState(state);
    else
        buildPanel(state);
    apply(state);
}

void ToastManager::buildPanel(const DictationPanelState& state)
{
    auto viewModel = std::make_shared<DictationPanelViewModel>(state, m_clock);
    QPointer<ToastManager> self(this);
    viewModel->onClose = [self] {
        // dismiss() drops this very function: nothing captured is used after it.
        const QPointer<ToastManager> manager = self;
        if (!manager) return;
        const auto kind = manager->m_viewModel ? manager->m_viewModel->state().kind : DictationPanelState::Kind::final;
        // Closing a dictation that is still being worked on gives it up.
        const bool processing =
            kind == DictationPanelState::Kind::transcribing || kind == DictationPanelState::Kind::polishing;
        const std::function<void()> cancel = processing ? manager->m_cancelHandler : std::function<void()>();
        manager->dismiss();
        if (cancel) cancel();
    };
    viewModel->onHeightChange = [self](qreal height) {
        if (!self) return;
        // Reported while the view lays itself out: resize once that is over.
        QMetaObject::invokeMethod(
            self.data(),
            [self, height] {
                if (self) self->resizeToContent(height);
            },
            Qt::QueuedConnection);
    };
    m_viewModel = viewModel;

    DictationPanelSurface* panel = m_makeSurface(viewModel);
    const int height = int(std::lround(std::min<qreal>(panel->fittingHeight(), kMaxPanelHeight)));
    panel->setAcceptsMouse(takesClicks(state));
    if (const auto area = m_screenArea ? m_screenArea() : std::nullopt) {
        panel->setFrame(QRect(area->x() + area->width() - kPanelWidth - kScreenMargin, area->y() + kScreenMargin,
                              kPanelWidth, height));
    } else {
        panel->setFrame(QRect(0, 0, kPanelWidth, height));
    }
    panel->present();
    m_panel = panel;
    m_hoverConnection =
        connect(viewModel.get(), &DictationPanelViewModel::hoveredChanged, this, &ToastManager::hoverChanged);
}

void ToastManager::apply(const DictationPanelState& state)
{
    if (!m_panel || !m_viewModel) return;
    using Kind = DictationPanelState::Kind;
    m_panel->setAcceptsMouse(takesClicks(state));
    if (state.kind != Kind::final) m_viewModel->setHovered(false);
    switch (state.kind) {
    case Kind::listening:
        m_viewModel->startLevelMonitoring(m_levelProvider);
        m_dismissTask.reset();
        return;
    case Kind::final:
        m_viewModel->stopLevelMonitoring();
        scheduleDismiss(kFinalDismissDelay);
        return;
    case Kind::message:
        m_viewModel->stopLevelMonitoring();
        scheduleDismiss(state.isError ? kErrorDismissDelay : kMessageDismissDelay);
        return;
    case Kind::transcribing:
    case Kind::polishing:
        m_viewModel->stopLevelMonitoring();
        m_dismissTask.reset();
        return;
    }
}

void ToastManager::scheduleDismiss(std::chrono::milliseconds delay)
{
    m_dismissTask = m_clock->callAfter(delay, [self = QPointer(this)] {
        if (self) self->dismiss();
    });
}

void ToastManager::hoverChanged(bool hovered)
{
    if (!m_viewModel || m_viewModel->state().kind != DictationPanelState::Kind::final) return;
    // The panel is not made the key window on hover, as it would be elsewhere:
    // on X11 that takes the keyboard focus from the application being typed in.
    if (hovered)
        m_dismissTask.reset();
    else if (m_panel)
        scheduleDismiss(kHoverLeftDismissDelay);
}

void ToastManager::resizeToContent(qreal height)
{
    if (!m_panel || height <= 0) return;
    const qreal target = std::min(height, kMaxPanelHeight);
    m_shrinkTask.reset();
    const QRect frame = m_panel->frame();
    if (std::abs(frame.height() - target) <= kResizeTolerance) return;
    const int targetHeight = int(std::lround(target));
    // The top edge stays where it is: the panel grows and shrinks downwards.
    if (target > frame.height()) {
        m_panel->setFrame(QRect(frame.x(), frame.y(), frame.width(), targetHeight));
        return;
    }
    m_shrinkTask = m_clock->callAfter(kShrinkDelay, [self = QPointer(this), targetHeight] {
        if (!self || !self->m_panel) return;
        self->m_shrinkTask.reset();
        const QRect now = self->m_panel->frame();
        self->m_panel->setFrame(QRect(now.x(), now.y(), now.width(), targetHeight));
    });
}

void ToastManager::dismiss()
{
    m_dismissTask.reset();
    m_shrinkTask.reset();
    disconnect(m_hoverConnection);
    if (m_viewModel) {
        m_viewModel->stopLevelMonitoring();
        m_viewModel->onClose = nullptr;
        m_viewModel->onHeightChange = nullptr;
        m_viewModel.reset();
    }
    if (!m_panel) return;
    // Forgotten at once: a show() from now on builds a new panel even while
    // this one is still fading out.
    DictationPanelSurface* panel = std::exchange(m_panel, nullptr);
    panel->setAcceptsMouse(false);
    panel->close();
}

}  // namespace quilo
