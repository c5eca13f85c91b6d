#pragma once

#include "desktop/pipeline/MainWindowTab.h"

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

namespace quilo::ui {

// What the window reads and writes of the coordinator: whether onboarding is
// complete, whether the store passed its launch check, and the selected tab.
// The window depends on this small interface only; CoordinatorWindowState
// adapts the coordinator (or any object with the same members and signals).
class MainWindowState : public QObject {
    Q_OBJECT
public:
    // The coordinator's dictation state, as the status page shows it.
    struct DictationStatus {
        enum class Kind { idle, recording, processing, error };
        Kind kind = Kind::idle;
        QString message;  // error only
        friend bool operator==(const DictationStatus&, const DictationStatus&) = default;
    };

    using QObject::QObject;

    virtual bool isOnboarded() const = 0;
    virtual void setIsOnboarded(bool onboarded) = 0;
    virtual bool storeHealthy() const = 0;
    virtual MainWindowTab mainWindowTab() const = 0;
    virtual void setMainWindowTab(MainWindowTab tab) = 0;
    // The coordinator itself, for pages that need more of it; may be null.
    virtual QObject* coordinator() const { return nullptr; }
    // Idle for a state without a coordinator.
    virtual DictationStatus recordingStatus() const { return {}; }

    // Rebuilds the tray menu; the program sets it once its delegate exists.
    // May be empty (no tray, tests).
    std::function<void()> rebuildMenu;

    // A page that sends the user to the settings tab for one thing names the
    // section (its object name) that the settings page then opens at, once.
    void setSettingsSectionToShow(const QString& objectName) { m_settingsSection = objectName; }
    QString takeSettingsSectionToShow() { return std::exchange(m_settingsSection, QString()); }

Q_SIGNALS:
    void isOnboardedChanged();
    void storeHealthyChanged();
    void mainWindowTabChanged();
    void recordingStatusChanged();

private:
    QString m_settingsSection;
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
        if constexpr (requires { &Coordinator::recordingStatusChanged; })
            connect(&coordinator, &Coordinator::recordingStatusChanged, this, &MainWindowState::recordingStatusChanged);
    }

    bool isOnboarded() const override { return m_coordinator.isOnboarded(); }
    void setIsOnboarded(bool onboarded) override { m_coordinator.setIsOnboarded(onboarded); }
    bool storeHealthy() const override { return m_coordinator.storeHealthy(); }
    MainWindowTab mainWindowTab() const override { return m_coordinator.mainWindowTab(); }
    void setMainWindowTab(MainWindowTab tab) override { m_coordinator.setMainWindowTab(tab); }
    QObject* coordinator() const override { return &m_coordinator; }
    // The coordinator's status by the names of its cases (idle, recording, processing, error with a message).
    DictationStatus recordingStatus() const override
    {
        if constexpr (requires { m_coordinator.recordingStatus().kind; }) {
            const auto status = m_coordinator.recordingStatus();
            using Kind = decltype(status.kind);
            switch (status.kind) {
            case Kind::idle: return {DictationStatus::Kind::idle, {}};
            case Kind::recording: return {DictationStatus::Kind::recording, {}};
            case Kind::processing: return {DictationStatus::Kind::processing, {}};
            case Kind::error: return {DictationStatus::Kind::error, status.message};
            }
        }
        return {};
    }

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
    DictationStatus recordingStatus() const override { return m_status; }
    void setRecordingStatus(DictationStatus status)
    {
        if (std::exchange(m_status, status) != status) Q_EMIT recordingStatusChanged();
    }

private:
    DictationStatus m_status;
    bool m_isOnboarded = false;
    bool m_storeHealthy = true;
    MainWindowTab m_tab = MainWindowTab::status;
};

}  // namespace quilo::ui
