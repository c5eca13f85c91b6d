#pragma once

#include "desktop/model/AppSettings.h"
#include "desktop/model/LiveQuery.h"

#include <QScrollArea>

class QVBoxLayout;

namespace quilo::platform {
class Preferences;
}

namespace quilo::ui {

// The read-only guide to the five gestures, one card each. The snippets card
// carries a notice while snippets are switched off; key caps name this
// machine's keys.
class HowToUseView : public QScrollArea {
    Q_OBJECT
public:
    HowToUseView(ModelContext& context, platform::Preferences& preferences, QWidget* parent = nullptr);

    // Snippets count as on while no settings row is stored.
    bool snippetsEnabled() const;

private:
    void rebuild();

    LiveQuery<AppSettings> m_settings;
    platform::Preferences& m_preferences;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace quilo::ui
