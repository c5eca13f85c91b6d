#pragma once

#include "desktop/ui/common/Widgets.h"

#include <QAbstractScrollArea>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace quilo::test {

// Looks at a laid-out window as a user would and lists what is wrong with it:
// a child that leaves its parent (horizontally only inside a scrolling
// viewport, where running on downwards is the point), two siblings of one
// layout drawn over each other, a horizontal scroll bar, a one-line text cut
// without an ellipsis, a wrapped text cut at its bottom.
class LayoutAudit {
public:
    static QStringList problems(QWidget* root)
    {
        QStringList out;
        visit(root, out);
        return out;
    }

    // Push buttons side by side in one row (one parent, their middles level)
    // stand at one height; a flat button, drawn as a link, is left out.
    static QStringList unevenRows(QWidget* root)
    {
        QStringList out;
        QList<QPushButton*> buttons;
        for (QPushButton* b : root->findChildren<QPushButton*>())
            if (b->isVisibleTo(root) && !b->isFlat()) buttons << b;
        for (int i = 0; i < buttons.size(); ++i)
            for (int j = i + 1; j < buttons.size(); ++j) {
                QPushButton* a = buttons[i];
                QPushButton* b = buttons[j];
                if (a->parentWidget() != b->parentWidget() || a->height() == b->height()) continue;
                if (std::abs(a->geometry().center().y() - b->geometry().center().y()) > 2) continue;
                out << QStringLiteral("%1 (%2 px) and %3 (%4 px) share a row")
                           .arg(name(a))
                           .arg(a->height())
                           .arg(name(b))
                           .arg(b->height());
            }
        return out;
    }

private:
    static QString name(const QWidget* w)
    {
        QString n = w->objectName();
        if (n.isEmpty()) n = QString::fromLatin1(w->metaObject()->className());
        if (auto* label = qobject_cast<const QLabel*>(w)) n += QStringLiteral(" \"%1\"").arg(label->text().left(30));
        return n;
    }

    // What makes a widget too wide: the chain of its widest children, with
    // the width each of them needs at least.
    static QString widest(const QWidget* w)
    {
        QStringList chain;
        for (int depth = 0; w && depth < 10; ++depth) {
            const int needed = std::max(w->minimumSizeHint().width(), w->minimumWidth());
            chain << QStringLiteral("%1 needs %2").arg(name(w)).arg(needed);
            const QWidget* next = nullptr;
            int most = -1;
            for (QObject* object : w->children()) {
                auto* child = qobject_cast<const QWidget*>(object);
                if (!child || !child->isVisible() || child->isWindow()) continue;
                const int width = std::max(child->minimumSizeHint().width(), child->minimumWidth());
                if (width > most) {
                    most = width;
                    next = child;
                }
            }
            w = next;
        }
        return chain.join(QStringLiteral(" > "));
    }

    static bool isScrollViewport(const QWidget* w)
    {
        auto* area = w->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
        return area && area->viewport() == w;
    }

    // The layout items of `layout` that are widgets, with their grid cell when it has one.
    static void managed(QLayout* layout, QList<QPair<QWidget*, QRect>>& out)
    {
        auto* grid = qobject_cast<QGridLayout*>(layout);
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            QRect cell(-1 - i, 0, 1, 1);  // distinct unless a grid says otherwise
            if (grid) {
                int r, c, rs, cs;
                grid->getItemPosition(i, &r, &c, &rs, &cs);
                cell = QRect(c, r, cs, rs);
            }
            if (QWidget* w = item->widget())
                out.append({w, cell});
            else if (QLayout* inner = item->layout())
                managed(inner, out);
        }
    }

    static void visit(QWidget* parent, QStringList& out)
    {
        if (!parent->isVisible()) return;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent))
            if (area->horizontalScrollBar()->isVisible())
                out << QStringLiteral("%1 scrolls sideways").arg(name(parent));
        if (auto* label = qobject_cast<QLabel*>(parent);
            label && !qobject_cast<ui::ElidedLabel*>(label) && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            const QFontMetrics metrics(label->font());
            if (label->wordWrap()) {
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height() + 1)
                    out << QStringLiteral("%1 is cut at the bottom (%2 of %3 px)")
                               .arg(name(label))
                               .arg(label->height())
                               .arg(needed);
            } else if (!label->text().contains(QLatin1Char('\n'))) {
                const int needed = metrics.horizontalAdvance(label->text());
                if (needed > room.width() + 1)
                    out << QStringLiteral("%1 is cut (%2 of %3 px)").arg(name(label)).arg(room.width()).arg(needed);
            }
        }
        const bool viewport = isScrollViewport(parent);
        const QRect inside = parent->rect();
        for (QObject* object : parent->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || !child->isVisible() || child->isWindow()) continue;
            const QRect g = child->geometry();
            const bool leaves = viewport ? (g.left() < inside.left() - 1 || g.right() > inside.right() + 1)
                                         : !inside.adjusted(-1, -1, 1, 1).contains(g);
            if (leaves && !g.isEmpty())
                out << QStringLiteral("%1 leaves %2 (%3,%4 %5x%6 in %7x%8)")
                            .arg(name(child), name(parent))
                            .arg(g.x())
                            .arg(g.y())
                            .arg(g.width())
                            .arg(g.height())
                            .arg(inside.width())
                            .arg(inside.height())
                        + (g.width() > inside.width() ? QStringLiteral("; widest: ") + widest(child) : QString());
        }
        if (QLayout* layout = parent->layout()) {
            QList<QPair<QWidget*, QRect>> items;
            managed(layout, items);
            for (int i = 0; i < items.size(); ++i)
                for (int j = i + 1; j < items.size(); ++j) {
                    QWidget* a = items[i].first;
                    QWidget* b = items[j].first;
                    if (!a->isVisible() || !b->isVisible() || items[i].second.intersects(items[j].second)) continue;
                    const QRect overlap = a->geometry() & b->geometry();
                    if (overlap.width() > 1 && overlap.height() > 1)
                        out << QStringLiteral("%1 and %2 overlap in %3").arg(name(a), name(b), name(parent));
                }
        }
        for (QObject* object : parent->children())
            if (auto* child = qobject_cast<QWidget*>(object); child && !child->isWindow()) visit(child, out);
    }
};

}  // namespace quilo::test
