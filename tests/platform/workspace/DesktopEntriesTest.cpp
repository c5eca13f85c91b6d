/*
 * Writes small desktop files into two temporary folders, loads them as one catalogue and checks
 * which entries it keeps and how windows are matched to them. The fixture supplies the folders and
 * the writing, and each test writes its files before it loads, since the catalogue is built from
 * what is on disk at that moment.
 */
#include "platform/workspace/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo::platform;

namespace {
class DesktopEntriesTest : public ::testing::Test {
protected:
    // Makes missing subfolders too, so a nested path such as kde/okular.desktop can be given.
    void write(const QString& folder, const QString& relativePath, const QByteArray& body)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + folder + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    // The order is the precedence: an entry in home wins over one with the same id in system.
    QStringList folders() const
    {
        return {m_dir.path() + QStringLiteral("/home"), m_dir.path() + QStringLiteral("/system")};
    }
    QTemporaryDir m_dir;
};

// Keeps the order of the entries, so the comparisons check order as well as content.
QStringList ids(const QList<DesktopEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) out << e.id;
    return out;
}
}  // namespace

TEST_F(DesktopEntriesTest, CatalogueReadsOnlyNamingKeysAndHonoursShadowingAndHiding)
{
    // The file holds \s, the format's escape for a space, so the name reads "Example Editor".
    // Neither the German name nor the one in the later action group may replace it.
    write("home", "org.example.Editor.desktop",
          "[Desktop Entry]\nName=Example\\sEditor\nName[de]=Beispiel\nIcon=accessories-text-editor\n"
          "StartupWMClass=editor\nExec=rm -rf /\n[Desktop Action New]\nName=Not this\n");
    write("system", "org.example.Editor.desktop", "[Desktop Entry]\nName=Shadowed\n");
    // Hidden=true counts as deleted and also masks the system file of the same id, so "gone"
    // appears nowhere.
    write("home", "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    write("system", "gone.desktop", "[Desktop Entry]\nName=Should stay deleted\n");
    // A subfolder becomes part of the id: kde/dolphin.desktop gives kde-dolphin.
    write("system", "kde/dolphin.desktop", "[Desktop Entry]\nName=Dolphin\nIcon=/opt/dolphin.png\n");
    // NoDisplay only takes the entry out of visibleEntries(); it stays in entries() and can still
    // be found by its window class.
    write("system", "helper.desktop", "[Desktop Entry]\nName=Helper\nNoDisplay=true\nStartupWMClass=HelperWin\n");
    // A name outside the [Desktop Entry] group does not count, and an entry without a name is
    // dropped, so neither this file nor the next is listed.
    write("system", "broken.desktop", "no group here\nName=Broken\n");
    write("system", "nameless.desktop", "[Desktop Entry]\nIcon=x\n");

    const auto catalogue = DesktopEntryCatalogue::load(folders());
    EXPECT_EQ(ids(catalogue.entries()), (QStringList{"org.example.Editor", "helper", "kde-dolphin"}));
    const auto editor = catalogue.find(QStringLiteral("ORG.EXAMPLE.EDITOR"));
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->name, QStringLiteral("Example Editor"));
    EXPECT_EQ(editor->icon, QStringLiteral("accessories-text-editor"));
    EXPECT_EQ(ids(catalogue.visibleEntries()), (QStringList{"kde-dolphin", "org.example.Editor"}));
    EXPECT_EQ(catalogue.entryForApplicationId(QStringLiteral("helperwin"))->id, QStringLiteral("helper"));
}

TEST_F(DesktopEntriesTest, WindowsMapToTheDesktopFileIdElseKeepTheirClass)
{
    write("home", "org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\nStartupWMClass=editor\n");
    write("home", "org.gnome.TextEditor.desktop", "[Desktop Entry]\nName=Text Editor\n");
    write("home", "kde/okular.desktop", "[Desktop Entry]\nName=Okular\n");
    write("home", "firefox.desktop", "[Desktop Entry]\nName=Firefox\n");
    const auto catalogue = DesktopEntryCatalogue::load(folders());
    struct Case {
        WindowIdentity window;
        QString id;
    };
    // The window's fields are its class, its GTK application id and its KDE desktop file, which
    // may be a full path or a bare id with the same result. An unknown GTK id is not passed on:
    // org.unknown.App with class xterm gives xterm. A window with nothing set gives an empty id.
    const Case cases[] = {
        {{"Editor", {}, {}}, "org.example.Editor"},                                    // StartupWMClass, ignoring case
        {{"gnome-text-editor", "org.gnome.TextEditor", {}}, "org.gnome.TextEditor"},   // _GTK_APPLICATION_ID
        {{"okular", {}, "/usr/share/applications/kde-okular.desktop"}, "kde-okular"},  // _KDE_NET_WM_DESKTOP_FILE
        {{"okular", {}, "kde-okular"}, "kde-okular"},
        {{"Firefox", {}, {}}, "firefox"},             // id equals the class
        {{"xterm", "org.unknown.App", {}}, "xterm"},  // nothing maps: the class
        {{{}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.windowClass.toStdString());
        EXPECT_EQ(catalogue.applicationIdFor(c.window), c.id);
    }
}
