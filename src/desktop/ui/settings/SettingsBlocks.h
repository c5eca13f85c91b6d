#pragma once

#include "desktop/ui/common/Palette.h"

#include <QAbstractButton>
#include <QFrame>
#include <QString>
#include <optional>

class QLabel;

namespace quilo::platform {
class UrlOpener;
}

namespace quilo::ui {

// The settings page is a column of grouped cards; these blocks give every
// section the same look. Texts handed to them are display texts (already
// looked up); the section heading is shown upper-cased.

// The coloured 28 x 28 tile with a white symbol at the start of a row.
class SettingsIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 28;
    SettingsIcon(QString icon, ColorRole color, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    ColorRole color() const { return m_color; }
    void set(QString icon, ColorRole color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    ColorRole m_color;
};

// A heading (with an optional badge) over a rounded card holding `content`.
// The card adds no padding: rows bring their own.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString& title, const std::optional<QString>& badge, QWidget* content,
                    QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* badgeLabel() const { return m_badge; }  // null without a badge
    QFrame* card() const { return m_card; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_badge = nullptr;
    QFrame* m_card = nullptr;
};

// The standard padding of one row inside a card (16 at the sides, 12 above and below).
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 12;
    explicit SettingsRow(QWidget* content, QWidget* parent = nullptr);
};

// A whole row that opens a web page: a click anywhere in it opens `url` in
// the user's browser. An address that is not absolute opens nothing.
class SettingsLinkRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsLinkRow(const QString& icon, ColorRole color, const QString& title, QString url,
                    platform::UrlOpener& opener, QWidget* parent = nullptr);

    QString url() const { return m_url; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openLink();
    QString m_url;
    platform::UrlOpener& m_opener;
};

// The row most settings repeat: icon tile, title over a wrapping description
// (none when empty), then the control at the trailing end (may be null).
// The title and description labels are named `<objectName>.title` and
// `<objectName>.description`.
SettingsRow* makeStandardRow(const QString& objectName, const QString& icon, ColorRole color, const QString& title,
                             const QString& description, QWidget* control);

// A divider between rows; an indented one starts 44 in, under the row's text.
QWidget* makeRowDivider(bool indented);

}  // namespace quilo::ui
