#pragma once

#include "desktop/tools/CorrectionPresenting.h"
#include "desktop/ui/panels/GlassBackground.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace quilo::platform {
class WindowSystem;
}

namespace quilo::ui {

// The floating window of the correction flow: a hint, the picker or the
// loading card, centred on the screen a little above the middle. It takes
// the keyboard with a grab, so the application that holds the selection
// keeps its focus; a click anywhere outside closes it. Main thread.
//
// Screen readers find it beside the program's windows while it is shown: a
// window named after the product, the picker's corrections as a list
// ("correctionPanel.rows") whose highlighted row has the focus and is
// announced as the arrows move.
class CorrectionPanel : public QWidget, public CorrectionPresenting {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kCardWidth = 380;
    static constexpr int kHintHeight = 220;
    static constexpr int kLoadingHeight = 200;
    static constexpr int kRaise = 100;  // above the screen's centre
    static constexpr qreal kCornerRadius = 12;
    static inline const char* const kWindowClass = "quilo-correction-panel";

    enum class Content { none, hint, picker, loading };

    // The picker window's height for `count` corrections.
    static int pickerHeight(int count) { return std::min(40 * count + 56, 500) + 80; }

    // On the system's window system.
    explicit CorrectionPanel(QWidget* parent = nullptr);
    explicit CorrectionPanel(platform::WindowSystem& windows, QWidget* parent = nullptr);
    ~CorrectionPanel() override;

    bool isVisible() const override { return m_visible; }
    void showHint(const QString& text) override;
    void showPicker(const QList<Correction>& corrections) override;
    void showLoading() override;
    void dismiss() override;
    QCoro::Task<void> keyboardReturned() override;

    Content content() const { return m_content; }
    int selectedIndex() const { return m_selectedIndex; }
    // Whether the keyboard grab is held (false while it is being taken and
    // in the focus fallback).
    bool holdsKeyboard() const { return m_grabbed; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void open(Content content, QWidget* card, int height);
    void setCard(QWidget* card, int height);
    void refreshPicker();
    // Moves the picker's highlight by `by` rows, within the list; the list
    // has the keyboard again if its close control had it.
    void moveHighlight(int by);
    void takeKeyboard(int attempt);
    // Tells screen readers that the window has (or no longer has) the
    // keyboard, and which correction is highlighted.
    void announceActive();
    void announceSelection();
    void userDismiss();
    QWidget* buildPicker();
    QWidget* buildHint(const QString& text);
    QWidget* buildLoading();
    QRect cardRect() const;

    platform::WindowSystem& m_windows;
    GlassBackground m_glass{kCornerRadius, GlassBackground::Material::ultraThick};
    bool m_translucent = false;
    bool m_visible = false;
    bool m_closingByUs = false;
    bool m_grabbed = false;
    bool m_tookFocus = false;
    WId m_previousFocus = 0;
    Content m_content = Content::none;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QScrollArea* m_scroll = nullptr;
    int m_selectedIndex = 0;
    QList<Correction> m_corrections;
    quint64 m_openCount = 0;
};

}  // namespace quilo::ui
