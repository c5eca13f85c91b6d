#pragma once

#include "desktop/pipeline/MainWindowTab.h"

#include <QObject>
#include <utility>

namespace quilo::ui {

// What the window reads and writes of the coordinator: whether onboarding is
// complete, whether the store passed its launch check, and the selected tab.
// The window depends on this small interface only; CoordinatorWindowState
// adapts the coordinator (or any object with the same members and signals).
class MainWindowState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOnboarded() const = 0;
    virtual void setIsOnboarded(bool onboarded) = 0;
    virtual bool storeHealthy() const = 0;
    virtual MainWindowTab mainWindowTab() const = 0;
    virtual void setMainWindowTab(MainWindowTab tab) = 0;
    // The coordinator itself, for pages that need more of it; may be null.
    virtual QObject* coordinator() const { return nullptr; }

Q_SIGNALS:
    void isOnboardedChanged();
    void storeHealthyChanged();
    void mainWindowTabChanged();
};

// The window's view of a coordinator whose members and change signals carry
// the names above (isOnboarded/setIsOnboarded/isOnboardedChanged, …).
template <typename Coordinator>
class CoordinatorWindowState final : public MainWindowState {
public:
    explicit CoordinatorWindowState(Coordinator& coordinator, QObject* parent = nullptr)
        : MainWindowState(parent), m_coordinator(coordinator)
    {
        connect(&coordinator, &Coordinator::isOnboardedChanged, this, &MainWindowState::isOnboardedChanged);
        connect(&coordinator, &Coordinator::storeHealthyChanged, this, &MainWindowState::storeHealthyChanged);
        connect(&coordinator, &Coordinator::mainWindowTabChanged, this, &MainWindowState::mainWindowTabChanged);
    }

    bool isOnboarded() const override { return m_coordinator.isOnboarded(); }
    void setIsOnboarded(bool onboarded) override { m_coordinator.setIsOnboarded(onboarded); }
    bool storeHealthy() const override { return m_coordinator.storeHealthy(); }
    MainWindowTab mainWindowTab() const override { return m_coordinator.mainWindowTab(); }
    void setMainWindowTab(MainWindowTab tab) override { m_coordinator.setMainWindowTab(tab); }
    QObject* coordinator() const override { return &m_coordinator; }

private:
    Coordinator& m_coordinator;
};

// A state that holds its own values: for a window without a coordinator
// (tests, tools). Setters announce real changes only.
class StandaloneWindowState final : public MainWindowState {
    Q_OBJECT
public:
    using MainWindowState::MainWindowState;

    bool isOnboarded() const override { return m_isOnboarded; }
    void setIsOnboarded(bool onboarded) override
    {
        if (std::exchange(m_isOnboarded, onboarded) != onboarded) Q_EMIT isOnboardedChanged();
    }
    bool storeHealthy() const override { return m_storeHealthy; }
    void setStoreHealthy(bool healthy)
    {
        if (std::exchange(m_storeHealthy, healthy) != healthy) Q_EMIT storeHealthyChanged();
    }
    MainWindowTab mainWindowTab() const override { return m_tab; }
    void setMainWindowTab(MainWindowTab tab) override
    {
        if (std::exchange(m_tab, tab) != tab) Q_EMIT mainWindowTabChanged();
    }

private:
    bool m_isOnboarded = false;
    bool m_storeHealthy = true;
    MainWindowTab m_tab = MainWindowTab::status;
};

}  // namespace quilo::ui
