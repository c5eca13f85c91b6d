#pragma once

#include "platform/clipboard/Clipboard.h"

#include <functional>

namespace quilo::platform {

// An in-memory clipboard for logic tests. `content` is what a snapshot sees;
// an offer replaces it with its text until the next write.
class FakeClipboard : public Clipboard {
    Q_OBJECT
public:
    using Clipboard::Clipboard;

    QCoro::Task<ClipboardSnapshot> snapshot() override
    {
        ++snapshots;
        // A copy: returning the member itself would move it out.
        ClipboardSnapshot copy = content;
        if (duringSnapshot) duringSnapshot();
        co_return copy;
    }
    bool restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        if (failRestore) return false;
        ++changeCount;
        content = snapshot;
        currentOffer.reset();
        ownerWindow = 0;
        return true;
    }
    void clear() override
    {
        ++changeCount;
        content = {};
        currentOffer.reset();
        ownerWindow = 0;
        if (onCleared) onCleared();
    }
    bool offer(std::shared_ptr<PasteOffer> offer) override
    {
        if (failOffer) return false;
        ++changeCount;
        currentOffer = offer;
        ownerWindow = 0;
        content = {{{{{QStringLiteral("UTF8_STRING"), offer->text().toUtf8()}}}}};
        offers.append(offer->text());
        return true;
    }
    QCoro::Task<std::optional<QString>> readText() override
    {
        for (const auto& item : content.items)
            for (const auto& rep : item.representations)
                if (rep.type == QLatin1String("UTF8_STRING")) co_return QString::fromUtf8(rep.data);
        co_return std::nullopt;
    }
    quint64 foreignOwner() override { return ownerWindow; }
    quint64 offerOwner(bool) const override { return offeredOwner; }
    quint64 changes() override { return changeCount; }
    quint64 primaryChanges() override { return primaryChangeCount; }

    QCoro::Task<ClipboardSnapshot> snapshotPrimary() override
    {
        ClipboardSnapshot copy = primary;
        co_return copy;
    }
    bool restorePrimary(const ClipboardSnapshot& snapshot) override
    {
        if (failRestore) return false;
        ++primaryChangeCount;
        primary = snapshot;
        currentPrimaryOffer.reset();
        return true;
    }
    bool offerPrimary(std::shared_ptr<PasteOffer> offer) override
    {
        if (failOffer) return false;
        ++primaryChangeCount;
        currentPrimaryOffer = offer;
        primary = {{{{{QStringLiteral("UTF8_STRING"), offer->text().toUtf8()}}}}};
        primaryOffers.append(offer->text());
        return true;
    }

    // As the foreign application owning `window` copying `text`.
    void copyFromApplication(const QString& text, quint64 window)
    {
        content = {{{{{QStringLiteral("UTF8_STRING"), text.toUtf8()}}}}};
        currentOffer.reset();
        ownerWindow = window;
        ++changeCount;
    }

    ClipboardSnapshot content;
    ClipboardSnapshot primary;
    std::shared_ptr<PasteOffer> currentPrimaryOffer;
    QStringList primaryOffers;
    std::shared_ptr<PasteOffer> currentOffer;
    QStringList offers;
    bool failOffer = false;
    bool failRestore = false;
    quint64 ownerWindow = 0;               // a foreign owner's window, 0 when this process or nobody owns it
    quint64 offeredOwner = 0;              // the window offers take the clipboard through; 0: not known
    std::function<void()> onCleared;       // as a clipboard manager refilling an emptied clipboard
    std::function<void()> duringSnapshot;  // as another program copying while the clipboard is saved
    int snapshots = 0;
    int restores = 0;
    quint64 changeCount = 0;
    quint64 primaryChangeCount = 0;
};

}  // namespace quilo::platform
