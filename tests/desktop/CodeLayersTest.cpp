#include <QDirIterator>
#include <QFile>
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

QList<Include> includesUnder(const QString& folder)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])"),
                                         QRegularExpression::MultilineOption);
    QList<Include> found;
    QDirIterator it(kSource + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = line.globalMatch(text); match.hasNext();)
            found.append({path.mid(kSource.size()), match.next().captured(1)});
    }
    return found;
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

TEST(CodeLayers, LogicIncludesNoWidgets)
{
    for (const QString& folder :
         {QStringLiteral("desktop/model"), QStringLiteral("desktop/ai"), QStringLiteral("desktop/pipeline"),
          QStringLiteral("desktop/tools"), QStringLiteral("desktop/update"), QStringLiteral("desktop/onboarding"),
          QStringLiteral("desktop/text"), QStringLiteral("desktop/feedback"), QStringLiteral("platform"),
          QStringLiteral("transcription"), QStringLiteral("intelligence"), QStringLiteral("core")}) {
        const QList<Include> includes = includesUnder(folder);
        EXPECT_FALSE(includes.isEmpty()) << folder.toStdString();
        for (const Include& include : includes)
            EXPECT_FALSE(isWidgetHeader(include.header)) << include.file.toStdString() << " includes "
                                                         << include.header.toStdString() << ": widgets live in ui/";
    }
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
