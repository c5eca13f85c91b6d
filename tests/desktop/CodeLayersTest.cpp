#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
            if (include.file.startsWith(QLatin1String("transcription/whisper/"))) continue;  // knows no platform at all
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
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path() + QLatin1Char('/');
    const auto write = [&root](const QString& file, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root + file).path());
        QFile out(root + file);
        return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
    };
    ASSERT_TRUE(write(QStringLiteral("core/Log.h"), "#pragma once\n"));
    ASSERT_TRUE(write(QStringLiteral("desktop/ui/Panel.h"), "#pragma once\n"));
    ASSERT_TRUE(write(QStringLiteral("desktop/model/Store.cpp"), "#include \"Store.h\"\n#include \"../ui/Panel.h\"\n"));
    ASSERT_TRUE(write(QStringLiteral("desktop/model/Store.h"), "#pragma once\n#include \"../../core/Log.h\"\n"));
    ASSERT_TRUE(write(QStringLiteral("desktop/pipeline/Recorder.cpp"),
                      "#include \"../../platform/audio/PulseAudioInput.h\"\n"));
    ASSERT_TRUE(write(QStringLiteral("desktop/ui/Panel.cpp"), "#include \"Panel.h\"\n"));
    EXPECT_EQ(widgetIncludesInTheLogic(root).join(QLatin1Char('\n')).toStdString(),
              "desktop/model/Store.cpp includes desktop/ui/Panel.h");
    EXPECT_EQ(backendIncludesOutsidePlatform(root).join(QLatin1Char('\n')).toStdString(),
              "desktop/pipeline/Recorder.cpp includes the backend platform/audio/PulseAudioInput.h");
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
