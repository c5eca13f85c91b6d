/*
 * Checks the store that downloads, verifies, finds and deletes whisper models, using real files in
 * a temporary home and a local HTTP server in place of the hub. A download asks for the model
 * file, measures progress on disk, compares the SHA-1 and sets a marker that makes the model count
 * as installed; on failure or cancellation it clears up after itself. The fixture points
 * process-wide settings at its own members and must undo that in TearDown(). Tests queue a reply
 * with serve(), which also sets the expected hash, before they start the download that consumes
 * it.
 */
#include "core/Log.h"
#include "platform/prefs/FakePreferences.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"
#include "transcription/WhisperModelManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace quilo;
using quilo::test::LocalHttpServer;
using quilo::test::ScriptedReply;
using Manager = WhisperModelManager;

namespace {

// Creates missing parent folders and replaces any earlier content; empty bytes give an empty file,
// which is how markers are made. If the file cannot be opened, the assertion leaves this helper
// but not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Worked out on each call, so it follows the temporary home of the running test.
QString modelFile(const WhisperVariant& v)
{
    return Manager::modelFolder(v.modelVariantName) + QLatin1Char('/') + v.fileName();
}
QString marker(const WhisperVariant& v)
{
    return Manager::modelFolder(v.modelVariantName) + QStringLiteral("/.quilo-complete");
}

// Makes a model count as installed without a download: a file that is not empty plus the marker.
// The content matches no checksum, which is fine because being installed is judged by presence,
// not by hash.
void install(const WhisperVariant& v)
{
    writeFile(modelFile(v), "model bytes");
    writeFile(marker(v), {});
}

// True if either the model's own folder or its download cache exists, so a clean result means that
// both are gone. An empty folder counts as a leftover too.
bool leftovers(const WhisperVariant& v)
{
    const QString base = Manager::baseDirectory();
    return QFileInfo::exists(Manager::modelFolder(v.modelVariantName, base))
        || QFileInfo::exists(Manager::downloadCacheFolder(v.modelVariantName, base));
}

// A model store in a temporary home, downloads served by a local server.
class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Preferences::setShared(&prefs);
        prefs.setValue(Manager::hubURLPreferenceKey, server.url(QStringLiteral("/hub/")));
        // The lambda reads expectedHash when it is called, not when it is installed, so a test can
        // change the hash up to the moment the download compares it.
        Manager::setExpectedSHA1ForTesting([this](const WhisperVariant&) { return expectedHash; });
    }
    // Both settings are global and refer to members of this fixture, so they are reset while those
    // members still exist.
    void TearDown() override
    {
        Manager::setExpectedSHA1ForTesting({});
        platform::Preferences::setShared(nullptr);
    }

    // Queues one reply and expects the hash of the whole body, even when the reply is scripted to
    // stall or break off. A partial body therefore cannot pass as the model. Each call replaces
    // the hash, so downloads should be served one at a time.
    void serve(const QByteArray& body, ScriptedReply reply = {})
    {
        reply.body = body;
        server.enqueue(reply);
        expectedHash = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    }

    test::ScopedXdgHome home;
    platform::FakePreferences prefs;
    LocalHttpServer server;
    QString expectedHash;
    const WhisperVariant& variant = WhisperVariant::small();
};

using Result = std::expected<void, Manager::DownloadFailure>;

// Takes the download error out of a result that should hold one. A success or a cancellation is
// answered with a default error, as std::get would throw on the wrong alternative; a success is
// also recorded as a test failure.
Manager::DownloadError downloadError(const Result& r)
{
    EXPECT_FALSE(r.has_value());
    if (r || !std::holds_alternative<Manager::DownloadError>(r.error())) return {};
    return std::get<Manager::DownloadError>(r.error());
}

}  // namespace

