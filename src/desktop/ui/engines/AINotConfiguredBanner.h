#pragma once

#include "desktop/ui/engines/EngineContext.h"

#include <QFrame>

class QPushButton;

namespace quilo::ui {

// The strip a page shows while no polishing engine is configured. The page
// passes its own title and message, already looked up (shown as plain text),
// and hides the banner once `AIEngine::isConfigured` turns true; the banner
// never checks the engine itself. Its "Set Up" button opens the engine sheet.
//
//     auto* banner = new AINotConfiguredBanner(pageTitle, pageMessage, AINotConfiguredBanner::Style::bar);
//     banner->setVisible(!AIEngine::shared().isConfigured());
class AINotConfiguredBanner : public QFrame {
    Q_OBJECT
public:
    // bar: across a page, a line along its bottom; inset: a rounded card inside a section.
    enum class Style { bar, inset };

    AINotConfiguredBanner(const QString& title, const QString& message, Style style, QWidget* parent = nullptr);
    // With other settings and engine (tests).
    AINotConfiguredBanner(const QString& title, const QString& message, Style style, EngineContext context,
                          QWidget* parent = nullptr);

    Style style() const { return m_style; }
    QPushButton* setupButton() const { return m_setup; }
    // Opens the engine sheet over this banner's window.
    void showSheet();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    EngineContext m_context;
    QPushButton* m_setup = nullptr;
};

}  // namespace quilo::ui
