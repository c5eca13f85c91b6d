#pragma once

#include "desktop/pipeline/MainWindowTab.h"
#include "desktop/ui/common/SectionedList.h"

#include <QListWidget>
#include <optional>

namespace quilo::ui {

// The counts and status dots the sidebar shows; computed by the main window
// from its live queries.
struct SidebarCounts {
    int recordings = 0;
    int notes = 0;
    int rules = 0;
    int enabledRules = 0;
    int corrections = 0;
    int enabledCorrections = 0;
    int snippets = 0;
    int enabledSnippets = 0;
    bool snippetsOn = true;  // also when there is no settings row
};

// The sidebar's list: three sections of tab rows; counted rows carry a badge
// and a status dot. A screen reader finds the tab rows alone, each in its
// section. Object name "sidebar". Each tab row holds its tab in
// kTabRole, its badge number in kCountRole (absent on plain rows), its dot
// in kActiveRole (absent: no dot; true: green; false: grey) and the dot's
// tooltip text key in kDotTooltipKeyRole (empty: none).
class Sidebar : public SectionedView<QListWidget> {
    Q_OBJECT
public:
    static constexpr int kTabRole = Qt::UserRole + 1;
    static constexpr int kCountRole = Qt::UserRole + 2;
    static constexpr int kActiveRole = Qt::UserRole + 3;
    static constexpr int kDotTooltipKeyRole = Qt::UserRole + 4;
    static constexpr int kIsHeaderRole = Qt::UserRole + 5;

    explicit Sidebar(QWidget* parent = nullptr);

    void setCounts(const SidebarCounts& counts);
    // Marks the tab's row without announcing a choice.
    void setSelectedTab(MainWindowTab tab);
    QListWidgetItem* itemForTab(MainWindowTab tab) const;

    // The sidebar's title key and icon of a tab.
    static const char* titleKey(MainWindowTab tab);
    static QString iconName(MainWindowTab tab);

Q_SIGNALS:
    void tabChosen(quilo::MainWindowTab tab);

protected:
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    MainWindowTab m_selected = MainWindowTab::status;
    bool m_marking = false;
};

}  // namespace quilo::ui
