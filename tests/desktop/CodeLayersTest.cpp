#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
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
// Qt's include folder as the build found it, one folder per module.
const QString kQtHeaders = QStringLiteral(QUILO_QT_HEADERS "/");

struct Include {
    QString file;    // relative to src/
    QString header;  // as the compiler finds it: a file of src/ relative to src/
};

// A header as the compiler finds it from `file` (both relative to the source
// root `root`): a quoted include is looked up beside the including file first,
// so "../ui/Panel.h" in desktop/model/ is desktop/ui/Panel.h. Headers found
// through the include path stay as written, but for "." and "..".
QString resolvedInclude(const QString& root, const QString& file, const QString& header, bool quoted)
{
    if (!quoted) return QDir::cleanPath(header);
    const QString beside = QDir::cleanPath(QFileInfo(file).path() + QLatin1Char('/') + header);
    if (header.startsWith(QLatin1String("./")) || header.startsWith(QLatin1String("../"))
        || QFileInfo::exists(root + beside))
        return beside;
    return QDir::cleanPath(header);
}

// The directive of an include line, whichever way it is written: #include,
// GCC's #include_next and #import, with spaces or comments around the parts.
const QString kIncludeDirective =
    QStringLiteral(R"(^[ \t]*#(?:[ \t]|/\*.*?\*/)*(?:include_next|include|import)\b(?:[ \t]|/\*.*?\*/)*)");

