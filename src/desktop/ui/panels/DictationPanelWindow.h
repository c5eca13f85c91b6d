#pragma once

#include "desktop/ui/panels/DictationPanelSurface.h"
#include "desktop/ui/panels/DictationPanelView.h"
#include "desktop/ui/panels/ToastManager.h"

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

namespace quilo::platform {
class WindowSystem;
}

namespace quilo {

// The floating window of the dictation panel: frameless, above other windows,
// on every desktop, and never taking the keyboard focus from the application
// the user is typing in. Its card hangs from its top edge.
class DictationPanelWindow : public QWidget, public DictationPanelSurface {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 16;
    static constexpr int kFadeInMs = 150;
    static constexpr int kFadeOutMs = 200;
    static constexpr qreal kClosedScale = 0.95;
    static constexpr int kScaleInMs = 550;  // the spring's settling time
    static inline const char* const kWindowClass = "quilo-dictation-panel";

    struct Options {
        bool reduceMotion = false;
        // Translucent card and fades; needs a compositing manager.
        bool translucent = false;
        DictationPanelView::CopyText copyText;
        // Marks the floating window; the system's when none.
        platform::WindowSystem* windows = nullptr;
    };

    DictationPanelWindow(std::shared_ptr<DictationPanelViewModel> viewModel, Options options);
    ~DictationPanelWindow() override;

    // Windows for the shared presenter: the desktop's motion setting, a
    // translucent card where a compositor runs, copies through the program's
    // clipboard.
    static ToastManager::SurfaceFactory factory();

    DictationPanelView* card() const { return m_card; }
    // The card's scale `elapsedMs` into the opening spring (mass 1,
    // stiffness 300, damping 25) from 0.95 to 1.
    static qreal openingScale(qint64 elapsedMs);
    // Whether the card is drawn scaled for opening or closing right now.
    bool isScaling() const;
    bool acceptsMouse() const { return m_acceptsMouse; }
    bool isClosing() const { return m_closing; }

    int fittingHeight() const override;
    // Where the presenter put it. Not Qt's idea of the geometry: under a
    // reparenting window manager that can lag behind or read (0, 0).
    QRect frame() const override { return m_frame; }
    void setFrame(const QRect& frame) override;
    void setAcceptsMouse(bool accepts) override;
    void present() override;
    void close() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void prepareNativeWindow();
    void refreshInputArea();
    void animateScale(qreal from, qreal to, int durationMs, const QEasingCurve& curve, bool spring);
    void cardResized();

    std::shared_ptr<DictationPanelViewModel> m_viewModel;
    Options m_options;
    DictationPanelView* m_card = nullptr;
    QRect m_frame;
    bool m_acceptsMouse = true;
    QSize m_inputSize;  // the size the window system's input area was last set for
    bool m_closing = false;
    QPointer<QVariantAnimation> m_fade;
    QPointer<QVariantAnimation> m_scale;
};

}  // namespace quilo
