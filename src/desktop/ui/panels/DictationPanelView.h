#pragma once

#include "desktop/pipeline/DictationPanelViewModel.h"
#include "desktop/ui/panels/GlassBackground.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace quilo {

// The dictation panel's card: one layout per state, copy and close controls
// on a finished result. Follows its view model and reports back whether the
// pointer is over it and how tall it needs to be.
class DictationPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kPadding = 14;
    static constexpr int kMaxScrollingTextHeight = 300;
    static constexpr int kCopiedFeedbackMs = 1500;
    static constexpr int kStateFadeMs = 350;

    using CopyText = std::function<void(const QString&)>;

    DictationPanelView(std::shared_ptr<DictationPanelViewModel> viewModel, qreal cornerRadius, bool reduceMotion,
                       bool translucent, CopyText copyText, QWidget* parent = nullptr);

    DictationPanelViewModel& viewModel() const { return *m_viewModel; }
    const GlassBackground& background() const { return m_background; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool showCopied() const { return m_showCopied; }
    // The card's height for its current content.
    int cardHeight() const;

    // The text a finished result shows, which is what the copy control copies.
    static QString resultTitle(const ToastMode& mode);
    // `text` cut to at most `maxLines` lines of `width` in `font`, the last
    // one ending in an ellipsis when text was left out.
    static QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

Q_SIGNALS:
    // After each change of the card's height, with the new height.
    void cardHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuildContent(bool animated);
    QWidget* buildListening(const DictationPanelState& state);
    QWidget* buildHeaderState(const char* symbol, const char* titleKey, QWidget* below);
    QWidget* buildFinal(const DictationPanelState& state);
    QWidget* buildMessage(const DictationPanelState& state);
    void copyResult();
    void setShowCopied(bool copied);
    void reportHeight();

    std::shared_ptr<DictationPanelViewModel> m_viewModel;
    GlassBackground m_background;
    bool m_reduceMotion;
    bool m_translucent;
    CopyText m_copyText;
    QWidget* m_content = nullptr;
    bool m_showCopied = false;
    int m_reportedHeight = -1;
};

}  // namespace quilo
