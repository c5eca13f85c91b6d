#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quilo::platform {

// The saved content of the clipboard: every item with every type it offered.
// An X11 clipboard has at most one item.
struct ClipboardSnapshot {
    struct Item {
        struct Representation {
            QString type;  // the X target name ("UTF8_STRING", "image/png", …)
            QByteArray data;
            friend bool operator==(const Representation&, const Representation&) = default;
        };
        QList<Representation> representations;
        friend bool operator==(const Item&, const Item&) = default;
    };
    QList<Item> items;
    bool isEmpty() const { return items.isEmpty(); }
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

}  // namespace quilo::platform
