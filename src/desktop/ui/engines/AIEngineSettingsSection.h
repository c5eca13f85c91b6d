#pragma once

#include "desktop/ui/engines/EngineContext.h"

#include <QWidget>

class QLabel;

namespace quilo::ui {
class SettingsIcon;
}

namespace quilo::ui {

// The settings page's summary of the polishing engine: its name (or none), a
// hint about what that kind of engine means, and a button that opens the
// engine sheet. Follows the engine live, the sheet still open included.
class AIEngineSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit AIEngineSettingsSection(QWidget* parent = nullptr);
    explicit AIEngineSettingsSection(EngineContext context, QWidget* parent = nullptr);

    static const char* hintKey(bool isConfigured, std::optional<LLMVendor> vendor);
    void showSheet();

private:
    void update();

    EngineContext m_context;
    SettingsIcon* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_hint = nullptr;
};

}  // namespace quilo::ui
