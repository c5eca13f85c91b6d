#pragma once

#include "desktop/pipeline/DictationPanelPresenting.h"
#include "desktop/pipeline/DictationPanelViewModel.h"
#include "desktop/pipeline/PanelClock.h"
#include "desktop/ui/panels/DictationPanelSurface.h"

#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quilo {

// Owns the floating dictation panel: builds it on demand at the top right of
// the primary screen, times its dismissal per state, follows the pointer over
// a finished result and sizes the window to its content. Main thread.
class ToastManager : public QObject, public DictationPanelPresenting {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 380;
    static constexpr int kScreenMargin = 16;
    static constexpr qreal kMaxPanelHeight = 420;
    static constexpr qreal kResizeTolerance = 0.5;
    static constexpr auto kFinalDismissDelay = std::chrono::milliseconds(5000);
    static constexpr auto kHoverLeftDismissDelay = std::chrono::milliseconds(2000);
    static constexpr auto kMessageDismissDelay = std::chrono::milliseconds(1500);
    static constexpr auto kErrorDismissDelay = std::chrono::milliseconds(3000);
    static constexpr auto kShrinkDelay = std::chrono::milliseconds(400);

    // The primary screen's area free of panels and docks, if there is a screen.
    using ScreenArea = std::function<std::optional<QRect>()>;
    // Makes the window for a new panel. The surface owns itself: after
    // close() it goes away on its own.
    using SurfaceFactory = std::function<DictationPanelSurface*(std::shared_ptr<DictationPanelViewModel>)>;

    // The one presenter of the program, with the real window and clock.
    static ToastManager& shared();

    ToastManager(std::shared_ptr<PanelClock> clock, ScreenArea screenArea, SurfaceFactory makeSurface,
                 QObject* parent = nullptr);
    ~ToastManager() override;

    void setLevelProvider(LevelProvider provider) override { m_levelProvider = std::move(provider); }
    const LevelProvider& levelProvider() const { return m_levelProvider; }
    void show(const DictationPanelState& state) override;
    void dismiss() override;
    void setCancelHandler(std::function<void()> handler) override { m_cancelHandler = std::move(handler); }

    // The panel on screen and its view model, or null.
    DictationPanelSurface* panel() const { return m_panel; }
    DictationPanelViewModel* viewModel() const { return m_viewModel.get(); }
    bool hasPendingDismissal() const { return m_dismissTask != nullptr; }
    bool hasPendingShrink() const { return m_shrinkTask != nullptr; }

    // Whether the panel takes the pointer in this state (it lets clicks through otherwise).
    static bool takesClicks(const DictationPanelState& state);

private:
    void buildPanel(const DictationPanelState& state);
    void apply(const DictationPanelState& state);
    void scheduleDismiss(std::chrono::milliseconds delay);
    void hoverChanged(bool hovered);
    void resizeToContent(qreal height);

    std::shared_ptr<PanelClock> m_clock;
    ScreenArea m_screenArea;
    SurfaceFactory m_makeSurface;
    LevelProvider m_levelProvider;
    std::function<void()> m_cancelHandler;
    DictationPanelSurface* m_panel = nullptr;
    std::shared_ptr<DictationPanelViewModel> m_viewModel;
    std::unique_ptr<ScheduledCall> m_dismissTask;
    std::unique_ptr<ScheduledCall> m_shrinkTask;
    QMetaObject::Connection m_hoverConnection;
};

}  // namespace quilo
