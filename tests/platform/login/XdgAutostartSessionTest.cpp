// The autostart entry on disk, checked by another desktop-entry reader: GLib's
// `gio launch` starts it, and the program it starts reports the path it ran as.
#include "core/Log.h"
#include "platform/login/XdgAutostartLoginItem.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;
using platform::XdgAutostartLoginItem;

namespace {

// Runs XdgAutostartLoginItem against real files below a temporary directory that stands in for
// both the user's config home and the one system-wide config folder. Tests register, query and
// unregister through items built on those two roots, then compare the returned results with what
// is on disk. The id below also fixes the entry's file name, which two tests spell out as
// com.quilo.desktop.desktop, so the two must change together.
const QString kId = QStringLiteral("com.quilo.desktop");

// Creates missing parent folders and replaces existing content. A failed ASSERT leaves only this
// helper, so the calling test still runs on. Empty permissions keep those the file was created
// with.
void writeFile(const QString& path, const QByteArray& text, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

// A missing or unreadable file gives the same empty result as an empty one; callers that care must
// check for existence too.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so no entry carries over from one test to
// another, and the directory goes when the fixture does.
class XdgAutostart : public ::testing::Test {
protected:
    QString configHome() const { return dir.path() + QStringLiteral("/config"); }
    QString systemDir() const { return dir.path() + QStringLiteral("/xdg"); }
    // Each call builds a separate item over the same two folders, so what one item registers
    // reaches another only through the files.
    XdgAutostartLoginItem item(const QString& executable = QStringLiteral("/usr/bin/quilo-desktop")) const
    {
        return XdgAutostartLoginItem(kId, executable, configHome(), {systemDir()});
    }
    QTemporaryDir dir;
};

}  // namespace

// Whatever the program's path holds, the entry starts exactly that program.
TEST_F(XdgAutostart, EntryStartsTheProgramAtItsOwnPath)
{
    struct Case {
        const char* folder;
        const char* label;
    };
    const Case cases[] = {
        {"plain", "no reserved characters"},
        {"Quilo Apps/100% ready", "a space and a percent sign"},
        {"it's \"$HOME\" `x` \\ & ; (a) #1 ~ * ?", "quotes, dollar, backtick, backslash and shell characters"},
        {"tab\there", "a tab"},
    };
    for (const Case& c : cases) {
        const QString folder = dir.path() + QStringLiteral("/bin/") + QString::fromUtf8(c.folder);
        // The file name holds a space itself, so even the "plain" case needs an Exec line that
        // keeps the path in one piece.
        const QString program = folder + QStringLiteral("/quilo desktop");
        const QString marker = dir.path() + QStringLiteral("/ran");
        // The cases share one marker path; a marker left by the previous case would end the wait
        // below too early.
        QFile::remove(marker);
        // For a script started through its #! line, $0 is the path it was started by. printf '%s'
        // adds no newline, so the marker can be compared exactly, and arg() fills only %1, leaving
        // %s alone.
        writeFile(program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$0\" > '%1'\n").arg(marker).toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // GLib looks the program up before it turns "%%" into "%": give that
        // lookup a twin to find, so that the run shows which path was meant.
        if (folder.contains(QLatin1Char('%'))) {
            // replace() edits the copy in place and returns it: the link ".../100%% ready" leads
            // to the folder ".../100% ready". Were the program started through the link, $0 would
            // hold "%%" and the comparison below would fail.
            QString twin = folder;
            QFile::link(folder, twin.replace(QStringLiteral("%"), QStringLiteral("%%")));
        }

        XdgAutostartLoginItem login = item(program);
        EXPECT_FALSE(login.isRegistered()) << c.label;
        ASSERT_TRUE(login.registerItem().has_value()) << c.label;
        EXPECT_TRUE(login.isRegistered()) << c.label;
        EXPECT_EQ(test::desktopEntryComplaints(login.entryPath()), QString()) << c.label;

        QProcess gio;
        // Puts what gio writes to stderr into the failure message as well.
        gio.setProcessChannelMode(QProcess::MergedChannels);
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), login.entryPath()});
        ASSERT_TRUE(gio.waitForFinished(20'000)) << c.label;
        EXPECT_EQ(gio.exitCode(), 0) << c.label << ": " << gio.readAll().toStdString();
        // gio may return before the program has written anything, and the shell creates the marker
        // before printf fills it, so the wait needs a marker that is there and not empty.
        EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(marker) && !readFile(marker).isEmpty(); })) << c.label;
        EXPECT_EQ(QString::fromUtf8(readFile(marker)).toStdString(), program.toStdString()) << c.label;

        // With no system-wide entry here, unregistering deletes the file, which also gives the
        // next case its clean start.
        ASSERT_TRUE(login.unregisterItem().has_value()) << c.label;
        EXPECT_FALSE(QFile::exists(login.entryPath())) << c.label;
        EXPECT_FALSE(login.isRegistered()) << c.label;
    }
}

