#pragma once

#include "desktop/ui/common/ChoiceButton.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <functional>
#include <vector>

class QGraphicsOpacityEffect;

namespace quilo::ui {

// The cards and rows of the setup screens. Every text is display text (the
// screen has looked its keys up). Like the header and footer they keep no
// state: the screen builds them anew, or calls their setters, when its own
// state changes.

// A selectable engine choice: icon tile and selection mark, name, an
// upper-case badge in the caller's tint, description and a small note, at a
// fixed height. A click anywhere, Space or a screen reader's Toggle calls
// `action`, never while disabled; it is checked while selected (Return goes
// on to the step's primary button). A disabled card is faded but for its
// description, which says why.
// Object names of the parts: "setup.card.glyph", ".name", ".badge", ".detail", ".meta", ".mark".
class OnboardingEngineCard : public ChoiceButton<QAbstractButton> {
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.45;

    OnboardingEngineCard(const QString& glyph, const QString& name, const QString& badge, const QColor& badgeTint,
                         const QString& detail, const QString& meta, bool isSelected, bool isDisabled, int height,
                         std::function<void()> action, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    bool isDisabled() const { return m_disabled; }
    void setSelected(bool selected);
    void setDisabled(bool disabled);
    void setBadge(const QString& badge, const QColor& tint);
    void setDetail(const QString& detail);
    qreal drawnOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showMark();
    bool m_selected;
    bool m_disabled;
    QLabel* m_mark = nullptr;
    QLabel* m_badge = nullptr;
    QColor m_badgeTint;
    QLabel* m_detail = nullptr;
    std::vector<QGraphicsOpacityEffect*> m_faded;  // every part but the description
    std::function<void()> m_action;
};

// A numbered explanation card, 190 high.
class OnboardingNumberedCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 190;
    OnboardingNumberedCard(int number, const QString& title, const QString& detail, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A permission's row, 78 high: title and subtitle, and at the trailing end
// whatever `trailing` makes (a button, a status); refresh() makes it again.
class OnboardingPermissionRow : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 78;
    OnboardingPermissionRow(const QString& title, const QString& subtitle, std::function<QWidget*()> trailing,
                            QWidget* parent = nullptr);
    void refresh();
    QWidget* trailingView() const { return m_trailingView; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QWidget*()> m_trailing;
    QWidget* m_trailingView = nullptr;
};

// One-line notes with a symbol. Assistive technology reads an information row
// as one element (its message); a warning row keeps the symbol ("warning")
// and the message apart.
class OnboardingInfoRow : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingInfoRow(const QString& message, QWidget* parent = nullptr);
    QString message() const { return m_message; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect(int width) const;
    QString m_message;
};

// An orange warning symbol before a message. Screen readers hear it as an
// alert, read out as the row appears: the message, then that it is a warning.
class OnboardingWarningRow : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWarningRow(const QString& message, QWidget* parent = nullptr);
};

// A capsule with a short fact about the machine.
class OnboardingHardwareChip : public QLabel {
    Q_OBJECT
public:
    explicit OnboardingHardwareChip(const QString& text, QWidget* parent = nullptr);
};

// A bullet line: a dot whose lower edge sits 2 below the text's first baseline.
// Plain: 8 wide, solid, 15-pixel primary text; emphasised: 16 wide,
// translucent, 14-pixel secondary text. Object names "setup.bullet.dot", ".text".
class OnboardingBullet : public QWidget {
    Q_OBJECT
public:
    OnboardingBullet(const QString& text, bool isEmphasised, QWidget* parent = nullptr);
    int dotDiameter() const;
};

}  // namespace quilo::ui
