#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>

// The rules of docs/ARCHITECTURE.md that a compiler cannot see: which folder
// may include what. The split build targets catch a widget used in the logic
// only once something links it; these catch the include itself.
namespace {

const QString kSource = QStringLiteral(QUILO_SOURCE_DIR "/src/");

struct Include {
    QString file;    // relative to src/
    QString header;  // as the compiler finds it: a file of src/ relative to src/
};

// A header as the compiler finds it from `file` (both relative to the source
// root `root`): a quoted include is looked up beside the including file first,
// so "../ui/Panel.h" in desktop/model/ is desktop/ui/Panel.h. Headers found
// through the include path stay as written.
QString resolvedInclude(const QString& root, const QString& file, const QString& header, bool quoted)
{
    if (!quoted) return header;
    const QString beside = QDir::cleanPath(QFileInfo(file).path() + QLatin1Char('/') + header);
    if (header.startsWith(QLatin1String("./")) || header.startsWith(QLatin1String("../"))
        || QFileInfo::exists(root + beside))
        return beside;
    return QDir::cleanPath(header);
}

// The includes of `file` (relative to `root`), resolved.
QStringList includesOf(const QString& root, const QString& file)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"),
                                         QRegularExpression::MultilineOption);
    QFile source(root + file);
    if (!source.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(source.readAll());
    QStringList headers;
    for (auto match = line.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        headers << resolvedInclude(root, file, found.captured(2), found.captured(1) == QLatin1String("\""));
    }
    return headers;
}

