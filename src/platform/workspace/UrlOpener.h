#pragma once

#include <QList>
#include <QUrl>

namespace quilo::platform {

// Hands a URL to the user's default handler for its scheme (browser, mail
// program). Main thread only.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when nothing could take the URL.
    virtual bool open(const QUrl& url) = 0;

    static UrlOpener& shared();
    static void setShared(UrlOpener* opener);  // tests; not owned
};

// xdg-open through Qt.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// Records what it was asked to open, for tests.
class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

}  // namespace quilo::platform
