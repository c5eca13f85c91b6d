/*
 * Drives the transcription settings section through its own widgets, found by object name, and
 * checks the outcome in the widgets, in the settings and on disk. A click on a row's button starts
 * a download from a local HTTP server, whose scripted reply must be queued beforehand. The bytes
 * are checked against a hash the fixture supplies, and the result returns to the rows
 * asynchronously, so the tests poll with waitUntil instead of reading once. Preferences, memory
 * size, expected hash and hub address are process-wide or shared hooks: SetUp installs them before
 * the settings and the section are built, and TearDown removes the hooks after both are gone.
 */
#include "core/SystemProfile.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/ContrastAudit.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/engines/TranscriptionSettingsSection.h"
#include "desktop/ui/setup/SetupFormat.h"
#include "platform/prefs/FakePreferences.h"
#include "support/GatedTranscriber.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"
#include "transcription/WhisperModelManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::test;
using Manager = WhisperModelManager;
using State = EngineSettings::PreparationState;

namespace {

// Low enough that the large turbo row shows its memory label and no download button, while small
// and small English can still be downloaded.
constexpr std::uint64_t kLowMemory = 8'000'000'000ULL;

// The section over a model folder in a temporary home, models served by a
// local hub, and a runtime whose engines load at once.
class TranscriptionSectionUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with settings and section still being null.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/with-test-session";
        // Set before the section is built below, so its rows are decided by this figure and not by
        // the memory of the machine running the test.
        SystemProfile::setMemoryProviderForTesting([] { return kLowMemory; });
        platform::Preferences::setShared(&prefs);
        prefs.setValue(Manager::hubURLPreferenceKey, server.url(QStringLiteral("/hub/")));
        // The lambda reads expectedHash at each call instead of copying it, so a test can change
        // the field between downloads. It captures the fixture, so TearDown must remove it.
        Manager::setExpectedSHA1ForTesting([this](const WhisperVariant&) { return expectedHash; });
        // With the gate off, an engine load finishes without the test having to release it.
        gated.gateLoads = false;
        // 512 * 1024 = 524288 bytes of random content. The hash below is taken from these same
        // bytes, so a complete reply passes verification by default.
        body.resize(512 * 1024);
        for (char& c : body) c = char(QRandomGenerator::global()->generate());
        expectedHash = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
        settings = std::make_unique<EngineSettings>(prefs, runtime, [] { return QStringLiteral("en"); });
        section = std::make_unique<ui::TranscriptionSettingsSection>(*settings);
        section->show();
    }
    void TearDown() override
    {
        // The section goes first because it was built on *settings, which is destroyed further
        // down.
        section.reset();
        // Windows (sheets, alerts) may belong to other windows: delete each that is left.
        QList<QPointer<QWidget>> windows;
        // Held through QPointer because deleting one window may also delete another in the list;
        // that entry then reads as null, and deleting null does nothing.
        for (QWidget* w : QApplication::topLevelWidgets()) windows.append(w);
        for (const QPointer<QWidget>& w : windows) delete w.data();
        // An engine may still be loading for the settings, so they are destroyed only once their
        // state has left loading. The null check covers a SetUp that stopped early.
        waitUntil([this] { return !settings || settings->preparationState().kind != State::Kind::loading; });
        settings.reset();
        Manager::setExpectedSHA1ForTesting({});
        platform::Preferences::setShared(nullptr);
        SystemProfile::setMemoryProviderForTesting({});
    }

    // Root of the object names used here: the row is "transcription.model." plus the variant's id,
    // and its parts append a dot and a word, such as ".download", ".cancel", ".use", ".delete" or
    // ".progress".
    QString rowName(const WhisperVariant& v) const { return QStringLiteral("transcription.model.") + v.id; }
    QWidget* row(const WhisperVariant& v) const { return section->findChild<QWidget*>(rowName(v)); }
    QAbstractButton* button(const WhisperVariant& v, const char* part) const
    {
        return section->findChild<QAbstractButton*>(rowName(v) + QLatin1Char('.') + QString::fromLatin1(part));
    }
    bool hasButton(const WhisperVariant& v, const char* part) const
    {
        QCoreApplication::processEvents();  // rows added to a shown card appear at the next turn
        QAbstractButton* b = button(v, part);
        // Visibility is taken relative to the section, so the answer doesn't depend on the
        // section's own window being shown. A button that doesn't exist counts as absent, not as
        // an error.
        return b && b->isVisibleTo(section.get());
    }
    void press(const WhisperVariant& v, const char* part)
    {
        // The assertions leave only this helper when they fail; the calling test carries on with
        // the click not made. The button is looked up anew on each call, so no pointer to a row's
        // widget is kept between steps.
        QAbstractButton* b = button(v, part);
        ASSERT_NE(b, nullptr) << part;
        ASSERT_TRUE(b->isEnabled()) << part;
        b->click();
    }
    QString sizeText() const { return section->findChild<QLabel*>(QStringLiteral("transcription.size"))->text(); }
    bool failureShown() const
    {
        return section->findChild<QWidget*>(QStringLiteral("transcription.failure")) != nullptr
            && section->findChild<QWidget*>(QStringLiteral("transcription.failure"))->isVisibleTo(section.get());
    }
    // Nothing of the model is on disk, complete-looking or not.
    bool leftovers(const WhisperVariant& v) const
    {
        // True as soon as either folder exists, the model's own or the download cache, so callers
        // expect false after a cancel or a delete.
        const QString base = Manager::baseDirectory();
        return QFileInfo::exists(Manager::modelFolder(v.modelVariantName, base))
            || QFileInfo::exists(Manager::downloadCacheFolder(v.modelVariantName, base));
    }
    QMessageBox* openBox(const QString& name) const
    {
        // Boxes are searched among the top-level widgets, not below the section. The visibility
        // test skips a box that was already answered but not yet deleted, which matters when the
        // same question is opened twice.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == name && box->isVisible())
                return box;
        return nullptr;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ScopedXdgHome home;
    platform::FakePreferences prefs;
    LocalHttpServer server;
    GatedTranscribers gated;
    TranscriptionRuntime runtime = gated.makeRuntime();
    std::unique_ptr<EngineSettings> settings;
    std::unique_ptr<ui::TranscriptionSettingsSection> section;
    QByteArray body;
    QString expectedHash;
    const WhisperVariant& small = WhisperVariant::small();  // the selected one
    const WhisperVariant& smallEnglish = WhisperVariant::smallEnglish();
};

}  // namespace