TEST_F(ModelStoreTest, CompletenessNeedsTheMarkerAndANonEmptyRegularFile)
{
    const QString name = variant.modelVariantName;
    const QString base = Manager::baseDirectory();
    EXPECT_EQ(Manager::modelFolder(name),
              home.dataHome() + QStringLiteral("/QuiloDesktop/WhisperModels/models/ggerganov/whisper.cpp/ggml-small"));
    EXPECT_EQ(Manager::requiredArtifacts(name), QStringList{QStringLiteral("ggml-small.bin")});

    // Missing altogether.
    EXPECT_EQ(Manager::firstMissingArtifact(name, base), QStringLiteral("ggml-small.bin"));
    EXPECT_FALSE(Manager::isComplete(name, base));
    // Marker without the file.
    writeFile(marker(variant), {});
    // The marker stays until the link case is over, so in each state up to then it is the model
    // file alone that makes the store incomplete.
    EXPECT_FALSE(Manager::isComplete(name, base));
    // The file is a directory.
    QDir().mkpath(modelFile(variant));
    EXPECT_EQ(Manager::firstMissingArtifact(name, base), QStringLiteral("ggml-small.bin"));
    EXPECT_FALSE(Manager::isComplete(name, base));
    QDir(modelFile(variant)).removeRecursively();
    // An empty file.
    writeFile(modelFile(variant), {});
    EXPECT_FALSE(Manager::isComplete(name, base));
    // A link to a real file elsewhere does not count.
    QFile::remove(modelFile(variant));
    writeFile(home.root() + QStringLiteral("/elsewhere.bin"), "outside bytes");
    // The target holds 13 bytes, so a size check that followed the link would report 13 where 0 is
    // expected below.
    ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/elsewhere.bin"), modelFile(variant)));
    EXPECT_EQ(Manager::firstMissingArtifact(name, base), QStringLiteral("ggml-small.bin"));
    EXPECT_FALSE(Manager::isComplete(name, base));
    EXPECT_EQ(Manager::bytesOnDisk(base), 0) << "links are not followed when sizing";
    QFile::remove(modelFile(variant));
    // The file without the marker.
    writeFile(modelFile(variant), "bytes");
    QFile::remove(marker(variant));
    // No artifact is missing now and still the model is incomplete: the marker is a condition of
    // its own, which tells a finished download from an interrupted one.
    EXPECT_FALSE(Manager::firstMissingArtifact(name, base));
    EXPECT_FALSE(Manager::isComplete(name, base));
    // Both.
    writeFile(marker(variant), {});
    EXPECT_TRUE(Manager::isComplete(name, base));
    EXPECT_TRUE(Manager::isDownloaded(name));
    EXPECT_TRUE(Manager::hasDownloadedModel());
    // Five bytes of model and an empty marker.
    EXPECT_EQ(Manager::bytesOnDisk(base), 5);
    EXPECT_FALSE(Manager::isComplete(QStringLiteral("../ggml-small"), base)) << "only catalogue names make paths";

    Manager::remove(name);
    EXPECT_FALSE(QFileInfo::exists(Manager::modelFolder(name)));
    EXPECT_TRUE(QFileInfo::exists(home.root() + QStringLiteral("/elsewhere.bin")));
    Manager::remove(WhisperVariant::mediumEnglish().modelVariantName);  // never downloaded: nothing happens
    // A folder that does not exist has size 0 rather than being an error.
    EXPECT_EQ(Manager::bytesOnDisk(home.root() + QStringLiteral("/nowhere")), 0);
}