QStringList filesUnder(const QString& folder, const QString& root = kSource)  // relative to root
{
    QStringList files;
    QDirIterator it(root + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(root.size());
    files.sort();
    return files;
}

QList<Include> includesUnder(const QString& folder, const QString& root = kSource)
{
    QList<Include> found;
    for (const QString& file : filesUnder(folder, root))
        for (const QString& header : includesOf(root, file)) found.append({file, header});
    return found;
}

// The chain of includes from `file` to the first header under `forbidden`
// (both relative to src/), following every include that names a file of src/;
// empty when none is reached.
QStringList includeChain(const QString& file, const QString& forbidden)
{
    static QHash<QString, QStringList> cache;  // file -> the files of src/ it includes
    const auto projectIncludes = [](const QString& from) -> const QStringList& {
        auto it = cache.find(from);
        if (it != cache.end()) return *it;
        QStringList resolved;
        for (const QString& header : includesOf(kSource, from))
            if (QFileInfo::exists(kSource + header)) resolved << header;
        return *cache.insert(from, resolved);
    };
    QHash<QString, QString> reachedFrom{{file, QString()}};
    QStringList queue{file};
    while (!queue.isEmpty()) {
        const QString current = queue.takeFirst();
        if (current.startsWith(forbidden)) {
            QStringList chain;
            for (QString step = current; !step.isEmpty(); step = reachedFrom.value(step)) chain.prepend(step);
            return chain;
        }
        for (const QString& next : projectIncludes(current)) {
            if (reachedFrom.contains(next)) continue;
            reachedFrom.insert(next, current);
            queue << next;
        }
    }
    return {};
}

// The libraries of src/ and what each may include besides its own folder:
// dependencies point one way, core <- platform <- transcription, intelligence
// <- desktop, and our Whisper engine knows core only. A file or a header
// belongs to the first layer whose folder holds it; a header of no layer (Qt,
// the standard library, a system library) is no dependency between them.
struct Layer {
    QString folder;  // relative to src/, with its "/"
    QStringList mayInclude;
    const char* rule;
};

const QList<Layer>& layers()
{
    static const QList<Layer> all = {
        {QStringLiteral("transcription/whisper/"),
         {QStringLiteral("core/")},
         "transcription/whisper/ includes core only"},
        {QStringLiteral("core/"), {}, "core includes no other layer"},
        {QStringLiteral("platform/"), {QStringLiteral("core/")}, "platform includes core only"},
        {QStringLiteral("transcription/"),
         {QStringLiteral("core/"), QStringLiteral("platform/")},
         "transcription includes core and platform only"},
        {QStringLiteral("intelligence/"),
         {QStringLiteral("core/"), QStringLiteral("platform/")},
         "intelligence includes core and platform only"},
        {QStringLiteral("desktop/"),
         {QStringLiteral("core/"), QStringLiteral("platform/"), QStringLiteral("transcription/"),
          QStringLiteral("intelligence/")},
         "desktop includes every other layer"},
    };
    return all;
}

const Layer* layerOf(const QString& path)
{
    for (const Layer& layer : layers())
        if (path.startsWith(layer.folder)) return &layer;
    return nullptr;
}

// The includes of a layer that the direction forbids, under the source root `root`.
QStringList includesAgainstTheDirection(const QString& root = kSource)
{
    QStringList found;
    for (const Include& include : includesUnder(QString(), root)) {
        const Layer* from = layerOf(include.file);
        if (!from || !layerOf(include.header) || include.header.startsWith(from->folder)) continue;
        const bool allowed = std::any_of(from->mayInclude.begin(), from->mayInclude.end(),
                                         [&](const QString& folder) { return include.header.startsWith(folder); });
        if (!allowed)
            found << include.file + QStringLiteral(" includes ") + include.header + QStringLiteral(": ")
                    + QLatin1String(from->rule);
    }
    return found;
}

// How a record lies in the file: the table schemas and the row decoder, the
// codec, and the SQLite wrapper.
bool isStoreSide(const QString& path)
{
    static const QRegularExpression store(
        QStringLiteral(R"(^platform/store/|^desktop/model/(ModelSchema|RecordCodec)\.(h|cpp)$)"));
    return store.match(path).hasMatch();
}

// The includes of the store side by a file that is not one of its readers,
// under the source root `root`. Tests and the store's fuzz target, outside
// src/, may include it too.
QStringList storeSideIncludesOutsideItsReaders(const QString& root = kSource)
{
    static const QRegularExpression readers(
        QStringLiteral(R"(^desktop/model/(ModelContext|ModelContainer|StoreHealthCheck)\.cpp$)"));
    QStringList found;
    for (const Include& include : includesUnder(QString(), root))
        if (isStoreSide(include.header) && !isStoreSide(include.file) && !readers.match(include.file).hasMatch())
            found << include.file + QStringLiteral(" includes ") + include.header
                    + QStringLiteral(
                         ": only ModelContext.cpp, ModelContainer.cpp, StoreHealthCheck.cpp and the "
                         "codec include the store side");
    return found;
}

TEST(CodeLayers, DependenciesPointOneWay)
{
    // A new library of src/ takes its place in the direction first.
    for (const QString& top : QDir(kSource).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_TRUE(layerOf(top + QLatin1Char('/'))) << "src/" << top.toStdString() << " is not in layers()";
    for (const Layer& layer : layers()) EXPECT_FALSE(filesUnder(layer.folder).isEmpty()) << layer.rule;
    const QStringList found = includesAgainstTheDirection();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\ndependencies point one way: core <- platform <- transcription, intelligence <- "
                                    "desktop";
}

TEST(CodeLayers, OnlyTheContextContainerHealthCheckAndCodecIncludeTheStoreSide)
{
    const QStringList found = storeSideIncludesOutsideItsReaders();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\nthe rest of the program reads and saves records through ModelContext";
}

// A platform backend: a Linux implementation behind a layer's interface, or a
// system library that only a backend talks to.
bool isBackendHeader(const QString& header)
{
    static const QRegularExpression backend(QStringLiteral(
        R"(^platform/(x11/|[a-z]+/(X11|Pulse|Canberra|Libsecret|Linux|QtHttp|Xdg)[A-Za-z]*\.h$)|^(X11|xcb|pulse|libsecret|atspi-2\.0)/|^canberra\.h$)"));
    return backend.match(header).hasMatch();
}

bool isWidgetHeader(const QString& header)
{
    static const QRegularExpression widget(QStringLiteral(
        R"(^(QtWidgets/|QtSvgWidgets/|desktop/ui/|desktop/app/)|^Q(Widget|Application|Dialog|MessageBox|Label|LineEdit|TextEdit|PlainTextEdit|PushButton|AbstractButton|Menu|SystemTrayIcon|Layout|[HV]BoxLayout|GridLayout|ScrollArea|Frame|StackedWidget|ListWidget|ComboBox|CheckBox|Style)$|^QtWidgets$)"));
    return widget.match(header).hasMatch();
}

// The includes of a backend outside platform/ and app/, under the source root `root`.
QStringList backendIncludesOutsidePlatform(const QString& root = kSource)
{
    QStringList found;
    for (const QString& folder : {QStringLiteral("core"), QStringLiteral("transcription"),
                                  QStringLiteral("intelligence"), QStringLiteral("desktop")}) {
        for (const Include& include : includesUnder(folder, root)) {
            if (include.file.startsWith(QLatin1String("desktop/app/"))) continue;
            // Knows no platform at all: the direction says so.
            if (include.file.startsWith(QLatin1String("transcription/whisper/"))) continue;
            if (isBackendHeader(include.header))
                found << include.file + QStringLiteral(" includes the backend ") + include.header;
        }
    }
    return found;
}

TEST(CodeLayers, OnlyPlatformAndAppIncludeBackends)
{
    const QStringList found = backendIncludesOutsidePlatform();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\ntake backends from platform/PlatformFactory.h";
}

// Every folder of src/ but the widgets' and the launch's, as the build globs
// them: a new folder of the logic is checked without being named here.
QStringList logicFolders(const QString& root = kSource)
{
    QStringList folders;
    const auto subfolders = [&root](const QString& folder) {
        return QDir(root + folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    };
    for (const QString& top : subfolders(QString())) {
        if (top != QLatin1String("desktop")) {
            folders << top;
            continue;
        }
        for (const QString& part : subfolders(top))
            if (part != QLatin1String("ui") && part != QLatin1String("app")) folders << top + QLatin1Char('/') + part;
    }
    return folders;
}

// The includes of a widget in the logic, under the source root `root`.
QStringList widgetIncludesInTheLogic(const QString& root = kSource)
{
    QStringList found;
    for (const QString& folder : logicFolders(root))
        for (const Include& include : includesUnder(folder, root))
            if (isWidgetHeader(include.header)) found << include.file + QStringLiteral(" includes ") + include.header;
    return found;
}

TEST(CodeLayers, LogicIncludesNoWidgets)
{
    const QStringList folders = logicFolders();
    for (const char* known : {"core", "platform", "transcription", "intelligence", "desktop/model", "desktop/pipeline"})
        EXPECT_TRUE(folders.contains(QLatin1String(known))) << known;
    for (const QString& folder : folders) EXPECT_FALSE(includesUnder(folder).isEmpty()) << folder.toStdString();
    const QStringList found = widgetIncludesInTheLogic();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString() << "\nwidgets live in ui/";
}

// A source root in a temporary folder, for the rules on files made to break them.
class SmallTree {
public:
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path() + QLatin1Char('/'); }

    bool write(const char* file, const QByteArray& text) const { return put(file, text, QIODevice::Truncate); }
    bool append(const char* file, const QByteArray& text) const { return put(file, text, QIODevice::Append); }

private:
    bool put(const char* file, const QByteArray& text, QIODevice::OpenModeFlag mode) const
    {
        const QString path = root() + QString::fromLatin1(file);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        return out.open(QIODevice::WriteOnly | mode) && out.write(text) == text.size();
    }

    QTemporaryDir m_dir;
};

// An include written relative to its file is checked as the file it names:
// "../ui/…" from the logic is a widget, "../../platform/…/Pulse…" a backend.
TEST(CodeLayers, RelativeIncludesAreCheckedAsTheFilesTheyName)
{
    struct Case {
        const char* file;
        const char* include;  // as written, quoted
        const char* resolved;
    };
    const Case cases[] = {
        {"desktop/model/Store.cpp", "../ui/panels/Panel.h", "desktop/ui/panels/Panel.h"},
        {"desktop/pipeline/Recorder.cpp", "../../platform/audio/PulseAudioInput.h", "platform/audio/PulseAudioInput.h"},
        {"desktop/pipeline/Recorder.cpp", "./../app/AppDelegate.h", "desktop/app/AppDelegate.h"},
        {"desktop/model/Store.cpp", "desktop/model/../ui/Panel.h", "desktop/ui/Panel.h"},
        {"desktop/model/Store.cpp", "desktop/model/Note.h", "desktop/model/Note.h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolvedInclude(kSource, QString::fromLatin1(c.file), QString::fromLatin1(c.include), true),
                  QString::fromLatin1(c.resolved))
            << c.file << " " << c.include;
    // Through the include path, <…> is taken as written.
    EXPECT_EQ(resolvedInclude(kSource, QStringLiteral("core/Log.cpp"), QStringLiteral("../x.h"), false),
              QStringLiteral("../x.h"));

    // The rules themselves on a small tree that breaks them only through relative includes.
    SmallTree tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(tree.write("core/Log.h", "#pragma once\n"));
    ASSERT_TRUE(tree.write("desktop/ui/Panel.h", "#pragma once\n"));
    ASSERT_TRUE(tree.write("desktop/model/Store.cpp", "#include \"Store.h\"\n#include \"../ui/Panel.h\"\n"));
    ASSERT_TRUE(tree.write("desktop/model/Store.h", "#pragma once\n#include \"../../core/Log.h\"\n"));
    ASSERT_TRUE(tree.write("desktop/pipeline/Recorder.cpp", "#include \"../../platform/audio/PulseAudioInput.h\"\n"));
    ASSERT_TRUE(tree.write("desktop/ui/Panel.cpp", "#include \"Panel.h\"\n"));
    EXPECT_EQ(widgetIncludesInTheLogic(tree.root()).join(QLatin1Char('\n')).toStdString(),
              "desktop/model/Store.cpp includes desktop/ui/Panel.h");
    EXPECT_EQ(backendIncludesOutsidePlatform(tree.root()).join(QLatin1Char('\n')).toStdString(),
              "desktop/pipeline/Recorder.cpp includes the backend platform/audio/PulseAudioInput.h");
}

// Every rule on a small tree that keeps them all, then with one include
// planted at a time, written the ways a contributor writes them: the one
// finding names the file, the header and the rule it breaks.
TEST(CodeLayers, APlantedIncludeIsNamedWithTheRuleItBreaks)
{
    const std::pair<const char*, const char*> keepingTheRules[] = {
        {"core/Log.h", "#pragma once\n#include <QString>\n"},
        {"core/Log.cpp", "#include \"core/Log.h\"\n"},
        {"platform/PlatformFactory.h", "#include \"core/Log.h\"\n"},
        {"platform/prefs/Preferences.cpp", "#include \"../../core/Log.h\"\n#include \"platform/PlatformFactory.h\"\n"},
        {"platform/audio/PulseAudioInput.h", "#include <pulse/pulseaudio.h>\n"},
        {"platform/store/SqliteDatabase.h", "#include \"core/Log.h\"\n"},
        {"platform/store/SqliteDatabase.cpp", "#include \"SqliteDatabase.h\"\n#include <sqlite3.h>\n"},
        {"transcription/whisper/Engine.h", "#include \"core/Log.h\"\n"},
        {"transcription/whisper/Engine.cpp",
         "#include \"Engine.h\"\n#include \"../../core/Log.h\"\n#include <cblas.h>\n"},
        {"transcription/WhisperRecognizer.h",
         "#include \"whisper/Engine.h\"\n#include \"../platform/PlatformFactory.h\"\n"},
        {"intelligence/LLMVendor.h", "#include \"core/Log.h\"\n#include \"platform/PlatformFactory.h\"\n"},
        {"desktop/model/Note.h", "#include \"core/Log.h\"\n"},
        {"desktop/model/ModelSchema.h", "#include \"platform/store/SqliteDatabase.h\"\n"},
        {"desktop/model/RecordCodec.h", "#include \"ModelSchema.h\"\n#include \"Note.h\"\n"},
        {"desktop/model/RecordCodec.cpp", "#include \"desktop/model/RecordCodec.h\"\n"},
        {"desktop/model/ModelContext.cpp", "#include \"RecordCodec.h\"\n"},
        {"desktop/model/ModelContainer.cpp", "#include \"desktop/model/ModelSchema.h\"\n"},
        {"desktop/model/StoreHealthCheck.cpp", "#include \"../../platform/store/SqliteDatabase.h\"\n"},
        {"desktop/pipeline/AppState.cpp",
         "#include \"../model/Note.h\"\n#include \"transcription/WhisperRecognizer.h\"\n"
         "#include \"transcription/whisper/Engine.h\"\n#include \"intelligence/LLMVendor.h\"\n"},
        {"desktop/ui/Panel.cpp", "#include \"desktop/model/Note.h\"\n#include <QWidget>\n"},
        {"desktop/app/AppDelegate.cpp", "#include \"platform/audio/PulseAudioInput.h\"\n"},
    };
    const auto everyFinding = [](const QString& root) {
        return (includesAgainstTheDirection(root) + storeSideIncludesOutsideItsReaders(root)
                + widgetIncludesInTheLogic(root) + backendIncludesOutsidePlatform(root))
            .join(QLatin1Char('\n'))
            .toStdString();
    };
    const auto keeping = [&keepingTheRules](const SmallTree& tree) {
        for (const auto& [file, text] : keepingTheRules)
            if (!tree.write(file, text)) return false;
        return true;
    };
    {
        SmallTree tree;
        ASSERT_TRUE(tree.isValid() && keeping(tree));
        EXPECT_EQ(everyFinding(tree.root()), "");
    }

    const std::string store =
        ": only ModelContext.cpp, ModelContainer.cpp, StoreHealthCheck.cpp and the codec include "
        "the store side";
    struct Case {
        const char* file;
        const char* include;  // quoted
        std::string finding;
    };
    const Case cases[] = {
        {"core/Log.cpp", "../platform/PlatformFactory.h",
         "core/Log.cpp includes platform/PlatformFactory.h: core includes no other layer"},
        {"core/Log.cpp", "desktop/model/Note.h",
         "core/Log.cpp includes desktop/model/Note.h: core includes no other layer"},
        {"platform/prefs/Preferences.cpp", "../../desktop/model/Note.h",
         "platform/prefs/Preferences.cpp includes desktop/model/Note.h: platform includes core only"},
        {"platform/PlatformFactory.h", "transcription/WhisperRecognizer.h",
         "platform/PlatformFactory.h includes transcription/WhisperRecognizer.h: platform includes core only"},
        {"transcription/whisper/Engine.cpp", "../../platform/audio/PulseAudioInput.h",
         "transcription/whisper/Engine.cpp includes platform/audio/PulseAudioInput.h: transcription/whisper/ includes "
         "core only"},
        {"transcription/whisper/Engine.h", "../WhisperRecognizer.h",
         "transcription/whisper/Engine.h includes transcription/WhisperRecognizer.h: transcription/whisper/ includes "
         "core only"},
        {"transcription/WhisperRecognizer.h", "intelligence/LLMVendor.h",
         "transcription/WhisperRecognizer.h includes intelligence/LLMVendor.h: transcription includes core and "
         "platform only"},
        {"intelligence/LLMVendor.h", "../transcription/WhisperRecognizer.h",
         "intelligence/LLMVendor.h includes transcription/WhisperRecognizer.h: intelligence includes core and platform "
         "only"},
        {"desktop/pipeline/AppState.cpp", "../model/RecordCodec.h",
         "desktop/pipeline/AppState.cpp includes desktop/model/RecordCodec.h" + store},
        {"desktop/model/Note.h", "ModelSchema.h", "desktop/model/Note.h includes desktop/model/ModelSchema.h" + store},
        {"desktop/ui/Panel.cpp", "platform/store/SqliteDatabase.h",
         "desktop/ui/Panel.cpp includes platform/store/SqliteDatabase.h" + store},
    };
    for (const Case& c : cases) {
        SmallTree tree;
        ASSERT_TRUE(tree.isValid() && keeping(tree));
        ASSERT_TRUE(tree.append(c.file, QByteArray("#include \"") + c.include + "\"\n"));
        EXPECT_EQ(everyFinding(tree.root()), c.finding) << c.file << " with " << c.include;
    }
}

// The widgets and the launch see records, never how the store keeps them: the
// codec and the SQLite wrapper stay behind the context.
TEST(CodeLayers, WidgetsDoNotReachTheStoreThroughAnyHeader)
{
    const QString store = QStringLiteral("platform/store/");
    for (const QString& folder : {QStringLiteral("desktop/ui"), QStringLiteral("desktop/app")}) {
        const QStringList files = filesUnder(folder);
        EXPECT_FALSE(files.isEmpty()) << folder.toStdString();
        for (const QString& file : files) {
            const QStringList chain = includeChain(file, store);
            EXPECT_TRUE(chain.isEmpty()) << "reaches the store: " << chain.join(QStringLiteral(" -> ")).toStdString();
        }
    }
    // The walk itself: it follows includes through several headers, and the
    // store's own side does reach the store.
    const QStringList viaHeaders = includeChain(QStringLiteral("desktop/model/ModelContext.cpp"), store);
    EXPECT_GE(viaHeaders.size(), 4) << viaHeaders.join(QStringLiteral(" -> ")).toStdString();
    EXPECT_FALSE(
        includeChain(QStringLiteral("desktop/ui/window/WindowRoot.cpp"), QStringLiteral("desktop/model/StoreTypes.h"))
            .isEmpty());
}

// The patterns themselves, so that a typo cannot let everything through.
TEST(CodeLayers, PatternsKnowBackendsAndWidgets)
{
    struct Case {
        const char* header;
        bool backend;
        bool widget;
    };
    const Case cases[] = {
        {"platform/keys/X11HotKeyEventSource.h", true, false},
        {"platform/audio/PulseAudioInput.h", true, false},
        {"platform/sounds/CanberraSoundPlayer.h", true, false},
        {"platform/secrets/LibsecretStore.h", true, false},
        {"platform/http/QtHttpClient.h", true, false},
        {"platform/selection/LinuxSelectedTextSource.h", true, false},
        {"platform/x11/X11Support.h", true, false},
        {"X11/Xlib.h", true, false},
        {"xcb/xcb.h", true, false},
        {"pulse/pulseaudio.h", true, false},
        {"platform/keys/HotKeyEventSource.h", false, false},
        {"platform/window/WindowSystem.h", false, false},
        {"platform/PlatformFactory.h", false, false},
        {"QWidget", false, true},
        {"QtWidgets/QLabel", false, true},
        {"desktop/ui/panels/CorrectionPanel.h", false, true},
        {"desktop/app/AppDelegate.h", false, true},
        {"QWindow", false, false},
        {"QGuiApplication", false, false},
        {"QCoreApplication", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBackendHeader(QString::fromLatin1(c.header)), c.backend) << c.header;
        EXPECT_EQ(isWidgetHeader(QString::fromLatin1(c.header)), c.widget) << c.header;
    }
}

}  // namespace
