#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

using namespace quilo;
using namespace std::chrono_literals;

TEST(FrontmostApplicationSession, ActiveWindowClassIsTheApplicationId)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(apps);
    QFile entry(apps + QStringLiteral("/quilo-frontmost-editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write("[Desktop Entry]\nType=Application\nName=Frontmost Editor\nStartupWMClass=QuiloFrontEditor\n"
                "[Desktop Action New]\nName=Not this one\n");
    entry.close();

    platform::X11FrontmostApplicationProvider provider;
    QSignalSpy changed(&provider, &platform::FrontmostApplicationProvider::activeApplicationChanged);

    QWidget editor, other;
    editor.setWindowTitle(QStringLiteral("editor"));
    other.setWindowTitle(QStringLiteral("other"));
    editor.winId();
    other.winId();
    test::setWindowClass(&editor, "quilo-front-editor", "QuiloFrontEditor");
    test::setWindowClass(&other, "quilo-front-other", "QuiloFrontOther");

    ASSERT_TRUE(test::showAndFocus(&editor));
    ASSERT_TRUE(test::waitUntil([&] {
        auto app = provider.frontmostApplication();
        return app && app->applicationId == QStringLiteral("QuiloFrontEditor");
    }));
    auto app = provider.frontmostApplication();
    EXPECT_EQ(app->name, QStringLiteral("Frontmost Editor"));
    EXPECT_EQ(app->processId, QCoreApplication::applicationPid());
    EXPECT_EQ(app->windowId, quint64(editor.winId()));
    EXPECT_EQ(app->clientMask, provider.clientOf(quint64(other.winId())));

    changed.clear();
    ASSERT_TRUE(test::showAndFocus(&other));
    EXPECT_TRUE(test::waitUntil(
        [&] { return !changed.isEmpty() && changed.last().at(0).toString() == QStringLiteral("QuiloFrontOther"); }, 5s));
    // No .desktop entry: the class is the name.
    EXPECT_EQ(provider.frontmostApplication()->name, QStringLiteral("QuiloFrontOther"));
}
