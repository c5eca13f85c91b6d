#pragma once

#include <QWidget>
#include <functional>

namespace quilo {

// The program's one window: it hosts the window root and keeps itself when
// closed, so the delegate can show it again. Opens centred at 1080 x 720 and
// never shrinks below what its content needs.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1080, 720};

    explicit AppWindow(QWidget* parent = nullptr);

    // Puts `content` in the window (owned by it from now on), replacing any earlier one.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Asked when the user closes the window; true means the program quits.
    std::function<bool()> onClose;

Q_SIGNALS:
    // Each time the content appears on screen.
    void contentAppeared();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_content = nullptr;
    bool m_placed = false;
};

}  // namespace quilo
