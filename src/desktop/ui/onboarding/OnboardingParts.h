#pragma once

#include "desktop/ui/common/Palette.h"

#include <QPushButton>
#include <QWidget>

class QLabel;

namespace quilo::ui {

// The pieces the onboarding screens are made of. Texts given as `const char*`
// are text keys looked up here; QString texts are already looked up.

// Dots on a track, one per step, the current one larger; animates its change.
class OnboardingProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingProgressBar(int total, QWidget* parent = nullptr);
    int total() const { return m_total; }
    int current() const { return m_current; }
    void setCurrent(int current);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_total;
    int m_current = 1;
};

// Title (25, bold) over a wrapping subtitle (14, secondary).
QWidget* makeOnboardingHeader(const char* titleKey, const char* subtitleKey, QWidget* parent = nullptr);
// Replaces the subtitle of such a header (its label "onboarding.subtitle").
void setHeaderSubtitle(QLabel* subtitle, const QString& text);

// Back on the left; skip and the primary button on the right. Object names
// "onboarding.back", "onboarding.skip", "onboarding.primary".
class OnboardingFooter : public QWidget {
    Q_OBJECT
public:
    OnboardingFooter(const char* primaryKey, bool hasBack, const char* skipKey = nullptr, QWidget* parent = nullptr);
    QPushButton* back() const { return m_back; }
    QPushButton* primary() const { return m_primary; }
    QPushButton* skip() const { return m_skip; }
    void setPrimaryKey(const char* key);

private:
    QPushButton* m_back = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_skip = nullptr;
};

// Marks the button that Return presses (when it is enabled).
void markPrimary(QPushButton* button);
bool isPrimary(const QWidget* widget);

// A rounded, pressable surface, outlined in the accent colour while selected
// (checked); a disabled one is dimmed and does nothing when pressed.
class SelectableCard : public QPushButton {
    Q_OBJECT
public:
    explicit SelectableCard(const QString& objectName, QWidget* parent = nullptr);
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A selectable card: name, a tinted badge, detail and meta lines.
class OnboardingCard : public SelectableCard {
    Q_OBJECT
public:
    OnboardingCard(const QString& objectName, int height, QWidget* parent = nullptr);
    void setTexts(const QString& name, const QString& badge, const QString& detail, const QString& meta);
    void setBadgeTint(ColorRole tint);
    QLabel* nameLabel() const { return m_name; }
    QLabel* badgeLabel() const { return m_badge; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* metaLabel() const { return m_meta; }

private:
    QLabel* m_name;
    QLabel* m_badge;
    QLabel* m_detail;
    QLabel* m_meta;
};

// A rounded row: title and subtitle on the left, a control on the right.
QWidget* makePermissionRow(const QString& title, QLabel* subtitle, QWidget* trailing, QWidget* parent = nullptr);
// A dot and a line of text; emphasised draws it in the primary colour and semibold.
QWidget* makeBullet(const QString& text, bool emphasised, QWidget* parent = nullptr);
// An information line and a warning line (orange triangle); object name given.
QWidget* makeInfoRow(const QString& text, const QString& objectName, QWidget* parent = nullptr);
QWidget* makeWarningRow(const QString& text, const QString& objectName, QWidget* parent = nullptr);
// The green "granted" mark.
QLabel* makeGrantedLabel(const QString& objectName, QWidget* parent = nullptr);

// Removes and deletes every item of a layout.
void clearLayout(class QLayout* layout);

}  // namespace quilo::ui
