#pragma once

#include "desktop/ui/common/ChoiceButton.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quilo::ui {

// The setup screens (onboarding steps, engine panes) share these display
// components. They keep no state of their own: the screen that builds one
// passes what it shows and reacts to its actions. A parameter named `...Key`
// is a text key the component looks up (a key without a text shows as the
// key); every other text is shown as given.

// Icon tile (only with a symbol), title and wrapping subtitle.
// Object names: "setup.header.icon", "setup.header.title", "setup.header.subtitle".
class OnboardingHeader : public QWidget {
    Q_OBJECT
public:
    OnboardingHeader(std::optional<QString> symbol, const QString& titleKey, const QString& subtitleKey,
                     QWidget* parent = nullptr);
};

// The row of buttons at the bottom of a step, at the trailing edge: the skip
// link (only with both its key and its action), Back (only with an action)
// and the primary button, which Return also triggers while it is enabled.
// Object names: "setup.footer.skip", "setup.footer.back", "setup.footer.primary".
class OnboardingFooter : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    OnboardingFooter(Action onBack, const QString& primaryTitleKey, std::optional<QString> primarySymbol,
                     bool isPrimaryDisabled, Action onPrimary, std::optional<QString> skipTitleKey = std::nullopt,
                     Action onSkip = {}, QWidget* parent = nullptr);

    void setPrimaryDisabled(bool disabled);
    QPushButton* primaryButton() const { return m_primary; }

private:
    void triggerPrimary();
    QPushButton* m_primary = nullptr;
    Action m_onPrimary;
};

// Dots on a track, filled up to the current one. `current` counts from 1;
// 0 means none is current yet, and values past `total` show every dot done.
class OnboardingProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 200;

    OnboardingProgressBar(int total, int current, qreal dot, qreal currentDot, qreal trackHeight,
                          QWidget* parent = nullptr);

    int total() const { return m_total; }
    int current() const { return m_current; }
    // Moves to another step, animated.
    void setCurrent(int current);

    // The drawing at `width` once any animation has ended.
    int dotCount() const { return std::max(m_total, 1); }
    qreal dotSpacing(qreal width) const;
    qreal dotCentre(int position, qreal width) const;
    qreal fillLength(qreal width) const;
    qreal dotDiameter(int position) const { return position == m_current ? m_currentDot : m_dot; }
    bool dotIsDone(int position) const { return position <= m_current; }
    bool dotHasRing(int position) const { return position == m_current; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_total;
    int m_current;
    qreal m_dot, m_currentDot, m_trackHeight;
    qreal m_shown;  // the current position as drawn, between steps while animating
    QVariantAnimation m_animation;
};

// A strip of tabs in a rounded tray; the selected one stands on a raised
// rectangle. The screen owns the selection: the bar reads it to highlight a
// tab and writes it when a tab is clicked, or chosen with the arrows (the
// strip is one stop of the keyboard). Object names "setup.tab.<index>".
class OnboardingTabBarBase : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingTabBarBase(QWidget* parent = nullptr);
    // Highlights the tab that the selection now names (none when it names none).
    void refresh();
    QPushButton* tabButton(int index) const { return m_buttons.at(std::size_t(index)); }

protected:
    void addTab(const QString& titleKey);
    // The tabs are one stop of the keyboard, whose arrows choose.
    void groupTabs();
    virtual bool isSelected(int index) const = 0;
    virtual void select(int index) = 0;

private:
    std::vector<ChoiceButton<QPushButton>*> m_buttons;
};

template <typename Tab>
class OnboardingTabBar : public OnboardingTabBarBase {
public:
    struct Binding {
        std::function<Tab()> get;
        std::function<void(const Tab&)> set;
    };
    OnboardingTabBar(std::vector<std::pair<Tab, QString>> tabs, Binding selection, QWidget* parent = nullptr)
        : OnboardingTabBarBase(parent), m_tabs(std::move(tabs)), m_selection(std::move(selection))
    {
        for (const auto& entry : m_tabs) addTab(entry.second);
        refresh();
        groupTabs();
    }

protected:
    bool isSelected(int index) const override { return m_selection.get() == m_tabs.at(std::size_t(index)).first; }
    void select(int index) override { m_selection.set(m_tabs.at(std::size_t(index)).first); }

private:
    std::vector<std::pair<Tab, QString>> m_tabs;
    Binding m_selection;
};

// Small upper-case headings: the section label takes a key, the field
// label display text; both look the same.
class OnboardingSectionLabel : public QLabel {
    Q_OBJECT
public:
    explicit OnboardingSectionLabel(const QString& key, QWidget* parent = nullptr);
};

class OnboardingFieldLabel : public QLabel {
    Q_OBJECT
public:
    explicit OnboardingFieldLabel(const QString& text, QWidget* parent = nullptr);
};

// A wrapping footnote (display text).
class OnboardingFootnote : public QLabel {
    Q_OBJECT
public:
    explicit OnboardingFootnote(const QString& text, QWidget* parent = nullptr);
};

}  // namespace quilo::ui