TEST_F(ModelStoreTest, DeletingALinkedModelFolderLeavesItsTargetAlone)
{
    const QString target = home.root() + QStringLiteral("/precious");
    writeFile(target + QStringLiteral("/keep.txt"), "keep");
    // Creating a link does not create the folders above it, so the repository folder has to exist
    // first.
    QDir().mkpath(Manager::repositoryFolder(Manager::baseDirectory()));
    ASSERT_TRUE(QFile::link(target, Manager::modelFolder(variant.modelVariantName)));
    Manager::remove(variant.modelVariantName);
    // The link itself must be gone, while the file check below shows that the removal did not go
    // through it into the target.
    EXPECT_FALSE(QFileInfo(Manager::modelFolder(variant.modelVariantName)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/keep.txt")));
}

TEST_F(ModelStoreTest, InstalledFallbackHonoursMemoryAndCatalogueOrder)
{
    install(WhisperVariant::smallEnglish());
    install(WhisperVariant::largeTurbo());
    // The flag decides whether a large model may be offered. With false the English small model is
    // chosen; once that is removed, the large turbo model remains but is offered only with true.
    EXPECT_EQ(Manager::installedFallback(WhisperVariant::small(), false), WhisperVariant::smallEnglish());
    Manager::remove(WhisperVariant::smallEnglish().modelVariantName);
    EXPECT_FALSE(Manager::installedFallback(WhisperVariant::small(), false));
    EXPECT_EQ(Manager::installedFallback(WhisperVariant::small(), true), WhisperVariant::largeTurbo());
    // The only model installed is the one asked about, and a model is not its own fallback.
    EXPECT_FALSE(Manager::installedFallback(WhisperVariant::largeTurbo(), true));
}

TEST_F(ModelStoreTest, DownloadVerifiesAndMarksTheModel)
{
    // Twice the 150000 bytes announced to download() below, so a plain quotient would climb to 2.0
    // and the cap on progress is put to the test.
    const QByteArray body(300'000, 'w');
    ScriptedReply reply;
    reply.chunkSize = 4096;
    serve(body, reply);
    QList<double> reports;
    LogCapture capture;
    const Result result =
        test::runTask(Manager::download(variant.modelVariantName, 150'000, [&](double f) { reports << f; }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(server.lastRequest().path, "/hub/ggml-small.bin");
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
    EXPECT_TRUE(Manager::isDownloaded(variant.modelVariantName));
    QFile file(modelFile(variant));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // The cache folder belongs to the running download and must not outlive a successful one.
    EXPECT_FALSE(QFileInfo::exists(Manager::downloadCacheFolder(variant.modelVariantName, Manager::baseDirectory())));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), 1.0);
    // Every report but the last stays at or below 0.99; 1.0 is kept for the model that is verified
    // and marked.
    for (qsizetype i = 0; i + 1 < reports.size(); ++i) EXPECT_LE(reports[i], 0.99);
    EXPECT_EQ(capture.messages(LogCategory::models),
              (QStringList{QStringLiteral("Model download started variant=ggml-small expectedBytes=150000"),
                           QStringLiteral("Model download completed variant=ggml-small")}));

    // A second download starts from scratch; the earlier copy is not installed meanwhile.
    serve(body);
    // Also shows that a far too small expected size and an empty progress callback are both
    // accepted.
    ASSERT_TRUE(test::runTask(Manager::download(variant.modelVariantName, 1, {})).has_value());
    EXPECT_TRUE(Manager::isDownloaded(variant.modelVariantName));
}

TEST_F(ModelStoreTest, ProgressIsMeasuredOnDiskAndCappedUntilTheMarker)
{
    // The body stalls half-way: what is on disk is all the ticker can see.
    const QByteArray body(200'000, 'p');
    ScriptedReply reply;
    // Half of the 200000 bytes arrive and then nothing more, which pins progress at 100000 /
    // 200000 = 0.5 for as long as the test needs.
    reply.stallAfter = 100'000;
    serve(body, reply);
    QList<double> reports;
    CancellationSource cancel;
    auto task = Manager::download(variant.modelVariantName, 200'000, [&](double f) { reports << f; }, cancel.token());
    // Reports come while the body is being written, so smaller values may arrive first; wait until
    // the half is reached before comparing exactly.
    ASSERT_TRUE(test::waitUntil([&] { return !reports.isEmpty() && reports.last() >= 0.5; }));
    EXPECT_DOUBLE_EQ(reports.last(), 0.5);
    EXPECT_TRUE(leftovers(variant));

    // A second request for the same model is refused and leaves the first alone.
    const Result second = test::runTask(Manager::download(variant.modelVariantName, 200'000, {}));
    EXPECT_EQ(downloadError(second).kind, Manager::DownloadError::Kind::alreadyDownloading);
    // The refusal must not run the clean-up of a failed download, which would delete the files the
    // first one is still writing.
    EXPECT_TRUE(leftovers(variant));

    // Starts only here, so it holds just what is logged from the cancellation on.
    LogCapture capture;
    cancel.cancel();
    const Result result = test::runTask(std::move(task));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<Cancelled>(result.error()));
    EXPECT_FALSE(leftovers(variant));
    EXPECT_TRUE(capture.contains(QStringLiteral("Model download cancelled variant=ggml-small")));
    server.closeStalled();

    // Far more bytes than expected still report at most 0.99.
    serve(body, reply);
    reports.clear();
    // 100000 bytes on disk against 1000 expected would be a hundredfold; the report must still
    // read 0.99.
    auto capped = Manager::download(variant.modelVariantName, 1'000, [&](double f) { reports << f; });
    ASSERT_TRUE(test::waitUntil([&] { return !reports.isEmpty(); }));
    EXPECT_DOUBLE_EQ(reports.last(), 0.99);
    // The server hangs up with half the body unsent, so this download ends by failure, not by
    // cancellation.
    server.closeStalled();
    EXPECT_FALSE(test::runTask(std::move(capped)).has_value()) << "a body that breaks off fails";
    EXPECT_FALSE(leftovers(variant));
}

TEST_F(ModelStoreTest, FailedDownloadsLeaveNothingBehind)
{
    using Kind = Manager::DownloadError::Kind;
    struct Case {
        const char* name;
        // Run inside the loop right before its own download, because queued replies and the
        // expected hash are shared by all cases.
        std::function<void()> arrange;
        QList<Kind> kinds;  // a body that breaks off may be noticed by the transport or by the length check
    };
    const QByteArray body(50'000, 'f');
    const Case cases[] = {
        {"404", [&] { server.enqueue(ScriptedReply::json(404, "Entry not found")); }, {Kind::httpStatus}},
        {"truncated",
         [&] {
             ScriptedReply r;
             // 20000 of 50000 bytes are sent before the connection ends.
             r.truncateAfter = 20'000;
             serve(body, r);
         },
         {Kind::transport, Kind::sizeMismatch}},
        {"altered",
         [&] {
             serve(body);
             // Overwrites the hash that serve() has just set: the body arrives whole and is
             // rejected by the checksum alone.
             expectedHash = QString(40, QLatin1Char('0'));
         },
         {Kind::checksumMismatch}},
    };
    for (const Case& c : cases) {
        install(variant);  // a previous copy is discarded first
        c.arrange();
        // A new capture for each case, so that the log line of an earlier failure cannot satisfy
        // the check.
        LogCapture capture;
        const Result result = test::runTask(Manager::download(variant.modelVariantName, 50'000, {}));
        const Manager::DownloadError error = downloadError(result);
        EXPECT_TRUE(c.kinds.contains(error.kind)) << c.name << " " << error.debugDescription().toStdString();
        EXPECT_FALSE(leftovers(variant)) << c.name;
        EXPECT_FALSE(Manager::isDownloaded(variant.modelVariantName)) << c.name;
        EXPECT_TRUE(capture.contains(QStringLiteral("Model download failed variant=ggml-small error="))) << c.name;
    }
    // The name is looked up in the catalogue first, so a path in disguise is refused as an unknown
    // variant.
    const Result unknown = test::runTask(Manager::download(QStringLiteral("../../evil"), 1, {}));
    EXPECT_EQ(downloadError(unknown).kind, Manager::DownloadError::Kind::unknownVariant);
}

// A download into a store that did not exist yet fails: the folders it made
// go with it, and a file size limit is told as such, neither as a transport
// failure nor as a full disk.
TEST_F(ModelStoreTest, AFailedFirstDownloadLeavesNoEmptyFoldersAndTellsASizeLimitApart)
{
    using Kind = Manager::DownloadError::Kind;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Kind kind;
        rlim_t fileSizeLimit;  // a file size limit fills the "disk" after that many bytes
    };
    const QByteArray body(200'000, 'd');
    const Case cases[] = {
        {"404", [&] { server.enqueue(ScriptedReply::json(404, "Entry not found")); }, Kind::httpStatus, RLIM_INFINITY},
        {"file size limit", [&] { serve(body); }, Kind::fileSizeLimit, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the whole store, so the download has to create every folder from the base
        // directory down.
        QDir(Manager::baseDirectory()).removeRecursively();
        c.arrange();
        // The limit applies to the whole process, including whatever the test itself writes. It is
        // therefore lifted right after the download and before any expectation is evaluated.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process, so it has to be ignored before the limit is
        // lowered.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
        rlimit limited = saved;
        // A soft limit may not exceed the hard one, hence the minimum; with RLIM_INFINITY the
        // result is simply the hard limit. In the other case writing stops at 65536 bytes, about a
        // third of the 200000 in the body.
        limited.rlim_cur = std::min(c.fileSizeLimit, saved.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const Result result = test::runTask(Manager::download(variant.modelVariantName, body.size(), {}));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Comes after the limit is lifted, so at no time does a low limit meet the default
        // handler.
        std::signal(SIGXFSZ, previousHandler);

        const Manager::DownloadError error = downloadError(result);
        EXPECT_EQ(error.kind, c.kind) << error.debugDescription().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Manager::baseDirectory())) << "no empty folder is left";
        // Clearing up stops at the base directory: its parent may hold other data and is kept even
        // if it is empty.
        EXPECT_TRUE(QFileInfo::exists(QFileInfo(Manager::baseDirectory()).absolutePath()))
            << "the data folder itself stays";
    }
}

// A file where a folder of the models belongs: the download fails before it
// asks the hub, as the disk's matter, naming what is in the way; the file stays.
TEST_F(ModelStoreTest, AFolderThatCannotBeMadeIsNamedNotToldAsTheConnection)
{
    const QString base = Manager::baseDirectory();
    // The obstacle is first a file inside the base directory, then the base directory's own name.
    for (const QString& inTheWay : QStringList{base + QStringLiteral("/models"), base}) {
        SCOPED_TRACE(inTheWay.toStdString());
        // Two steps, because the name may be a folder or a plain file: the first clears the folder
        // left by the pass before, the second would clear a file.
        QDir(base).removeRecursively();
        QFile::remove(base);
        writeFile(inTheWay, "in the way");
        LogCapture capture;
        const Result result = test::runTask(Manager::download(variant.modelVariantName, 1000, {}));
        const Manager::DownloadError error = downloadError(result);
        EXPECT_EQ(error.kind, Manager::DownloadError::Kind::io) << error.debugDescription().toStdString();
        // The path must be the obstacle itself, not the deeper folder that was to be created.
        EXPECT_EQ(error.path, inTheWay) << error.debugDescription().toStdString();
        EXPECT_TRUE(QFileInfo(inTheWay).isFile()) << "what is in the way is the user's";
        EXPECT_TRUE(server.requests().isEmpty()) << "nothing is fetched that could not be kept";
        EXPECT_TRUE(capture.contains(QStringLiteral("Model download failed variant=ggml-small error=io: ")));
    }
    // The last pass leaves a plain file under the base directory's name.
    QFile::remove(base);
}

// Users keep the data folder, or its models folder, as a link to a folder on
// another disk: a link that leads to a folder is a folder, and the model lands
// where it leads. A link that leads to a file is what is in the way.
TEST_F(ModelStoreTest, AFolderReachedThroughALinkTakesTheDownload)
{
    // The parent of the base directory, one level above the models.
    const QString data = QFileInfo(Manager::baseDirectory()).absolutePath();
    const QString elsewhere = home.root() + QStringLiteral("/other-disk/quilo");
    const struct {
        const char* name;
        QString link;
    } cases[] = {{"the data folder", data}, {"the models folder", Manager::baseDirectory()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the first pass this name is a link, which remains when the content behind it is
        // deleted, so it is then removed as a file.
        QDir(data).removeRecursively();
        QFile::remove(data);
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // The folder above the link must exist, but the link's own name must still be free, or the
        // link cannot be made.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.link).absolutePath()));
        ASSERT_TRUE(QFile::link(elsewhere, c.link));
        const QByteArray body(100'000, 'l');
        serve(body);
        const Result result = test::runTask(Manager::download(variant.modelVariantName, body.size(), {}));
        ASSERT_TRUE(result.has_value()) << downloadError(result).debugDescription().toStdString();
        EXPECT_EQ(server.lastRequest().path, "/hub/ggml-small.bin");
        EXPECT_TRUE(Manager::isDownloaded(variant.modelVariantName));
        // The download must not swap the link for a real folder of the same name.
        EXPECT_TRUE(QFileInfo(c.link).isSymLink()) << "the link stays a link";
        // Builds the same location by way of the target, without passing through the link. For the
        // models folder the relative part is models/ggerganov/whisper.cpp/ggml-small; for the data
        // folder WhisperModels comes in front of it.
        const QString stored =
            QDir(elsewhere).filePath(QDir(c.link).relativeFilePath(Manager::modelFolder(variant.modelVariantName))
                                     + QLatin1Char('/') + variant.fileName());
        EXPECT_EQ(QFileInfo(stored).size(), body.size()) << stored.toStdString();
    }

    // A link that leads to a file: refused before anything is fetched, named as what is in the way.
    QFile::remove(Manager::baseDirectory());
    writeFile(elsewhere + QStringLiteral("/a-file"), "not a folder");
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/a-file"), Manager::baseDirectory()));
    // The two downloads above did reach the server, so the count is compared instead of expecting
    // an empty list.
    const qsizetype asked = server.requests().size();
    const Manager::DownloadError error =
        downloadError(test::runTask(Manager::download(variant.modelVariantName, 1000, {})));
    EXPECT_EQ(error.kind, Manager::DownloadError::Kind::io) << error.debugDescription().toStdString();
    EXPECT_EQ(error.path, Manager::baseDirectory());
    EXPECT_EQ(server.requests().size(), asked);
    QFile::remove(Manager::baseDirectory());

    // A link whose folder is gone (its disk not connected), the models folder
    // or the data folder: named as such, before anything is fetched.
    for (const QString& link : {Manager::baseDirectory(), data}) {
        SCOPED_TRACE(link.toStdString());
        QDir(data).removeRecursively();
        QFile::remove(data);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        // The target is never created, so the link dangles. Creating folders along that path would
        // put the model on the wrong disk, which is why this case has an error kind of its own.
        ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/unplugged-disk/quilo"), link));
        const Manager::DownloadError gone =
            downloadError(test::runTask(Manager::download(variant.modelVariantName, 1000, {})));
        EXPECT_EQ(gone.kind, Manager::DownloadError::Kind::linkLeadsNowhere) << gone.debugDescription().toStdString();
        EXPECT_EQ(gone.path, link);
        EXPECT_EQ(server.requests().size(), asked);
        // Asked with isSymLink() because an existence check follows the link and would answer no
        // for one that leads nowhere.
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
        QFile::remove(link);
    }
}

TEST_F(ModelStoreTest, TheHubCanOnlyBeRedirectedToThisMachine)
{
    for (const QString& local : {server.url(QStringLiteral("/hub/")), QStringLiteral("http://localhost:9/hub"),
                                 QStringLiteral("http://[::1]:9/")}) {
        prefs.setValue(Manager::hubURLPreferenceKey, local);
        const auto url = Manager::resolveDownloadURL(variant);
        ASSERT_TRUE(url.has_value()) << local.toStdString();
        EXPECT_EQ(
            url->toString(),
            (local.endsWith(QLatin1Char('/')) ? local : local + QLatin1Char('/')) + QStringLiteral("ggml-small.bin"));
    }
    // Without the preference the public address applies.
    prefs.remove(Manager::hubURLPreferenceKey);
    EXPECT_EQ(Manager::downloadURL(WhisperVariant::largeTurbo()).toString(),
              QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin"));

    // Any other override fails the download: a mistyped test address must not
    // quietly fetch from the internet instead.
    for (const char* elsewhere :
         {"http://models.example.com/", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/",
          "http://127.0.0.1.example.com/", "file:///tmp/hub/", "not a url"}) {
        SCOPED_TRACE(elsewhere);
        prefs.setValue(Manager::hubURLPreferenceKey, QString::fromLatin1(elsewhere));
        EXPECT_FALSE(Manager::resolveDownloadURL(variant).has_value());
        // downloadURL() has no way to report an error, so it answers with an empty address.
        EXPECT_TRUE(Manager::downloadURL(variant).isEmpty());
        // The refused download still discards the copy installed here, as the check for leftovers
        // shows.
        install(variant);
        LogCapture capture;
        const Result result = test::runTask(Manager::download(variant.modelVariantName, 1, {}));
        EXPECT_EQ(downloadError(result).kind, Manager::DownloadError::Kind::hubNotLocal);
        EXPECT_FALSE(leftovers(variant));
        EXPECT_TRUE(capture.contains(QStringLiteral("Model download failed variant=ggml-small error=hubNotLocal: ")));
    }
    // Covers the whole test: resolving an address and refusing a download both happen without a
    // request.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The disk is made slow on purpose (every write and every measurement of the
// folder takes a while): the event loop must keep turning meanwhile, and the
// progress still arrives on the main thread.
TEST_F(ModelStoreTest, DiskWorkOfADownloadStaysOffTheMainThread)
{
    // The test body runs on the main thread, so its own thread is the one to compare with.
    QThread* const mainThread = QThread::currentThread();
    std::mutex mutex;
    QStringList onMainThread;
    QSet<QString> kinds;
    std::atomic<bool> diskBusy{false};
    // The hook is called on whichever thread does the disk work, so what it records is guarded by
    // a mutex or atomic. It refers to local variables of this test and has to be removed before
    // they go.
    Manager::setFileSystemHookForTesting([&](const char* what) {
        {
            // The lock ends with this inner block, before the sleep; otherwise disk operations on
            // different threads would wait for one another here.
            std::lock_guard lock(mutex);
            kinds.insert(QString::fromLatin1(what));
            if (QThread::currentThread() == mainThread) onMainThread << QString::fromLatin1(what);
        }
        diskBusy = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        diskBusy = false;
    });

    // 512 KiB in pieces of 64 KiB makes eight pieces, which gives the slowed disk work time to
    // overlap with the event loop.
    const QByteArray body(512 * 1024, 'd');
    ScriptedReply reply;
    reply.chunkSize = 64 * 1024;
    serve(body, reply);
    int turnsWhileDiskBusy = 0;
    QTimer probe;
    probe.setInterval(5);
    // Fires on the main thread, so the counter can be a plain int. At 5 ms a tick, one disk
    // operation of 150 ms leaves room for about 30 ticks if the loop is free and for none if it is
    // blocked.
    QObject::connect(&probe, &QTimer::timeout, [&] { turnsWhileDiskBusy += diskBusy ? 1 : 0; });
    probe.start();
    QList<double> reports;
    bool reportOffMainThread = false;
    const Result result = test::runTask(Manager::download(variant.modelVariantName, qint64(body.size()), [&](double f) {
        reports << f;
        // Once true it stays true, so a single report from the wrong thread is enough to fail the
        // test.
        reportOffMainThread = reportOffMainThread || QThread::currentThread() != mainThread;
    }));
    probe.stop();
    Manager::setFileSystemHookForTesting({});

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(Manager::isDownloaded(variant.modelVariantName));
    // Both kinds of work must have been seen, or the empty list checked next would prove nothing.
    EXPECT_TRUE(kinds.contains(QStringLiteral("write")) && kinds.contains(QStringLiteral("measure")))
        << kinds.values().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(onMainThread.isEmpty()) << onMainThread.join(QLatin1Char(' ')).toStdString();
    EXPECT_GT(turnsWhileDiskBusy, 0) << "the event loop stood still while the disk worked";
    EXPECT_FALSE(reportOffMainThread);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), 1.0);
}