TEST_F(TranscriptionSectionUiTest, ListsEveryModelWithItsStateAndTheSpaceTheyTake)
{
    ASSERT_EQ(settings->whisperVariant(), small);
    for (const WhisperVariant& v : WhisperVariant::all()) EXPECT_NE(row(v), nullptr) << v.id.toStdString();
    EXPECT_TRUE(hasButton(small, "download")) << "the selected model is missing: it can be downloaded";
    // The settings already name small, yet its row isn't marked: the mark appears only once the
    // model is installed, as the download test shows.
    EXPECT_FALSE(row(small)->property("selected").toBool());
    const WhisperVariant& large = WhisperVariant::largeTurbo();
    EXPECT_NE(section->findChild<QLabel*>(rowName(large) + QStringLiteral(".needsRam")), nullptr);
    EXPECT_FALSE(hasButton(large, "download")) << "too little memory: no button";
    EXPECT_EQ(sizeText(), ui::formatByteCount(0));
    // No speech analyzer on Linux: its entry is disabled, and so is the picker while Whisper is chosen.
    auto* engine = section->findChild<QComboBox*>(QStringLiteral("transcription.engine"));
    ASSERT_TRUE(waitUntil([&] { return !engine->isEnabled(); }));
    EXPECT_EQ(engine->currentText(), uiText("onboarding_engine_whisper_name"));
}

