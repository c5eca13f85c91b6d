#pragma once

#include "desktop/model/Recording.h"
#include "desktop/ui/status/HeroAppearance.h"
#include "platform/audio/MicrophoneCheck.h"
#include "platform/keys/AccessibilityTrust.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace quilo::ui {

// The picture of the dictation key: a glowing key cap with the key's name in
// its top corner and a glyph (globe, spinner or warning) in the bottom one.
class KeyCapView : public QWidget {
    Q_OBJECT
public:
    explicit KeyCapView(QWidget* parent = nullptr);
    void show(const HeroAppearance& appearance, const QString& keyName);
    QSize sizeHint() const override { return {150, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeroAppearance m_appearance;
    QString m_keyName;
    QTimer m_spin;
    int m_spinAngle = 0;
};

// The top of the status page: the key picture over a title and a subtitle,
// recomputed from its five inputs on every update.
// Object names: "status.hero", "status.hero.key", "status.hero.title", "status.hero.subtitle".
class HeroView : public QWidget {
    Q_OBJECT
public:
    explicit HeroView(QWidget* parent = nullptr);
    void setInputs(const HeroInputs& inputs);
    const HeroAppearance& appearance() const { return m_appearance; }

private:
    HeroAppearance m_appearance;
    KeyCapView* m_key = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

// One card for each missing permission, side by side when the page is wide
// enough and stacked otherwise. On Linux there is nothing to grant: each card
// says what is missing and its button checks again.
// Object names: "status.permissions", cards "status.permissions.microphone"
// and "status.permissions.accessibility", each with ".reason" and ".button".
class PermissionsSection : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        platform::MicrophoneCheck microphone;
        platform::AccessibilityStatus accessibility;
        QString dictationKey;
    };
    explicit PermissionsSection(std::function<void()> onRequestMicrophone, std::function<void()> onRequestAccessibility,
                                QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);

    // Narrower than this, the cards stack.
    static constexpr int kSideBySideMinWidth = 560;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeCard(const QString& name, const QString& icon, const char* titleKey, std::function<void()> action,
                      QLabel** description, QLabel** reason);

    QBoxLayout* m_layout = nullptr;
    QWidget* m_microphone = nullptr;
    QWidget* m_accessibility = nullptr;
    QLabel* m_microphoneDescription = nullptr;
    QLabel* m_microphoneReason = nullptr;
    QLabel* m_accessibilityDescription = nullptr;
    QLabel* m_accessibilityReason = nullptr;
};

// The card shown while no polishing engine is configured; its button goes to
// the settings tab. Object names: "status.noEngine", "status.noEngine.action".
class NoEngineCard : public QWidget {
    Q_OBJECT
public:
    explicit NoEngineCard(std::function<void()> onAction, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The latest dictations in compact rows: the preview and how long ago, kept
// current by a timer while shown. Display only.
// Object names: "status.recent", rows "status.recent.row" with
// "status.recent.preview" and "status.recent.time".
class RecentSection : public QWidget {
    Q_OBJECT
public:
    RecentSection(std::function<QDateTime()> now, QWidget* parent = nullptr);
    void setRecordings(const QList<Recording>& recordings);
    // Brings the relative times up to date.
    void refreshTimes();

private:
    std::function<QDateTime()> m_now;
    QWidget* m_box = nullptr;
    QList<std::pair<QLabel*, QDateTime>> m_times;
    QTimer m_refresh;
};

}  // namespace quilo::ui