TEST_F(XdgAutostart, ReadsTheEntryAsTheDesktopDoes)
{
    const QString user = configHome() + QStringLiteral("/autostart/com.quilo.desktop.desktop");
    const QString system = systemDir() + QStringLiteral("/autostart/com.quilo.desktop.desktop");
    struct Case {
        const char* label;
        const char* userEntry;    // null: none
        const char* systemEntry;  // null: none
        bool registered;
    };
    // The user's entry decides over the system's, even when it holds nothing but Hidden=true. The
    // keys that switch an entry off count only inside [Desktop Entry].
    const Case cases[] = {
        {"no entry", nullptr, nullptr, false},
        {"our entry", "[Desktop Entry]\nType=Application\nExec=quilo\n", nullptr, true},
        {"hidden", "[Desktop Entry]\nType=Application\nExec=quilo\nHidden=true\n", nullptr, false},
        {"switched off in GNOME", "[Desktop Entry]\nExec=quilo\nX-GNOME-Autostart-enabled=false\n", nullptr, false},
        {"Hidden in another group only", "[Desktop Entry]\nExec=quilo\n[Desktop Action x]\nHidden=true\n", nullptr,
         true},
        {"system entry", nullptr, "[Desktop Entry]\nExec=quilo\n", true},
        {"system entry hidden by the user's", "[Desktop Entry]\nHidden=true\n", "[Desktop Entry]\nExec=quilo\n", false},
    };
    for (const Case& c : cases) {
        // A null column writes nothing, so files of the previous row must go first.
        QFile::remove(user);
        QFile::remove(system);
        if (c.userEntry) writeFile(user, c.userEntry);
        if (c.systemEntry) writeFile(system, c.systemEntry);
        EXPECT_EQ(item().isRegistered(), c.registered) << c.label;
    }
}

// With a system-wide entry, off means a hiding entry of the user's; on again
// means the user's full entry.
TEST_F(XdgAutostart, SystemEntryIsHiddenNotRemoved)
{
    const QString system = systemDir() + QStringLiteral("/autostart/com.quilo.desktop.desktop");
    writeFile(system, "[Desktop Entry]\nType=Application\nExec=quilo-desktop\n");
    XdgAutostartLoginItem login = item();
    EXPECT_TRUE(login.isRegistered());

    ASSERT_TRUE(login.unregisterItem().has_value());
    EXPECT_FALSE(login.isRegistered());
    EXPECT_TRUE(readFile(login.entryPath()).contains("Hidden=true"));
    EXPECT_TRUE(QFile::exists(system)) << "the system's entry is not ours to delete";

    ASSERT_TRUE(login.registerItem().has_value());
    EXPECT_TRUE(login.isRegistered());
    // Looks for the bare key, so even a leftover Hidden=false would fail.
    EXPECT_FALSE(readFile(login.entryPath()).contains("Hidden"));
}

TEST_F(XdgAutostart, UnregisteringWithoutAnEntrySucceeds)
{
    EXPECT_TRUE(item().unregisterItem().has_value());
    EXPECT_FALSE(QDir(configHome() + QStringLiteral("/autostart")).exists()) << "nothing is created to remove nothing";
}

// As an ordinary user: a folder we may not write keeps its entry as it was,
// and the error says which file and why.
TEST_F(XdgAutostart, UnwritableFolderFailsAndChangesNothing)
{
    if (test::rerunAsUnprivilegedUser()) return;
    const QString autostart = configHome() + QStringLiteral("/autostart");
    ASSERT_TRUE(QDir().mkpath(autostart));
    // Without the write bit the folder can still be listed and entered, but no file in it can be
    // created, renamed or removed.
    ASSERT_TRUE(QFile(autostart).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    XdgAutostartLoginItem login = item();

    auto registered = login.registerItem();
    ASSERT_FALSE(registered.has_value());
    EXPECT_TRUE(registered.error().message.contains(login.entryPath())) << registered.error().message.toStdString();
    EXPECT_FALSE(login.isRegistered());
    // QDir::Hidden makes temporary files with a leading dot count too.
    EXPECT_TRUE(QDir(autostart).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no half-written file stays";

    // An entry that is there stays there when it cannot be removed.
    ASSERT_TRUE(QFile(autostart).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(login.registerItem().has_value());
    // Deleting a file takes write permission on its folder, not on the file, so this alone blocks
    // the removal.
    ASSERT_TRUE(QFile(autostart).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(login.unregisterItem().has_value());
    EXPECT_TRUE(login.isRegistered());
    // Gives the write bit back so that the temporary directory can be emptied.
    QFile(autostart).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(XdgAutostart, RelativeProgramPathIsRefused)
{
    XdgAutostartLoginItem login = item(QStringLiteral("quilo-desktop"));
    EXPECT_FALSE(login.registerItem().has_value());
    EXPECT_FALSE(QFile::exists(login.entryPath()));
}
