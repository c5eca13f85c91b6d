#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

// The rules of docs/ARCHITECTURE.md that a compiler cannot see: which folder
// may include what. The split build targets catch a widget used in the logic
// only once something links it; these catch the include itself.
namespace {

const QString kSource = QStringLiteral(QUILO_SOURCE_DIR "/src/");

struct Include {
    QString file;  // relative to src/
    QString header;
};

QStringList includesOf(const QString& path)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])"),
                                         QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList headers;
    for (auto match = line.globalMatch(text); match.hasNext();) headers << match.next().captured(1);
    return headers;
}

QStringList filesUnder(const QString& folder)  // relative to src/
{
    QStringList files;
    QDirIterator it(kSource + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(kSource.size());
    files.sort();
    return files;
}

QList<Include> includesUnder(const QString& folder)
{
    QList<Include> found;
    for (const QString& file : filesUnder(folder))
        for (const QString& header : includesOf(kSource + file)) found.append({file, header});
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
        const QString folder = QFileInfo(from).path() + QLatin1Char('/');
        for (const QString& header : includesOf(kSource + from)) {
            if (QFileInfo::exists(kSource + header))
                resolved << header;
            else if (QFileInfo::exists(kSource + folder + header))
                resolved << QDir::cleanPath(folder + header);
        }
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

TEST(CodeLayers, OnlyPlatformAndAppIncludeBackends)
{
    for (const QString& folder : {QStringLiteral("core"), QStringLiteral("transcription"),
                                  QStringLiteral("intelligence"), QStringLiteral("desktop")}) {
        for (const Include& include : includesUnder(folder)) {
            if (include.file.startsWith(QLatin1String("desktop/app/"))) continue;
            if (include.file.startsWith(QLatin1String("transcription/whisper/"))) continue;  // knows no platform at all
            EXPECT_FALSE(isBackendHeader(include.header))
                << include.file.toStdString() << " includes the backend " << include.header.toStdString()
                << ": take it from platform/PlatformFactory.h";
        }
    }
}

// Every folder of src/ but the widgets' and the launch's, as the build globs
// them: a new folder of the logic is checked without being named here.
QStringList logicFolders()
{
    QStringList folders;
    const auto subfolders = [](const QString& folder) {
        return QDir(kSource + folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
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

TEST(CodeLayers, LogicIncludesNoWidgets)
{
    const QStringList folders = logicFolders();
    for (const char* known : {"core", "platform", "transcription", "intelligence", "desktop/model", "desktop/pipeline"})
        EXPECT_TRUE(folders.contains(QLatin1String(known))) << known;
    for (const QString& folder : folders) {
        const QList<Include> includes = includesUnder(folder);
        EXPECT_FALSE(includes.isEmpty()) << folder.toStdString();
        for (const Include& include : includes)
            EXPECT_FALSE(isWidgetHeader(include.header)) << include.file.toStdString() << " includes "
                                                         << include.header.toStdString() << ": widgets live in ui/";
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
