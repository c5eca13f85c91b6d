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
    // Types the clipboard offered but that could not be read in time; their
    // data is missing from `items`.
    QList<QString> unsavedTypes;
    // The clipboard had an owner that did not say what it holds.
    bool unreadable = false;
    // The owner went away (or another took the clipboard) while it was read.
    bool ownerLeft = false;

    bool isEmpty() const { return items.isEmpty(); }
    // The clipboard held something of which nothing could be saved: writing
    // this snapshot back would only empty it.
    bool contentUnknown() const
    {
        if (unreadable) return true;
        for (const auto& item : items)
            if (!item.representations.isEmpty()) return false;
        return !unsavedTypes.isEmpty();
    }
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

}  // namespace quilo::platform
