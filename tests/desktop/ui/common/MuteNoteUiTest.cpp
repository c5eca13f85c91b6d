// A note of the muted outputs that the disk does not take is told over the
// window the program runs, in the form of every failure window, without
// taking the keyboard from where the user types.
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/PlainTextCheck.h"
#include "desktop/ui/common/Dialogs.h"
#include "platform/volume/FakeVolumeBackend.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;

// Follows one failed save from start to end: the controller mutes the fake output, its note fails
// to reach the disk, the box appears over the window, and ending the session still unmutes.
TEST(MuteNote, ANoteTheDiskDoesNotTakeIsToldInTheFormOfEveryFailureWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::FakeVolumeBackend backend;
    backend.addDevice({3, QStringLiteral("alsa_output.speakers")}, false);
    // The callback holds the folder by reference, so the folder is declared first and outlives the
    // controller.
    SystemVolumeController controller(backend, [&dir]() -> std::expected<QString, QString> { return dir.path(); });
    const QString note = QDir(dir.path()).filePath(QLatin1String(SystemVolumeController::kSessionFileName));

    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Focus comes through the event loop; unless the field has it here, the check after the box
    // opens would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    ui::tellAboutMuteNote(&window, controller);

    std::optional<QUuid> session;
    {
        // Eight bytes is too little for the note, so its write fails with EFBIG, the error the
        // details below expect. The limit covers only the start of the session.
        const ScopedFileSizeLimit limit(8);
        ASSERT_TRUE(limit.ok());
        session = controller.beginMuteSession(true);
    }
    // A lost note does not stop the muting: there is still a session, and the output is muted.
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(backend.muted(QStringLiteral("alsa_output.speakers")));
    QMessageBox* box = nullptr;
    // The box is looked up again on each try, and the pointer found last serves the checks below.
    ASSERT_TRUE(waitUntil([&] {
        box = window.findChild<QMessageBox*>(QStringLiteral("alert.muteNoteFailed"));
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), uiText("mute_note_failed_title"));
    // Three paragraphs parted by blank lines: what was not saved, why, then the file's path with
    // the system's own error text.
    const QString expected = uiText("mute_note_not_saved_detail") + QStringLiteral("\n\n")
        + uiText("mute_note_write_size_limit") + QStringLiteral("\n\n")
        + uiTextArg("store_open_details", {note + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EFBIG))});
    EXPECT_EQ(box->informativeText().toStdString(), expected.toStdString());
    EXPECT_TRUE(richTextInBox(box).isEmpty()) << richTextInBox(box).join(u'|').toStdString();
    // Told during a dictation: the field the user dictates into keeps the keyboard.
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &window);

    auto* ok = box->findChild<QPushButton*>(QStringLiteral("alert.ok"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    // Unmuting must work from the running session alone, as the note was not saved.
    controller.endMuteSession(*session);
    EXPECT_FALSE(backend.muted(QStringLiteral("alsa_output.speakers")));
}