// What cannot be chosen says why where it reads, in a light and in a dark
// desktop: the picker offers no other engine, said beside it (not only in its
// tooltip); a model that needs more memory is faded, but not the label that
// says so.
TEST_F(TranscriptionSectionUiTest, WhatCannotBeChosenSaysWhyWhereItReads)
{
    const QPalette original = QApplication::palette();
    // The palette belongs to the whole application; the guard puts it back even when an assertion
    // leaves the loop early.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    for (const auto& [name, palette] :
         {std::pair{"light", lightDesktopPalette()}, std::pair{"dark", darkDesktopPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        // Rebuilt for each palette. The new section is constructed before the old one is
        // destroyed, so for a moment two of them share the same settings.
        section = std::make_unique<ui::TranscriptionSettingsSection>(*settings);
        section->resize(640, section->sizeHint().height());
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
        auto* engine = section->findChild<QComboBox*>(QStringLiteral("transcription.engine"));
        ASSERT_TRUE(waitUntil([&] { return !engine->isEnabled(); }));
        auto* reason = section->findChild<QLabel*>(QStringLiteral("transcription.engineUnavailable"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text(), uiText("settings_engine_apple_unavailable"));
        EXPECT_GE(ContrastAudit::markContrast(reason), 4.5);
        auto* needsRam =
            section->findChild<QLabel*>(rowName(WhisperVariant::largeTurbo()) + QStringLiteral(".needsRam"));
        ASSERT_NE(needsRam, nullptr);
        // Same floor as for the reason above: the fading of the row must not reach this label.
        EXPECT_GE(ContrastAudit::markContrast(needsRam), 4.5);
        const QStringList problems = ContrastAudit::problems(section.get());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    }
}

TEST_F(TranscriptionSectionUiTest, DownloadsWithProgressSelectsReparesAndDeletes)
{
    // A download that stalls half-way shows progress and can be cancelled, leaving nothing.
    ScriptedReply stalled;
    stalled.body = body;
    // Half of 524288 is 262144 bytes: enough for progress above zero, never enough to finish, so
    // the cancel below is sure to meet a running download.
    stalled.stallAfter = body.size() / 2;
    server.enqueue(stalled);
    press(smallEnglish, "download");
    // Read straight after the click with no wait, so the other rows must be disabled within the
    // click itself.
    EXPECT_FALSE(button(small, "download")->isEnabled()) << "one download at a time";
    ASSERT_NE(section->findChild<QProgressBar*>(rowName(smallEnglish) + QStringLiteral(".progress")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return section->model().downloadProgress() > 0; }));
    // Looked up again after the wait, because the event loop has run and the row may have been
    // rebuilt since.
    auto* bar = section->findChild<QProgressBar*>(rowName(smallEnglish) + QStringLiteral(".progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->value(), 0);
    press(smallEnglish, "cancel");
    ASSERT_TRUE(waitUntil([&] { return hasButton(smallEnglish, "download"); }));
    // Releases the connection the server was still holding, now that the client has given up.
    server.closeStalled();
    EXPECT_FALSE(failureShown());
    EXPECT_FALSE(Manager::isDownloaded(smallEnglish.modelVariantName));
    // Waited for, since the files may disappear a little after the download button returns.
    EXPECT_TRUE(waitUntil([&] { return !leftovers(smallEnglish); }));

    // The selected model downloads whole: it is verified, installed, and the engine prepares it.
    server.enqueue(ScriptedReply::json(200, body));
    press(small, "download");
    // The row is fetched on each poll and may be null for a moment while the list changes.
    ASSERT_TRUE(waitUntil([&] { return row(small) && row(small)->property("selected").toBool(); }));
    EXPECT_TRUE(Manager::isDownloaded(small.modelVariantName));
    EXPECT_TRUE(waitUntil([&] { return settings->preparationState() == State::ready(small.displayName); }))
        << settings->preparationState().debugDescription().toStdString();
    EXPECT_TRUE(hasButton(small, "delete"));
    EXPECT_FALSE(hasButton(small, "use")) << "already selected";
    // The total adds up the variants' approximateBytes, not the 524288 bytes this server really
    // sent.
    EXPECT_EQ(sizeText(), ui::formatByteCount(small.approximateBytes));

    // A second model: downloaded, not selected; using it selects it and says the model loads.
    server.enqueue(ScriptedReply::json(200, body));
    press(smallEnglish, "download");
    ASSERT_TRUE(waitUntil([&] { return hasButton(smallEnglish, "use"); }));
    EXPECT_EQ(settings->whisperVariant(), small) << "downloading does not select";
    EXPECT_EQ(sizeText(), ui::formatByteCount(small.approximateBytes + smallEnglish.approximateBytes));
    press(smallEnglish, "use");
    ASSERT_TRUE(waitUntil([&] { return openBox(QStringLiteral("transcription.loadingNotice")) != nullptr; }));
    openBox(QStringLiteral("transcription.loadingNotice"))
        ->findChild<QAbstractButton*>(QString::fromLatin1(ui::kAlertOkButton))
        ->click();
    EXPECT_EQ(settings->whisperVariant(), smallEnglish);
    ASSERT_TRUE(waitUntil([&] { return row(smallEnglish)->property("selected").toBool(); }));

    // Deleting asks first, by the model's name; cancelling keeps it.
    press(smallEnglish, "delete");
    ASSERT_TRUE(waitUntil([&] { return openBox(QStringLiteral("transcription.deleteConfirm")) != nullptr; }));
    QMessageBox* confirm = openBox(QStringLiteral("transcription.deleteConfirm"));
    EXPECT_EQ(confirm->informativeText(), smallEnglish.displayName);
    confirm->findChild<QAbstractButton*>(QString::fromLatin1(ui::kAlertCancelButton))->click();
    // That nothing happens can't be waited for, so the event loop gets 20 ms in which a wrongly
    // started delete would show.
    QTest::qWait(20);
    EXPECT_TRUE(Manager::isDownloaded(smallEnglish.modelVariantName));
    press(smallEnglish, "delete");
    ASSERT_TRUE(waitUntil([&] { return openBox(QStringLiteral("transcription.deleteConfirm")) != nullptr; }));
    openBox(QStringLiteral("transcription.deleteConfirm"))
        ->findChild<QAbstractButton*>(QString::fromLatin1(ui::kAlertConfirmButton))
        ->click();
    ASSERT_TRUE(waitUntil([&] { return hasButton(smallEnglish, "download"); }));
    EXPECT_FALSE(leftovers(smallEnglish));
    EXPECT_EQ(settings->whisperVariant(), small) << "the selection moves to the installed model";
    EXPECT_EQ(sizeText(), ui::formatByteCount(small.approximateBytes));
}

TEST_F(TranscriptionSectionUiTest, AModelWithTheWrongChecksumIsRefusedAndLeavesNothingComplete)
{
    expectedHash = QStringLiteral("0000000000000000000000000000000000000000");
    server.enqueue(ScriptedReply::json(200, body));
    press(smallEnglish, "download");
    ASSERT_TRUE(waitUntil([&] { return failureShown(); }));
    // Not the connection's fault: trying again would fetch the same file.
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("transcription.failure.text"))->text(),
              uiText("model_download_checksum_failed"));
    // Guards the check above: if both texts were equal, it couldn't tell a checksum failure from a
    // failed connection.
    EXPECT_NE(uiText("model_download_checksum_failed"), uiText("onboarding_transcription_download_failed"));
    EXPECT_TRUE(hasButton(smallEnglish, "download"));
    EXPECT_FALSE(Manager::isDownloaded(smallEnglish.modelVariantName));
    // Neither the completion marker nor the model file may remain, since either could make a
    // refused download pass for an installed one.
    EXPECT_FALSE(
        QFileInfo::exists(Manager::modelFolder(smallEnglish.modelVariantName) + QStringLiteral("/.quilo-complete")));
    EXPECT_FALSE(QFileInfo::exists(Manager::modelFolder(smallEnglish.modelVariantName) + QLatin1Char('/')
                                   + smallEnglish.fileName()));
    EXPECT_EQ(sizeText(), ui::formatByteCount(0));

    // The failure stays until the next download starts.
    expectedHash = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    server.enqueue(ScriptedReply::json(200, body));
    press(smallEnglish, "download");
    // No wait here: the old failure has to be gone as soon as the click returns, before the new
    // download has any result.
    EXPECT_FALSE(failureShown());
    ASSERT_TRUE(waitUntil([&] { return hasButton(smallEnglish, "use"); }));
}