// The text of `file` (relative to `root`), its continued lines joined as the
// preprocessor joins them.
QString sourceText(const QString& root, const QString& file)
{
    QFile source(root + file);
    if (!source.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(source.readAll()).replace(QStringLiteral("\\\n"), QString());
}

// The includes of `file` (relative to `root`), resolved.
QStringList includesOf(const QString& root, const QString& file)
{
    static const QRegularExpression line(kIncludeDirective + QStringLiteral(R"(([<"])([^>"\n]+)[>"])"),
                                         QRegularExpression::MultilineOption);
    const QString text = sourceText(root, file);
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

// Our Whisper engine stands on the standard library, Qt Core and a few
// libraries of its own beside core: OpenBLAS for the matrix products, zlib for
// a transcript's compression ratio, the CPU's vector intrinsics, and the
// system's memory mapping for its big buffers.
constexpr const char* kWhisperRule =
    "transcription/whisper/ includes core, the standard library, Qt Core, OpenBLAS, zlib, the CPU's intrinsics and "
    "sys/mman.h only";

const QList<Layer>& layers()
{
    static const QList<Layer> all = {
        {QStringLiteral("transcription/whisper/"), {QStringLiteral("core/")}, kWhisperRule},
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
// system library that only a backend talks to, however its include is written
// (<atspi/atspi.h> or <at-spi-2.0/atspi/atspi.h>, "X11/Xlib.h" or <X11/Xlib.h>):
// Xlib and its extensions, xcb, xkbcommon, libpulse, AT-SPI, libsecret and the
// GLib under both, FFmpeg, libcanberra, SQLite.
bool isBackendHeader(const QString& header)
{
    static const QRegularExpression backend(QStringLiteral(
        R"(^platform/(x11/|[a-z]+/(X11|Pulse|Canberra|Libsecret|Linux|QtHttp|Xdg|Atspi|Ffmpeg)[A-Za-z]*\.h$))"
        R"(|(^|/)(X11|xcb|xkbcommon|pulse|atspi|libsecret|glib|gio|gobject|libav[a-z]*|libsw[a-z]*|libpostproc)/)"
        R"(|(^|/)(canberra|sqlite3|sqlite3ext|glib|glib-object)\.h$)"));
    return backend.match(header).hasMatch();
}

// The Qt module a header belongs to ("QtWidgets" for <QMainWindow>,
// <QtWidgets/QMainWindow>, <qmainwindow.h> or <QtWidgets>), as Qt's include
// folder holds it; empty for a header of no Qt module.
QString qtModuleOf(const QString& header)
{
    static const QStringList modules = QDir(kQtHeaders).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QStringList parts = QDir::cleanPath(header).split(QLatin1Char('/'));
    // Written with its module's folder: <QtWidgets/QLabel>, <qt6/QtWidgets/QLabel>.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (modules.contains(parts.at(i))) return parts.at(i);
    // Written as the module folders on the include path find it: <QLabel>, <qlabel.h>, <QtWidgets>.
    if (parts.size() != 1) return {};
    for (const QString& module : modules)
        if (QFileInfo(kQtHeaders + module + QLatin1Char('/') + parts.first()).isFile()) return module;
    return {};
}

// Qt Widgets and the modules built on it (Svg Widgets, OpenGL Widgets, Print
// Support): those whose list of dependencies names Qt Widgets.
bool isWidgetModule(const QString& module)
{
    static QHash<QString, bool> known;
    if (module.isEmpty()) return false;
    if (module == QLatin1String("QtWidgets")) return true;
    auto it = known.find(module);
    if (it == known.end()) {
        QFile depends(kQtHeaders + module + QLatin1Char('/') + module + QStringLiteral("Depends"));
        it = known.insert(module,
                          depends.open(QIODevice::ReadOnly)
                              && depends.readAll().contains(QByteArrayLiteral("<QtWidgets/QtWidgets>")));
    }
    return *it;
}

// The widgets' and the launch's own headers, and every header of a Qt module built on widgets.
bool isWidgetHeader(const QString& header)
{
    static const QRegularExpression ours(QStringLiteral(R"(^desktop/(ui|app)/)"));
    return ours.match(header).hasMatch() || isWidgetModule(qtModuleOf(header));
}

// The headers of the C++ standard library, the C ones it keeps included.
bool isStandardHeader(const QString& header)
{
    static const QSet<QString> standard = [] {
        QSet<QString> names;
        for (const char* name : {"algorithm",
                                 "any",
                                 "array",
                                 "atomic",
                                 "barrier",
                                 "bit",
                                 "bitset",
                                 "cassert",
                                 "cctype",
                                 "cerrno",
                                 "cfenv",
                                 "cfloat",
                                 "charconv",
                                 "chrono",
                                 "cinttypes",
                                 "climits",
                                 "clocale",
                                 "cmath",
                                 "codecvt",
                                 "compare",
                                 "complex",
                                 "concepts",
                                 "condition_variable",
                                 "coroutine",
                                 "csetjmp",
                                 "csignal",
                                 "cstdarg",
                                 "cstddef",
                                 "cstdint",
                                 "cstdio",
                                 "cstdlib",
                                 "cstring",
                                 "ctime",
                                 "cuchar",
                                 "cwchar",
                                 "cwctype",
                                 "deque",
                                 "exception",
                                 "execution",
                                 "expected",
                                 "filesystem",
                                 "flat_map",
                                 "flat_set",
                                 "format",
                                 "forward_list",
                                 "fstream",
                                 "functional",
                                 "future",
                                 "generator",
                                 "initializer_list",
                                 "iomanip",
                                 "ios",
                                 "iosfwd",
                                 "iostream",
                                 "istream",
                                 "iterator",
                                 "latch",
                                 "limits",
                                 "list",
                                 "locale",
                                 "map",
                                 "mdspan",
                                 "memory",
                                 "memory_resource",
                                 "mutex",
                                 "new",
                                 "numbers",
                                 "numeric",
                                 "optional",
                                 "ostream",
                                 "print",
                                 "queue",
                                 "random",
                                 "ranges",
                                 "ratio",
                                 "regex",
                                 "scoped_allocator",
                                 "semaphore",
                                 "set",
                                 "shared_mutex",
                                 "source_location",
                                 "span",
                                 "spanstream",
                                 "sstream",
                                 "stack",
                                 "stacktrace",
                                 "stdexcept",
                                 "stdfloat",
                                 "stop_token",
                                 "streambuf",
                                 "string",
                                 "string_view",
                                 "strstream",
                                 "syncstream",
                                 "system_error",
                                 "thread",
                                 "tuple",
                                 "type_traits",
                                 "typeindex",
                                 "typeinfo",
                                 "unordered_map",
                                 "unordered_set",
                                 "utility",
                                 "valarray",
                                 "variant",
                                 "vector",
                                 "version",
                                 "assert.h",
                                 "ctype.h",
                                 "errno.h",
                                 "fenv.h",
                                 "float.h",
                                 "inttypes.h",
                                 "limits.h",
                                 "locale.h",
                                 "math.h",
                                 "setjmp.h",
                                 "signal.h",
                                 "stdarg.h",
                                 "stddef.h",
                                 "stdint.h",
                                 "stdio.h",
                                 "stdlib.h",
                                 "string.h",
                                 "time.h",
                                 "uchar.h",
                                 "wchar.h",
                                 "wctype.h"})
            names.insert(QLatin1String(name));
        return names;
    }();
    return standard.contains(header);
}

// What our Whisper engine includes besides core and its own folder, the
// standard library and Qt Core.
bool isWhisperLibraryHeader(const QString& header)
{
    static const QStringList own = {QStringLiteral("cblas.h"), QStringLiteral("zlib.h"), QStringLiteral("immintrin.h"),
                                    QStringLiteral("sys/mman.h")};
    return own.contains(header);
}

// The headers of no layer of src/ (system libraries, Qt) that our Whisper
// engine includes beyond what it stands on, under the source root `root`. The
// direction checks the headers of src/.
QStringList whisperIncludesBeyondItsLibraries(const QString& root = kSource)
{
    QStringList found;
    for (const Include& include : includesUnder(QStringLiteral("transcription/whisper"), root)) {
        const QString& header = include.header;
        if (layerOf(header) || isStandardHeader(header) || isWhisperLibraryHeader(header)
            || qtModuleOf(header) == QLatin1String("QtCore"))
            continue;
        found << include.file + QStringLiteral(" includes ") + header + QStringLiteral(": ")
                + QLatin1String(kWhisperRule);
    }
    return found;
}

// The includes of a backend outside platform/ and app/, under the source root `root`.
QStringList backendIncludesOutsidePlatform(const QString& root = kSource)
{
    QStringList found;
    for (const Include& include : includesUnder(QString(), root)) {
        if (include.file.startsWith(QLatin1String("platform/"))
            || include.file.startsWith(QLatin1String("desktop/app/")))
            continue;
        if (isBackendHeader(include.header))
            found << include.file + QStringLiteral(" includes the backend ") + include.header
                    + QStringLiteral(": only platform/ and app/ include a backend");
    }
    return found;
}

bool isPlatformOrApp(const QString& path)
{
    return path.startsWith(QLatin1String("platform/")) || path.startsWith(QLatin1String("desktop/app/"));
}

// The backends that a file outside platform/ and app/ reaches through headers
// of platform/ and app/ that are no backends themselves (an interface header
// that includes a system library brings the library along), under the source
// root `root`. Its own includes, and those of its folder's headers, are the
// direct check's.
QStringList backendsReachedThroughHeaders(const QString& root = kSource)
{
    QHash<QString, QStringList> includes;  // file -> its includes, resolved
    const auto includesOfFile = [&](const QString& file) -> const QStringList& {
        auto it = includes.find(file);
        if (it == includes.end()) it = includes.insert(file, includesOf(root, file));
        return *it;
    };
    const auto followed = [&root](const QString& header) {
        return isPlatformOrApp(header) && !isBackendHeader(header) && QFileInfo(root + header).isFile();
    };
    QStringList found;
    for (const QString& file : filesUnder(QString(), root)) {
        if (isPlatformOrApp(file)) continue;
        QHash<QString, QString> reachedFrom;
        QStringList queue;
        for (const QString& header : includesOfFile(file))
            if (followed(header) && !reachedFrom.contains(header)) {
                reachedFrom.insert(header, QString());
                queue << header;
            }
        QString reached;
        QString last;
        while (!queue.isEmpty() && reached.isEmpty()) {
            last = queue.takeFirst();
            for (const QString& header : includesOfFile(last)) {
                if (isBackendHeader(header)) {
                    reached = header;
                    break;
                }
                if (followed(header) && !reachedFrom.contains(header)) {
                    reachedFrom.insert(header, last);
                    queue << header;
                }
            }
        }
        if (reached.isEmpty()) continue;
        QStringList through;
        for (QString step = last; !step.isEmpty(); step = reachedFrom.value(step)) through.prepend(step);
        found << file + QStringLiteral(" includes the backend ") + reached + QStringLiteral(" through ")
                + through.join(QStringLiteral(" -> ")) + QStringLiteral(": only platform/ and app/ include a backend");
    }
    return found;
}

// The include lines of files under the source root `root` that name no header
// these checks can read: a header named by a macro is seen by the compiler only.
QStringList includesNotRead(const QString& root = kSource)
{
    static const QRegularExpression unread(kIncludeDirective + QStringLiteral(R"(([^<"\s/].*)$)"),
                                           QRegularExpression::MultilineOption);
    QStringList found;
    for (const QString& file : filesUnder(QString(), root))
        for (auto match = unread.globalMatch(sourceText(root, file)); match.hasNext();)
            found << file + QStringLiteral(" includes ") + match.next().captured(1).trimmed()
                    + QStringLiteral(": an include names its header in <> or \"\"");
    return found;
}

TEST(CodeLayers, OnlyPlatformAndAppIncludeBackends)
{
    const QStringList found = backendIncludesOutsidePlatform();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\ntake backends from platform/PlatformFactory.h";
}

TEST(CodeLayers, NoBackendComesThroughAnInterfaceHeader)
{
    const QStringList found = backendsReachedThroughHeaders();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\nan interface header names no backend";
}

TEST(CodeLayers, WhisperIncludesCoreAndItsOwnLibrariesOnly)
{
    const QStringList found = whisperIncludesBeyondItsLibraries();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(CodeLayers, EveryIncludeNamesItsHeader)
{
    const QStringList found = includesNotRead();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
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
            if (isWidgetHeader(include.header))
                found << include.file + QStringLiteral(" includes ") + include.header
                        + QStringLiteral(": the logic includes no widget (ui/, app/, a Qt Widgets header)");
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
    // Through the include path, <…> is taken as written, but for "." and "..".
    EXPECT_EQ(resolvedInclude(kSource, QStringLiteral("core/Log.cpp"), QStringLiteral("../x.h"), false),
              QStringLiteral("../x.h"));
    EXPECT_EQ(resolvedInclude(kSource, QStringLiteral("core/Log.cpp"), QStringLiteral("X11/./../X11/Xlib.h"), false),
              QStringLiteral("X11/Xlib.h"));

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
              "desktop/model/Store.cpp includes desktop/ui/Panel.h: the logic includes no widget (ui/, app/, a Qt "
              "Widgets header)");
    EXPECT_EQ(backendIncludesOutsidePlatform(tree.root()).join(QLatin1Char('\n')).toStdString(),
              "desktop/pipeline/Recorder.cpp includes the backend platform/audio/PulseAudioInput.h: only platform/ and "
              "app/ include a backend");
}

// Every rule on a small tree that keeps them all, then with one include
// planted at a time, written the ways a contributor writes them: each finding
// names the file, the header and the rule it breaks, one finding per rule.
TEST(CodeLayers, APlantedIncludeIsNamedWithTheRuleItBreaks)
{
    const std::pair<const char*, const char*> keepingTheRules[] = {
        {"core/Log.h", "#pragma once\n#include <QString>\n#include <string>\n"},
        {"core/Log.cpp", "#include \"core/Log.h\"\n#include <unistd.h>\n"},
        {"platform/PlatformFactory.h", "#include \"core/Log.h\"\n"},
        {"platform/prefs/Preferences.cpp", "#include \"../../core/Log.h\"\n#include \"platform/PlatformFactory.h\"\n"},
        {"platform/audio/AudioInput.h", "#include \"core/Log.h\"\n#include <QString>\n"},
        {"platform/audio/PulseAudioInput.h", "#include \"AudioInput.h\"\n#include <pulse/pulseaudio.h>\n"},
        {"platform/audio/AudioFileLoader.cpp", "#include <libavformat/avformat.h>\n"},
        {"platform/selection/LinuxSelectedTextSource.cpp", "#include <atspi/atspi.h>\n#include <X11/Xlib.h>\n"},
        {"platform/store/SqliteDatabase.h", "#include \"core/Log.h\"\n"},
        {"platform/store/SqliteDatabase.cpp", "#include \"SqliteDatabase.h\"\n#include <sqlite3.h>\n"},
        {"transcription/whisper/Engine.h", "#include \"core/Log.h\"\n#include <QString>\n#include <vector>\n"},
        {"transcription/whisper/Engine.cpp",
         "#include \"Engine.h\"\n#include \"../../core/Log.h\"\n#include <cblas.h>\n#include <zlib.h>\n"
         "#include <immintrin.h>\n#include <sys/mman.h>\n#include <QtCore/QFile>\n#include <cmath>\n"},
        {"transcription/WhisperRecognizer.h",
         "#include \"whisper/Engine.h\"\n#include \"../platform/PlatformFactory.h\"\n"},
        {"transcription/WhisperFileTranscriber.cpp", "#include \"platform/audio/AudioFileLoader.h\"\n"},
        {"intelligence/LLMVendor.h", "#include \"core/Log.h\"\n#include \"platform/PlatformFactory.h\"\n"},
        {"intelligence/LLMVendor.cpp", "#include \"LLMVendor.h\"\n#include <QNetworkReply>\n"},
        {"desktop/model/Note.h", "#include \"core/Log.h\"\n#include <QColor>\n"},
        {"desktop/model/ModelSchema.h", "#include \"platform/store/SqliteDatabase.h\"\n"},
        {"desktop/model/RecordCodec.h", "#include \"ModelSchema.h\"\n#include \"Note.h\"\n"},
        {"desktop/model/RecordCodec.cpp", "#include \"desktop/model/RecordCodec.h\"\n"},
        {"desktop/model/ModelContext.cpp", "#include \"RecordCodec.h\"\n"},
        {"desktop/model/ModelContainer.cpp", "#include \"desktop/model/ModelSchema.h\"\n"},
        {"desktop/model/StoreHealthCheck.cpp", "#include \"../../platform/store/SqliteDatabase.h\"\n"},
        {"desktop/pipeline/AppState.cpp",
         "#include \"../model/Note.h\"\n#include \"transcription/WhisperRecognizer.h\"\n"
         "#include \"platform/audio/AudioInput.h\"\n"
         "#include \"transcription/whisper/Engine.h\"\n#include \"intelligence/LLMVendor.h\"\n#include <QWindow>\n"
         "#include <QGuiApplication>\n#include <QtGui/QClipboard>\n#include <QDBusConnection>\n"},
        {"desktop/ui/Panel.cpp",
         "#include \"desktop/model/Note.h\"\n#include <QWidget>\n#include <QMainWindow>\n#include <QSvgWidget>\n"},
        {"desktop/app/AppDelegate.cpp", "#include \"platform/audio/PulseAudioInput.h\"\n#include <X11/Xlib.h>\n"},
    };
    const auto everyFinding = [](const QString& root) {
        return (includesAgainstTheDirection(root) + storeSideIncludesOutsideItsReaders(root)
                + widgetIncludesInTheLogic(root) + backendIncludesOutsidePlatform(root)
                + backendsReachedThroughHeaders(root) + whisperIncludesBeyondItsLibraries(root) + includesNotRead(root))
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
    const std::string whisper = std::string(": ") + kWhisperRule;
    const std::string backend = ": only platform/ and app/ include a backend";
    const std::string widget = ": the logic includes no widget (ui/, app/, a Qt Widgets header)";
    struct Case {
        const char* file;
        const char* line;  // the include line as written
        std::string finding;
    };
    const Case cases[] = {
        // The direction between the libraries.
        {"core/Log.cpp", "#include \"../platform/PlatformFactory.h\"",
         "core/Log.cpp includes platform/PlatformFactory.h: core includes no other layer"},
        {"core/Log.cpp", "#include \"desktop/model/Note.h\"",
         "core/Log.cpp includes desktop/model/Note.h: core includes no other layer"},
        {"platform/prefs/Preferences.cpp", "#include \"../../desktop/model/Note.h\"",
         "platform/prefs/Preferences.cpp includes desktop/model/Note.h: platform includes core only"},
        {"platform/PlatformFactory.h", "#include <transcription/WhisperRecognizer.h>",
         "platform/PlatformFactory.h includes transcription/WhisperRecognizer.h: platform includes core only"},
        {"transcription/whisper/Engine.h", "#include \"../WhisperRecognizer.h\"",
         "transcription/whisper/Engine.h includes transcription/WhisperRecognizer.h" + whisper},
        {"transcription/WhisperRecognizer.h", "#include \"intelligence/LLMVendor.h\"",
         "transcription/WhisperRecognizer.h includes intelligence/LLMVendor.h: transcription includes core and "
         "platform only"},
        {"intelligence/LLMVendor.h", "#include \"../transcription/WhisperRecognizer.h\"",
         "intelligence/LLMVendor.h includes transcription/WhisperRecognizer.h: intelligence includes core and platform "
         "only"},
        // The store side.
        {"desktop/pipeline/AppState.cpp", "#include \"../model/RecordCodec.h\"",
         "desktop/pipeline/AppState.cpp includes desktop/model/RecordCodec.h" + store},
        {"desktop/model/Note.h", "#include \"ModelSchema.h\"",
         "desktop/model/Note.h includes desktop/model/ModelSchema.h" + store},
        {"desktop/ui/Panel.cpp", "#include \"platform/store/SqliteDatabase.h\"",
         "desktop/ui/Panel.cpp includes platform/store/SqliteDatabase.h" + store},
        // Our Whisper engine: core and its own libraries, nothing of the platform, whatever the form.
        {"transcription/whisper/Engine.cpp", "#include \"../../platform/audio/PulseAudioInput.h\"",
         "transcription/whisper/Engine.cpp includes platform/audio/PulseAudioInput.h" + whisper
             + "\ntranscription/whisper/Engine.cpp includes the backend platform/audio/PulseAudioInput.h" + backend},
        {"transcription/whisper/Engine.cpp", "#include <X11/Xlib.h>",
         "transcription/whisper/Engine.cpp includes the backend X11/Xlib.h" + backend
             + "\ntranscription/whisper/Engine.cpp includes X11/Xlib.h" + whisper},
        {"transcription/whisper/Engine.cpp", "#include <pulse/pulseaudio.h>",
         "transcription/whisper/Engine.cpp includes the backend pulse/pulseaudio.h" + backend
             + "\ntranscription/whisper/Engine.cpp includes pulse/pulseaudio.h" + whisper},
        {"transcription/whisper/Engine.h", "#include <QNetworkReply>",
         "transcription/whisper/Engine.h includes QNetworkReply" + whisper},
        {"transcription/whisper/Engine.h", "#include <QtGui/QImage>",
         "transcription/whisper/Engine.h includes QtGui/QImage" + whisper},
        {"transcription/whisper/Engine.h", "#include <zstd.h>",
         "transcription/whisper/Engine.h includes zstd.h" + whisper},
        {"transcription/whisper/Engine.h", "#include <QWidget>",
         "transcription/whisper/Engine.h includes QWidget" + widget
             + "\ntranscription/whisper/Engine.h includes QWidget" + whisper},
        // A backend outside platform/ and app/, however its include is written.
        {"intelligence/LLMVendor.cpp", "#include <atspi/atspi.h>",
         "intelligence/LLMVendor.cpp includes the backend atspi/atspi.h" + backend},
        {"intelligence/LLMVendor.cpp", "#include <at-spi-2.0/atspi/atspi.h>",
         "intelligence/LLMVendor.cpp includes the backend at-spi-2.0/atspi/atspi.h" + backend},
        {"desktop/pipeline/AppState.cpp", "#include \"X11/Xlib.h\"",
         "desktop/pipeline/AppState.cpp includes the backend X11/Xlib.h" + backend},
        {"desktop/pipeline/AppState.cpp", "#  include_next /* the system's */ <X11/extensions/XTest.h>",
         "desktop/pipeline/AppState.cpp includes the backend X11/extensions/XTest.h" + backend},
        {"desktop/pipeline/AppState.cpp", "#include \\\n  <xcb/xcb.h>",
         "desktop/pipeline/AppState.cpp includes the backend xcb/xcb.h" + backend},
        {"desktop/pipeline/AppState.cpp", "#include <xkbcommon/xkbcommon.h>",
         "desktop/pipeline/AppState.cpp includes the backend xkbcommon/xkbcommon.h" + backend},
        {"transcription/WhisperFileTranscriber.cpp", "#include <libavformat/avformat.h>",
         "transcription/WhisperFileTranscriber.cpp includes the backend libavformat/avformat.h" + backend},
        {"transcription/WhisperFileTranscriber.cpp", "#include <libswresample/swresample.h>",
         "transcription/WhisperFileTranscriber.cpp includes the backend libswresample/swresample.h" + backend},
        {"core/Log.cpp", "#include <canberra.h>", "core/Log.cpp includes the backend canberra.h" + backend},
        {"desktop/model/Note.h", "#include <sqlite3.h>",
         "desktop/model/Note.h includes the backend sqlite3.h" + backend},
        {"desktop/model/Note.h", "#include <libsecret-1/libsecret/secret.h>",
         "desktop/model/Note.h includes the backend libsecret-1/libsecret/secret.h" + backend},
        {"desktop/model/Note.h", "#include <glib.h>", "desktop/model/Note.h includes the backend glib.h" + backend},
        {"desktop/ui/Panel.cpp", "#include <X11/Xlib.h>",
         "desktop/ui/Panel.cpp includes the backend X11/Xlib.h" + backend},
        {"desktop/ui/Panel.cpp", "#include \"../../platform/selection/AtspiObjectRefs.h\"",
         "desktop/ui/Panel.cpp includes the backend platform/selection/AtspiObjectRefs.h" + backend},
        // A backend brought along by an interface header.
        {"platform/audio/AudioInput.h", "#include <pulse/pulseaudio.h>",
         "desktop/pipeline/AppState.cpp includes the backend pulse/pulseaudio.h through platform/audio/AudioInput.h"
             + backend},
        {"platform/audio/AudioInput.h", "#include \"PulseAudioInput.h\"",
         "desktop/pipeline/AppState.cpp includes the backend platform/audio/PulseAudioInput.h through "
         "platform/audio/AudioInput.h"
             + backend},
        // A Qt Widgets header in the logic, by the module it belongs to.
        {"desktop/pipeline/AppState.cpp", "#include <QMainWindow>",
         "desktop/pipeline/AppState.cpp includes QMainWindow" + widget},
        {"desktop/pipeline/AppState.cpp", "#include <QtWidgets/qmainwindow.h>",
         "desktop/pipeline/AppState.cpp includes QtWidgets/qmainwindow.h" + widget},
        {"desktop/model/Note.h", "#include <QtWidgets>", "desktop/model/Note.h includes QtWidgets" + widget},
        {"desktop/model/Note.h", "#include <QTreeView>", "desktop/model/Note.h includes QTreeView" + widget},
        {"platform/PlatformFactory.h", "#include <QSvgWidget>",
         "platform/PlatformFactory.h includes QSvgWidget" + widget},
        {"intelligence/LLMVendor.cpp", "#include <QPrinter>", "intelligence/LLMVendor.cpp includes QPrinter" + widget},
        {"desktop/pipeline/AppState.cpp", "#include \"../ui/Panel.h\"",
         "desktop/pipeline/AppState.cpp includes desktop/ui/Panel.h" + widget},
        // A header named by a macro: the compiler alone could tell which.
        {"desktop/pipeline/AppState.cpp", "#include QUILO_WINDOW_HEADER",
         "desktop/pipeline/AppState.cpp includes QUILO_WINDOW_HEADER: an include names its header in <> or \"\""},
    };
    for (const Case& c : cases) {
        SmallTree tree;
        ASSERT_TRUE(tree.isValid() && keeping(tree));
        ASSERT_TRUE(tree.append(c.file, QByteArray(c.line) + "\n"));
        EXPECT_EQ(everyFinding(tree.root()), c.finding) << c.file << " with " << c.line;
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

// The patterns themselves, so that a typo cannot let everything through, and
// Qt's include folder as the build found it.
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
        {"platform/pulse/PulseClient.h", true, false},
        {"platform/sounds/CanberraSoundPlayer.h", true, false},
        {"platform/secrets/LibsecretStore.h", true, false},
        {"platform/http/QtHttpClient.h", true, false},
        {"platform/selection/LinuxSelectedTextSource.h", true, false},
        {"platform/selection/AtspiObjectRefs.h", true, false},
        {"platform/login/XdgAutostartLoginItem.h", true, false},
        {"platform/audio/FfmpegLog.h", true, false},
        {"platform/x11/X11Support.h", true, false},
        {"X11/Xlib.h", true, false},
        {"X11/extensions/record.h", true, false},
        {"xcb/xcb.h", true, false},
        {"xkbcommon/xkbcommon-x11.h", true, false},
        {"pulse/pulseaudio.h", true, false},
        {"atspi/atspi.h", true, false},
        {"at-spi-2.0/atspi/atspi-constants.h", true, false},
        {"libsecret/secret.h", true, false},
        {"glib.h", true, false},
        {"gio/gio.h", true, false},
        {"libavcodec/avcodec.h", true, false},
        {"libavutil/opt.h", true, false},
        {"libswresample/swresample.h", true, false},
        {"canberra.h", true, false},
        {"sqlite3.h", true, false},
        {"platform/keys/HotKeyEventSource.h", false, false},
        {"platform/window/WindowSystem.h", false, false},
        {"platform/audio/AudioFileLoader.h", false, false},
        {"platform/PlatformFactory.h", false, false},
        {"cblas.h", false, false},
        {"unistd.h", false, false},
        {"QWidget", false, true},
        {"QMainWindow", false, true},
        {"QtWidgets/QLabel", false, true},
        {"QtWidgets/qlabel.h", false, true},
        {"qlabel.h", false, true},
        {"QtWidgets", false, true},
        {"QSvgWidget", false, true},
        {"QOpenGLWidget", false, true},
        {"desktop/ui/panels/CorrectionPanel.h", false, true},
        {"desktop/app/AppDelegate.h", false, true},
        {"QWindow", false, false},
        {"QGuiApplication", false, false},
        {"QCoreApplication", false, false},
        {"QFileSystemModel", false, false},  // Qt Gui's since Qt 6
        {"QSvgRenderer", false, false},
        {"QtCore/QString", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBackendHeader(QString::fromLatin1(c.header)), c.backend) << c.header;
        EXPECT_EQ(isWidgetHeader(QString::fromLatin1(c.header)), c.widget) << c.header;
    }
    const std::pair<const char*, const char*> modules[] = {
        {"QString", "QtCore"},   {"qstring.h", "QtCore"},           {"QtCore", "QtCore"}, {"QImage", "QtGui"},
        {"QLabel", "QtWidgets"}, {"QtWidgets/QLabel", "QtWidgets"}, {"vector", ""},       {"desktop/model/Note.h", ""},
    };
    for (const auto& [header, module] : modules)
        EXPECT_EQ(qtModuleOf(QString::fromLatin1(header)).toStdString(), module) << header;
    for (const char* header : {"vector", "cstdio", "expected", "stdio.h"})
        EXPECT_TRUE(isStandardHeader(QString::fromLatin1(header))) << header;
    for (const char* header : {"unistd.h", "cblas.h", "bits/stl_vector.h", "QString"})
        EXPECT_FALSE(isStandardHeader(QString::fromLatin1(header))) << header;
}

}  // namespace
