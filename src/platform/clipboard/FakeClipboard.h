#pragma once

#include "platform/clipboard/Clipboard.h"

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
        co_return content;
    }
    bool restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        if (failRestore) return false;
        content = snapshot;
        currentOffer.reset();
        return true;
    }
    void clear() override
    {
        content = {};
        currentOffer.reset();
    }
    bool offer(std::shared_ptr<PasteOffer> offer) override
    {
        if (failOffer) return false;
        currentOffer = offer;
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
    bool hasForeignOwner() override { return foreignOwner; }

    // As a foreign application copying `text`.
    void copyFromApplication(const QString& text)
    {
        content = {{{{{QStringLiteral("UTF8_STRING"), text.toUtf8()}}}}};
        currentOffer.reset();
        foreignOwner = true;
    }

    ClipboardSnapshot content;
    std::shared_ptr<PasteOffer> currentOffer;
    QStringList offers;
    bool failOffer = false;
    bool failRestore = false;
    bool foreignOwner = false;
    int snapshots = 0;
    int restores = 0;
};

}  // namespace quilo::platform
