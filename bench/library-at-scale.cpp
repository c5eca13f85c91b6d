// The library pages after a year of dictations: a generated store of 20,000
// dictations of about 470 characters in several scripts (one of them 5 MB)
// and 5,000 notes. Run it inside the test session:
//
//   scripts/with-test-session build/bin/library-at-scale [--recordings N] [--notes N]
//       [--big-megabytes N] [--query TEXT] [--hindi-recordings N] [--hindi-query TEXT] [--runs N]
//       [--only window|program|launch] [--program-environment NAME=VALUE ...]
//
// The program's memory: build/bin/quilo-desktop itself, started in a home of
// its own as a user has it (a Whisper model installed, onboarding done), on a
// copy of the store and on an empty one. Its resident memory (VmRSS of
// /proc/PID/status, what a system monitor shows) is read 15 s after its window
// shows, and again once the user has opened History, then Notes, then History
// again, searched for the long dictation, chosen it and cleared the search:
// History shown with the row of megabytes selected. The window is driven
// from outside, as a user does it: the places of its controls come from its
// accessibility tree, the clicks and keys from xdotool. Both runs join the
// accessibility bus, so what that costs is in both figures alike.
// --program-environment adds a variable to the runs on the library (not on
// the empty store), to run the program under a heap profiler: heaptrack's
// preload library as LD_PRELOAD, and DUMP_HEAPTRACK_OUTPUT naming a pipe that
// heaptrack_interpret reads. The program is then killed once measured, so
// that what it held at that moment shows as never freed.
//
// The launch: the program on a copy of the store and on an empty one, pinned
// to one core (the last this process may use; the bench itself keeps to the
// others) that a busy loop shares with it. From the moment its window shows
// until 10 s after its launch steps are done and its dictations are read for
// the lists, the window is pinged as a window manager does (_NET_WM_PING) and
// the answer awaited: the longest wait is the launch's longest unanswered
// moment (the tray answers on the same thread). Then the program is started
// once more and sent SIGTERM as its window shows: the time until it is gone.
// Run it pinned, for example under taskset -c 6,7.
//
// The pages' timing: each run opens the generated store in this process's
// own copy of the main window, and one run a library of Hindi dictations
// (about 470 characters each, no notes), whose letters join with marks, for
// the search. A run prints, in milliseconds:
//   - history: from the click on the sidebar's History entry to the list
//     painted with its rows;
//   - keystroke: from each key typed into the search field to the list
//     painted with exactly the rows that match what has been typed so far
//     (the next key is typed once the last one is answered), and the slowest;
//   - burst: the whole query typed at 30 ms a key, from the first key to the
//     list painted with the last answer;
//   - stored: saving one new dictation while History is shown, until the list
//     is painted with it on top;
//   - notes and status: the same click-to-painted for those pages;
//   - select_big: back on History, from the click on the row of megabytes to
//     its detail painted.
// The figures that have a goal print it beside them.

#include "core/Paths.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/LibraryListing.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/library/LibraryList.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/prefs/FakePreferences.h"
#include "support/AccessibleApplication.h"
#include "support/ProgramRun.h"
#include "support/ShellSupport.h"
#include "support/WindowPinger.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sched.h>
#include <vector>

// After Qt's headers, and without the names Xlib defines that Qt's events use.
#include <X11/Xlib.h>
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef None
#undef Bool
#undef Status
#undef Expose
#undef Unsorted

using namespace quilo;

namespace {

struct Options {
    int recordings = 20000;
    int notes = 5000;
    int bigMegabytes = 5;
    QString query = QStringLiteral("dictation 1999");
    int hindiRecordings = 20000;
    QString hindiQuery = QStringLiteral("\u092C\u0948\u0920\u0915 \u0915\u0940");  // "meeting of"
    bool hindi = false;  // the library generated is the Hindi one
    int runs = 3;
    QString only;  // "window" or "program": that part alone
    // Set for the program's runs on the library (not the empty store's), to
    // run it under a heap profiler: heaptrack's preload library and its
    // output pipe, for example.
    QStringList programEnvironment;
};

// What the figures should stay within, in milliseconds (megabytes for memory).
const std::map<QString, double>& goals()
{
    static const std::map<QString, double> limits{
        {QStringLiteral("keystroke_median"), 50},
        {QStringLiteral("keystroke_slowest"), 50},
        {QStringLiteral("select_big"), 200},
        {QStringLiteral("program_start_memory_above_empty"), 50},
        {QStringLiteral("program_library_memory_above_empty"), 50},
        {QStringLiteral("launch_longest_unanswered"), 1000},
        {QStringLiteral("launch_quit_on_sigterm"), 1000},
        {QStringLiteral("hindi_keystroke_median"), 50},
        {QStringLiteral("hindi_keystroke_slowest"), 50},
    };
    return limits;
}

const QStringList& vocabulary()
{
    static const QStringList words =
        QStringLiteral(
            "the a to and of in for on with about meeting report quarterly please send call tomorrow morning "
            "project review draft email client budget update team notes idea follow up schedule week agenda "
            "summary decision action item customer feedback release plan design code test build ship write "
            "read check think remember buy milk bread coffee lunch dinner travel flight hotel invoice price "
            "café naïve résumé über straße")
            .split(QLatin1Char(' '));
    return words;
}

// Everyday Hindi words: consonants joined with vowel signs, viramas and nuktas.
const QStringList& hindiVocabulary()
{
    static const QStringList words =
        QStringLiteral(
            "\u092C\u0948\u0920\u0915 \u0930\u093F\u092A\u094B\u0930\u094D\u091F \u0915\u0943\u092A\u092F\u093E "
            "\u092D\u0947\u091C\u0947\u0902 \u0915\u0932 \u0938\u0941\u092C\u0939 "
            "\u092A\u0930\u093F\u092F\u094B\u091C\u0928\u093E \u0938\u092E\u0940\u0915\u094D\u0937\u093E "
            "\u0917\u094D\u0930\u093E\u0939\u0915 \u092C\u091C\u091F \u091F\u0940\u092E "
            "\u0935\u093F\u091A\u093E\u0930 \u0938\u092A\u094D\u0924\u093E\u0939 "
            "\u0938\u093E\u0930\u093E\u0902\u0936 \u0928\u093F\u0930\u094D\u0923\u092F "
            "\u0915\u093E\u0930\u094D\u092F \u092F\u094B\u091C\u0928\u093E \u092A\u0922\u093C\u0947\u0902 "
            "\u0926\u0942\u0927 \u0930\u094B\u091F\u0940 \u0926\u094B\u092A\u0939\u0930 "
            "\u092F\u093E\u0924\u094D\u0930\u093E \u0909\u0921\u093C\u093E\u0928 \u0915\u0940\u092E\u0924 "
            "\u0914\u0930 \u0915\u093E \u0915\u0940 \u0915\u0947 \u092E\u0947\u0902 \u0938\u0947 "
            "\u092A\u0930 \u0939\u0948 \u0939\u0948\u0902 \u0925\u093E")
            .split(QLatin1Char(' '));
    return words;
}

// German (its nouns and the starts of its sentences in capitals, umlauts and
// sharp s among them), Chinese and Bengali words, for a library of the
// scripts users keep.
const QStringList& germanVocabulary()
{
    static const QStringList words =
        QStringLiteral(
            "Besprechung Bericht Quartal bitte senden Anruf morgen früh Projekt Überprüfung Entwurf Nachricht "
            "Kunde Haushalt Änderung Mannschaft Notizen Idee Woche Tagesordnung Zusammenfassung Entscheidung "
            "Aufgabe Rückmeldung Veröffentlichung Größe Straße Grüße Öffnungszeiten Überweisung Rechnung Preis "
            "Mittagessen Reise Flug Übernachtung Kaffee Brot Milch der die das und mit für über auf nach GRÖẞE "
            "ÄNDERUNG DRINGEND")
            .split(QLatin1Char(' '));
    return words;
}

const QStringList& chineseVocabulary()
{
    static const QStringList words =
        QStringLiteral(
            "会议 报告 季度 请 发送 电话 明天 上午 项目 审查 草稿 邮件 客户 预算 更新 团队 笔记 想法 安排 "
            "本周 议程 摘要 决定 任务 反馈 发布 计划 设计 代码 测试 出差 航班 酒店 发票 价格 午饭 咖啡 "
            "的 了 和 在 是 我们 他们 一个 这个")
            .split(QLatin1Char(' '));
    return words;
}

const QStringList& bengaliVocabulary()
{
    static const QStringList words = QStringLiteral(
                                         "সভা প্রতিবেদন অনুগ্রহ পাঠান কাল সকাল প্রকল্প পর্যালোচনা খসড়া চিঠি গ্রাহক বাজেট দল "
                                         "ভাবনা সপ্তাহ সারাংশ সিদ্ধান্ত কাজ মতামত পরিকল্পনা যাত্রা বিমান দাম দুপুর কফি রুটি "
                                         "দুধ এবং আমি আমরা তারা এই সেই করা হবে ছিল")
                                         .split(QLatin1Char(' '));
    return words;
}

QString words(QRandomGenerator& random, int count, const QStringList& vocabulary = ::vocabulary())
{
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) out << vocabulary.at(int(random.bounded(vocabulary.size())));
    QString text = out.join(QLatin1Char(' '));
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

// A dictation of 300 to 640 characters (470 on average), numbered so that a
// search finds a few of them, in the scripts users keep: English with a few
// accented words, German with its capitals, Hindi, Chinese and Bengali, each
// made in one of a few applications.
Recording dictation(QRandomGenerator& random, int number)
{
    static const QStringList applications{QStringLiteral("firefox"), QStringLiteral("thunderbird"),
                                          QStringLiteral("slack"), QStringLiteral("code"),
                                          QStringLiteral("libreoffice-writer")};
    struct Script {
        const QStringList& vocabulary;
        const char* language;
    };
    const quint32 pick = random.bounded(10u);
    const Script script = pick < 4 ? Script{vocabulary(), "en"}
        : pick < 6                 ? Script{germanVocabulary(), "de"}
        : pick < 8                 ? Script{hindiVocabulary(), "hi"}
        : pick < 9                 ? Script{chineseVocabulary(), "zh"}
                                   : Script{bengaliVocabulary(), "bn"};
    const qsizetype length = 300 + qsizetype(random.bounded(341u));
    QString text = QStringLiteral("Dictation %1: ").arg(number);
    while (text.size() < length) text += words(random, 8, script.vocabulary) + QLatin1Char(' ');
    return Recording::make(text.trimmed(), QString::fromLatin1(script.language), std::nullopt,
                           applications.at(int(random.bounded(quint32(applications.size())))));
}

// A year of dictations, 60 a day, newest now; every one numbered so that a
// search can find a few of them ("dictation 1999" finds 1999 and 19990…).
// The settings say that onboarding is done, as a user's do.
void generate(const QString& path, const Options& options)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto opened = ModelContainer::open(path);
    if (!opened) qFatal("cannot create the store: %s", qPrintable(opened.error().message));
    ModelContext& context = (*opened)->mainContext();
    QRandomGenerator random(20261214);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 span = 365LL * 24 * 3600 * 1000;
    for (int i = 0; i < options.recordings; ++i) {
        Recording r = options.hindi
            ? Recording::make(words(random, 65 + int(random.bounded(30)), hindiVocabulary()), QStringLiteral("hi"))
            : dictation(random, i);
        r.createdAt = now.addMSecs(-span * (options.recordings - i) / options.recordings);
        context.insert(r);
    }
    if (options.bigMegabytes > 0) {
        QString big;
        big.reserve(options.bigMegabytes * 1024 * 1024);
        // In every script of the library by turns, and among the newest: the
        // tray lists it.
        const QStringList* scripts[] = {&vocabulary(), &germanVocabulary(), &hindiVocabulary(), &chineseVocabulary(),
                                        &bengaliVocabulary()};
        for (int part = 0; big.size() < options.bigMegabytes * 1024 * 1024; ++part)
            big += words(random, 50, *scripts[part % 5]) + QLatin1Char(' ');
        Recording r = Recording::make(QStringLiteral("A very long dictation: ") + big, QStringLiteral("en"));
        r.createdAt = now.addSecs(-3600);
        context.insert(r);
    }
    for (int i = 0; i < options.notes; ++i) {
        Note n = Note::make(QStringLiteral("Note %1: ").arg(i) + words(random, 5 + int(random.bounded(56))));
        n.createdAt = now.addMSecs(-span * (options.notes - i) / options.notes);
        context.insert(n);
    }
    AppSettings settings = AppSettings::makeDefault();
    settings.language = QStringLiteral("en");
    settings.onboardingCompleted = true;
    context.insert(settings);
    if (auto saved = context.save(); !saved) qFatal("cannot fill the store: %s", qPrintable(saved.error().message));
}

// Remembers when a widget was last painted.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
};

double elapsedMs(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Turns the event loop until `done` holds after a paint of `widget()`; the
// answer's time includes that paint. -1 when it never happens.
double untilPainted(const QElapsedTimer& timer, const std::function<QWidget*()>& widget,
                    const std::function<bool()>& done)
{
    PaintWatch watch;
    QWidget* watched = nullptr;
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QWidget* now = widget();
        if (now && now != watched) {
            if (watched) watched->removeEventFilter(&watch);
            watched = now;
            watched->installEventFilter(&watch);
            watch.paints = 0;
            now->update();
        }
        if (watched && done() && watch.paints > 0) {
            const double ms = elapsedMs(timer);
            watched->removeEventFilter(&watch);
            return ms;
        }
        // A done list that has not been painted yet is painted on the next turn.
        if (watched && done() && watch.paints == 0) watched->update();
        QThread::usleep(100);
    }
    if (watched) watched->removeEventFilter(&watch);
    return -1;
}

void click(QWidget* target, const QPoint& at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

void clickTab(ui::Sidebar* sidebar, MainWindowTab tab)
{
    const QRect row = sidebar->visualItemRect(sidebar->itemForTab(tab));
    click(sidebar->viewport(), row.center());
}

void type(QWidget* field, QChar character)
{
    const QString text(character);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &release);
}

// The rows (not section headers) a library list shows, counted again only
// after its model changed, so that watching costs the list nothing.
int listedRows(QAbstractItemView* list)
{
    struct Count {
        QPointer<QAbstractItemModel> model;
        bool dirty = true;
        int rows = 0;
    };
    static std::map<QAbstractItemView*, std::shared_ptr<Count>> counts;
    if (!list) return -1;
    auto& count = counts[list];
    QAbstractItemModel* model = list->model();
    if (!count || count->model != model) {
        count = std::make_shared<Count>();
        count->model = model;
        const std::weak_ptr<Count> weak = count;
        const auto dirty = [weak] {
            if (auto c = weak.lock()) c->dirty = true;
        };
        QObject::connect(model, &QAbstractItemModel::modelReset, model, dirty);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model, dirty);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, dirty);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, model, dirty);
        QObject::connect(model, &QAbstractItemModel::dataChanged, model, dirty);
    }
    if (count->dirty) {
        count->dirty = false;
        count->rows = 0;
        for (int i = 0; i < model->rowCount(); ++i)
            if (!model->index(i, 0).data(ui::LibraryList::kIsHeaderRole).toBool()) ++count->rows;
    }
    return count->rows;
}

QString topRow(QAbstractItemView* list)
{
    QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i)
        if (!model->index(i, 0).data(ui::LibraryList::kIsHeaderRole).toBool())
            return model->index(i, 0).data().toString();
    return {};
}

// One measuring run on the store at `path`; prints "name value" lines.
int measure(const QString& original, const Options& options)
{
    // A copy, so that what a run stores is not there for the next one.
    QTemporaryDir copy;
    const QString path = copy.filePath(QStringLiteral("QuiloDesktop.sqlite"));
    if (!QFile::copy(original, path)) qFatal("cannot copy the store");
    auto opened = ModelContainer::open(path);
    if (!opened) qFatal("cannot open the store: %s", qPrintable(opened.error().message));
    ModelContainer& container = **opened;
    // What the search should find, counted here with the program's own rule (untimed).
    std::vector<int> expected;
    {
        auto all = container.mainContext().fetch<Recording>({.skipUndecodable = true});
        for (int n = 1; n <= options.query.size(); ++n) {
            const QString typed = options.query.left(n);
            int count = 0;
            for (const Recording& r : *all)
                if (librarySearchMatches(r.content, typed)) ++count;
            expected.push_back(count);
        }
    }

    platform::FakePreferences preferences;
    ui::StandaloneWindowState state;
    state.setIsOnboarded(true);
    ui::WindowRootOptions windowOptions;
    windowOptions.quit = [] {};
    ui::WindowRoot root(state, container, preferences, windowOptions);
    root.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) QCoreApplication::processEvents();
    auto* sidebar = root.findChild<ui::Sidebar*>();
    const auto list = [&root](const char* name) {
        return root.findChild<QAbstractItemView*>(QString::fromLatin1(name));
    };
    const auto viewport = [&](const char* name) -> QWidget* {
        QAbstractItemView* view = list(name);
        return view && view->isVisible() ? view->viewport() : nullptr;
    };
    std::map<QString, double> figures;
    const int recordings = options.recordings + (options.bigMegabytes > 0 ? 1 : 0);

    QElapsedTimer timer;
    timer.start();
    clickTab(sidebar, MainWindowTab::history);
    figures["history"] = untilPainted(
        timer, [&] { return viewport("history.list"); },
        [&] { return listedRows(list("history.list")) == recordings; });

    auto* search = root.findChild<QLineEdit*>(QStringLiteral("history.search"));
    search->setFocus();
    std::vector<double> keys;
    for (qsizetype n = 0; n < options.query.size(); ++n) {
        timer.restart();
        type(search, options.query.at(n));
        const int want = expected[std::size_t(n)];
        keys.push_back(untilPainted(
            timer, [&] { return viewport("history.list"); },
            [&] { return search->text() == options.query.left(n + 1) && listedRows(list("history.list")) == want; }));
    }
    std::sort(keys.begin(), keys.end());
    figures["keystroke_median"] = keys[keys.size() / 2];
    figures["keystroke_slowest"] = keys.back();

    // The same query typed again quickly, 30 ms a key.
    search->clear();
    untilPainted(
        timer, [&] { return viewport("history.list"); },
        [&] { return listedRows(list("history.list")) == recordings; });
    timer.restart();
    QElapsedTimer pace;
    pace.start();
    for (qsizetype n = 0; n < options.query.size(); ++n) {
        while (pace.elapsed() < 30 * n) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        type(search, options.query.at(n));
    }
    figures["burst"] = untilPainted(
        timer, [&] { return viewport("history.list"); },
        [&] { return listedRows(list("history.list")) == expected.back(); });
    search->clear();
    untilPainted(
        timer, [&] { return viewport("history.list"); },
        [&] { return listedRows(list("history.list")) == recordings; });

    timer.restart();
    Recording fresh = Recording::make(QStringLiteral("Just dictated while the history is shown"), QStringLiteral("en"));
    container.mainContext().insert(fresh);
    (void)container.mainContext().save();
    figures["stored"] = untilPainted(
        timer, [&] { return viewport("history.list"); }, [&] { return topRow(list("history.list")) == fresh.content; });

    timer.restart();
    clickTab(sidebar, MainWindowTab::notes);
    figures["notes"] = untilPainted(
        timer, [&] { return viewport("notes.list"); }, [&] { return listedRows(list("notes.list")) == options.notes; });

    timer.restart();
    clickTab(sidebar, MainWindowTab::status);
    figures["status"] = untilPainted(
        timer,
        [&]() -> QWidget* {
            QWidget* recent = root.findChild<QWidget*>(QStringLiteral("status.recent"));
            return recent && recent->isVisible() ? recent : nullptr;
        },
        [] { return true; });

    clickTab(sidebar, MainWindowTab::history);
    untilPainted(timer, [&] { return viewport("history.list"); }, [&] { return list("history.list") != nullptr; });
    settle.restart();
    while (settle.elapsed() < 500) QCoreApplication::processEvents();

    // The dictation of megabytes, chosen in the list.
    if (options.bigMegabytes > 0) {
        QAbstractItemView* history = list("history.list");
        QModelIndex big;
        for (int i = 0; i < history->model()->rowCount() && !big.isValid(); ++i)
            if (history->model()->index(i, 0).data().toString().startsWith(QLatin1String("A very long dictation")))
                big = history->model()->index(i, 0);
        if (!big.isValid()) qFatal("the long dictation is not listed");
        history->scrollTo(big);
        QCoreApplication::processEvents();
        timer.restart();
        click(history->viewport(), history->visualRect(big).center());
        figures["select_big"] = untilPainted(
            timer,
            [&]() -> QWidget* {
                auto* content = root.findChild<QAbstractScrollArea*>(QStringLiteral("history.detail.content"));
                return content && content->isVisible() ? content->viewport() : nullptr;
            },
            [] { return true; });
        settle.restart();
        while (settle.elapsed() < 500) QCoreApplication::processEvents();
    }
    for (const auto& [name, value] : figures) std::printf("%s %.1f\n", qPrintable(name), value);
    std::fflush(stdout);
    std::_Exit(0);
}

std::map<QString, double> runChild(const QString& program, const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(600000)) qFatal("a measuring run did not finish");
    std::map<QString, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2) figures[QString::fromUtf8(parts[0])] = parts[1].toDouble();
    }
    if (child.exitCode() != 0 || figures.empty()) qFatal("a measuring run failed");
    return figures;
}

// ---- The program itself ----

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// What a program run measured, in kilobytes; `failure` says where a run that
// could not drive the window stopped.
struct ProgramFigures {
    double startKb = -1;    // resident 15 s after the window showed
    double libraryKb = -1;  // resident with History shown and the long dictation selected
    double libraryPssKb = -1;
    double libraryAnonymousKb = -1;  // of it, the heap and other memory of the program's own
    double libraryFileKb = -1;       // of it, pages of files (libraries, fonts)
    double peakKb = -1;              // the most it was resident at any moment (VmHWM)
    QString failure;
};

// Drives the program's window as a user does: clicks where its accessibility
// tree places a control, keys typed by xdotool.
class ProgramHand {
public:
    ProgramHand(test::RunningProgram& program, test::AccessibleApplication& window)
        : m_program(program), m_window(window)
    {}

    // Lets the program run on its own for a while.
    void idle(std::chrono::milliseconds span)
    {
        test::waitUntil(
            [this] {
                m_program.log();
                return false;
            },
            span);
    }
    bool until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120))
    {
        return test::waitUntil(
                   [&] {
                       m_program.log();
                       return done() || !m_program.isRunning();
                   },
                   bound)
            && m_program.isRunning();
    }
    std::optional<test::AccessibleApplication::Element> element(const QString& role, const QString& name)
    {
        std::optional<test::AccessibleApplication::Element> found;
        until([&] { return (found = m_window.find(role, name)).has_value(); }, std::chrono::seconds(30));
        return found;
    }
    bool click(const test::AccessibleApplication::Element& element)
    {
        const auto where = m_window.extents(element);
        if (!where) return false;
        const QPoint at = where->center();
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Opens a page with its sidebar entry; its list once it shows `rows` rows and headers.
    std::optional<test::AccessibleApplication::Element> openPage(const QString& entry, const QString& list, int rows)
    {
        const auto tab = element(QStringLiteral("list item"), entry);
        if (!tab || !click(*tab)) return std::nullopt;
        const auto shown = element(QStringLiteral("list"), list);
        if (!shown || !until([&] { return m_window.childCount(*shown) == rows; })) return std::nullopt;
        return shown;
    }

private:
    test::RunningProgram& m_program;
    test::AccessibleApplication& m_window;
};

// The program (build/bin/quilo-desktop) on a copy of `store`, in a home of
// its own where a Whisper model is installed. `rows` are the history's list
// lines (rows and section headers), `noteRows` the notes'; `searchRows` those
// the search for `query` leaves, the long dictation among them when there is one.
ProgramFigures measureProgram(const QString& store, int rows, int noteRows, const QString& query, int searchRows,
                              const QStringList& environment = {})
{
    ProgramFigures figures;
    test::ProgramHome home(test::ProgramHome::Runtime::ownFolder);
    if (!Paths::ensurePrivateDir(home.appData()) || !QFile::copy(store, home.storePath())
        || !test::installDefaultWhisperModel(home))
        qFatal("cannot set up the program's home");
    // The accessibility bus is how the hand finds the controls.
    test::RunningProgram program(home, QStringList{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")} + environment);
    const auto fail = [&](const char* where) {
        figures.failure = QString::fromLatin1(where);
        std::fprintf(stderr, "the program run stopped: %s\n%s\n", where, qPrintable(program.log().right(3000)));
        return figures;
    };
    if (!program.waitForLog(QStringLiteral("LaunchWiring: launch steps done"), std::chrono::seconds(120)))
        return fail("the launch did not finish");
    if (!test::waitUntil([&] { return test::windowOfProcess(program.pid()).has_value(); }, std::chrono::seconds(60)))
        return fail("no window showed");
    auto window = test::AccessibleApplication::ofProcess(program.pid(), std::chrono::seconds(30));
    if (!window) return fail("the program did not join the accessibility bus");
    ProgramHand hand(program, *window);
    hand.idle(std::chrono::seconds(15));
    figures.startKb = test::procKilobytes(program.pid(), "status", "VmRSS");

    const QString historyName = uiText("history");
    const QString notesName = uiText("notes");
    if (!hand.openPage(historyName, historyName, rows)) return fail("History did not show its rows");
    hand.idle(std::chrono::seconds(2));
    if (!hand.openPage(notesName, notesName, noteRows)) return fail("Notes did not show their rows");
    hand.idle(std::chrono::seconds(2));
    const auto history = hand.openPage(historyName, historyName, rows);
    if (!history) return fail("History did not show its rows again");
    const auto search = hand.element(QStringLiteral("text"), uiText("search_history"));
    if (!search || !hand.click(*search)) return fail("no search field");
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), query});
    if (!hand.until([&] { return window->childCount(*history) == searchRows; })) return fail("the search did not end");
    if (searchRows > 1) {
        // The header first, then the one row found.
        const auto row = window->child(*history, 1);
        if (!row || !hand.click(*row)) return fail("the long dictation could not be chosen");
        if (!hand.element(QStringLiteral("text"), uiText("dictation"))) return fail("its detail did not show");
    }
    // Back in the search field (the click on the row took the keyboard), and its text away.
    if (!hand.click(*search)) return fail("the search field went");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    if (!hand.until([&] { return window->childCount(*history) == rows; })) return fail("clearing the search");
    hand.idle(std::chrono::seconds(5));
    figures.libraryKb = test::procKilobytes(program.pid(), "status", "VmRSS");
    figures.libraryPssKb = test::procKilobytes(program.pid(), "smaps_rollup", "Pss");
    figures.libraryAnonymousKb = test::procKilobytes(program.pid(), "status", "RssAnon");
    figures.libraryFileKb = test::procKilobytes(program.pid(), "status", "RssFile");
    figures.peakKb = test::procKilobytes(program.pid(), "status", "VmHWM");
    // Under a heap profiler, what the program holds now shows as never freed
    // when it ends here, before it cleans up.
    if (environment.isEmpty())
        program.terminate();
    else
        program.process().kill();
    program.waitForExit(std::chrono::seconds(30));
    return figures;
}

// ---- The launch on one busy core ----

// The last core this process may run on: the program and a busy loop share
// it, and this process keeps to the others.
int busyCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) core = c;
    if (CPU_COUNT(&allowed) > 1) {
        CPU_CLR(core, &allowed);
        sched_setaffinity(0, sizeof allowed, &allowed);
    }
    return core;
}

struct LaunchFigures {
    double windowMs = -1;             // from the start to the window mapped
    double launchDoneMs = -1;         // from the start to the launch steps' log line
    double longestUnansweredMs = -1;  // the longest ping after the window showed
    double rowsListedMs = -1;         // from the start to the dictations read for the lists
    double quitMs = -1;               // a second start, ended as its window shows: SIGTERM to exit
    int pings = 0;
    QString failure;
};

// Starts the program on a copy of `store` pinned to `core`, which a busy
// loop keeps busy, and pings its window from the moment it shows until 10 s
// after the launch steps are done: the longest wait for an answer is the
// longest moment in which the window (and the tray, on the same thread)
// does not answer.
LaunchFigures measureLaunch(const QString& store, int core)
{
    LaunchFigures figures;
    test::ProgramHome home(test::ProgramHome::Runtime::ownFolder);
    if (!Paths::ensurePrivateDir(home.appData()) || !QFile::copy(store, home.storePath())
        || !test::installDefaultWhisperModel(home))
        qFatal("cannot set up the program's home");
    const auto pin = [core] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        sched_setaffinity(0, sizeof one, &one);
    };
    QProcess spinner;
    spinner.setChildProcessModifier(pin);
    spinner.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    spinner.waitForStarted();
    QElapsedTimer clock;
    clock.start();
    test::RunningProgram program(home, {}, pin);
    const auto fail = [&](const char* where) {
        figures.failure = QString::fromLatin1(where);
        std::fprintf(stderr, "the launch run stopped: %s\n%s\n", where, qPrintable(program.log().right(3000)));
        spinner.kill();
        spinner.waitForFinished();
        return figures;
    };
    std::optional<unsigned long> window;
    while (!(window = test::windowOfProcess(program.pid())) && clock.elapsed() < 120000 && program.isRunning()) {
        program.log();
        QCoreApplication::processEvents();
        QThread::usleep(2000);
    }
    if (!window) return fail("no window showed");
    figures.windowMs = elapsedMs(clock);
    const QString doneLine = QStringLiteral("LaunchWiring: launch steps done");
    static const QRegularExpression listedLine(QStringLiteral("LibraryIndex: read [0-9]+ Recording rows"));
    quilo::test::WindowPinger pinger(*window);
    double longest = 0;
    std::optional<double> doneAt;
    std::optional<double> listedAt;
    const auto look = [&] {
        if (!doneAt && program.log().contains(doneLine)) doneAt = elapsedMs(clock);
        if (!listedAt && program.log().contains(listedLine)) listedAt = elapsedMs(clock);
    };
    while (program.isRunning() && clock.elapsed() < 180000) {
        const qint64 sent = clock.nsecsElapsed();
        pinger.send();
        // A ping not answered within 30 s counts with that wait.
        while (!pinger.answered() && program.isRunning() && clock.nsecsElapsed() - sent < 30'000'000'000LL) {
            // The program's stderr is read as the event loop turns: a full pipe would stop it.
            QCoreApplication::processEvents();
            look();
            QThread::usleep(200);
        }
        const double waited = double(clock.nsecsElapsed() - sent) / 1e6;
        longest = std::max(longest, waited);
        ++figures.pings;
        look();
        if (doneAt && listedAt && elapsedMs(clock) > std::max(*doneAt, *listedAt) + 10000) break;
        QCoreApplication::processEvents();
        QThread::usleep(5000);
    }
    if (!doneAt) return fail("the launch did not finish");
    if (!listedAt) return fail("the dictations were not read");
    figures.launchDoneMs = *doneAt;
    figures.rowsListedMs = *listedAt;
    figures.longestUnansweredMs = longest;
    program.terminate();
    program.waitForExit(std::chrono::seconds(30));

    // Started again and ended as soon as its window shows, as a user who
    // started it by mistake does: how long until it is gone.
    {
        test::RunningProgram again(home, {}, pin);
        QElapsedTimer start;
        start.start();
        while (!test::windowOfProcess(again.pid()) && start.elapsed() < 120000 && again.isRunning()) {
            again.log();
            QCoreApplication::processEvents();
            QThread::usleep(2000);
        }
        QElapsedTimer ending;
        ending.start();
        again.terminate();
        if (!again.waitForExit(std::chrono::seconds(60))) return fail("the program did not end on SIGTERM");
        figures.quitMs = elapsedMs(ending);
    }
    spinner.kill();
    spinner.waitForFinished();
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Options options;
    QString measuring;
    QString generating;  // only make the store there (to run --measure on it under a profiler)
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == u"--recordings")
            options.recordings = value.toInt();
        else if (name == u"--notes")
            options.notes = value.toInt();
        else if (name == u"--big-megabytes")
            options.bigMegabytes = value.toInt();
        else if (name == u"--query")
            options.query = value;
        else if (name == u"--runs")
            options.runs = value.toInt();
        else if (name == u"--hindi-recordings")
            options.hindiRecordings = value.toInt();
        else if (name == u"--hindi-query")
            options.hindiQuery = value;
        else if (name == u"--hindi")
            options.hindi = value == u"1";
        else if (name == u"--measure")
            measuring = value;
        else if (name == u"--generate")
            generating = value;
        else if (name == u"--only")
            options.only = value;
        else if (name == u"--program-environment")
            options.programEnvironment << value;
        else
            continue;
        ++i;
    }
    if (!measuring.isEmpty()) return measure(measuring, options);
    if (!generating.isEmpty()) {
        generate(generating, options);
        return 0;
    }

    QTemporaryDir dir;
    const QString full = dir.filePath(QStringLiteral("full/QuiloDesktop.sqlite"));
    const QString empty = dir.filePath(QStringLiteral("empty/QuiloDesktop.sqlite"));
    QElapsedTimer timer;
    timer.start();
    generate(full, options);
    Options none = options;
    none.recordings = none.notes = none.bigMegabytes = 0;
    generate(empty, none);
    std::printf("store: %d recordings (one of %d MB), %d notes, %.1f MB on disk, made in %.1f s\n", options.recordings,
                options.bigMegabytes, options.notes, double(QFileInfo(full).size()) / 1e6,
                double(timer.elapsed()) / 1000);

    const QStringList common{QStringLiteral("--query"),         options.query,
                             QStringLiteral("--recordings"),    QString::number(options.recordings),
                             QStringLiteral("--notes"),         QString::number(options.notes),
                             QStringLiteral("--big-megabytes"), QString::number(options.bigMegabytes)};
    std::map<QString, std::vector<double>> all;
    const bool window = options.only.isEmpty() || options.only == u"window";
    const bool program = options.only.isEmpty() || options.only == u"program";
    const bool launch = options.only.isEmpty() || options.only == u"launch";
    for (int run = 0; window && run < options.runs; ++run) {
        const auto figures =
            runChild(app.applicationFilePath(), QStringList{QStringLiteral("--measure"), full} + common);
        std::printf("run %d:", run + 1);
        for (const auto& [name, value] : figures) {
            std::printf(" %s=%.1fms", qPrintable(name), value);
            all[name].push_back(value);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    // The launch on one core that another process keeps busy.
    if (launch) {
        const int core = busyCore();
        for (int run = 0; run < options.runs; ++run) {
            const LaunchFigures fullRun = measureLaunch(full, core);
            const LaunchFigures emptyRun = measureLaunch(empty, core);
            if (!fullRun.failure.isEmpty() || !emptyRun.failure.isEmpty()) qFatal("a launch run failed");
            all["launch_longest_unanswered"].push_back(fullRun.longestUnansweredMs);
            all["launch_longest_unanswered_empty"].push_back(emptyRun.longestUnansweredMs);
            all["launch_rows_listed"].push_back(fullRun.rowsListedMs);
            all["launch_quit_on_sigterm"].push_back(fullRun.quitMs);
            std::printf(
                "launch run %d on core %d beside a busy loop: window after %.0fms, launch steps done after "
                "%.0fms, dictations read after %.0fms, longest unanswered ping %.0fms (%d pings), SIGTERM as the "
                "window shows ends it in %.0fms; empty store: %.0fms, %.0fms, %.0fms, %.0fms, %.0fms\n",
                run + 1, core, fullRun.windowMs, fullRun.launchDoneMs, fullRun.rowsListedMs,
                fullRun.longestUnansweredMs, fullRun.pings, fullRun.quitMs, emptyRun.windowMs, emptyRun.launchDoneMs,
                emptyRun.rowsListedMs, emptyRun.longestUnansweredMs, emptyRun.quitMs);
            std::fflush(stdout);
        }
    }

    // The program itself, on the same stores. The history lists every
    // dictation under its date sections; the search finds the long one alone.
    if (program) {
        const QString longQuery = QStringLiteral("very long");
        int historyRows = 0, noteRows = 0;
        {
            auto opened = ModelContainer::open(full);
            if (!opened) qFatal("cannot open the store");
            const auto recordings = (*opened)->mainContext().fetch<Recording>({.skipUndecodable = true});
            const auto notes = (*opened)->mainContext().fetch<Note>({.skipUndecodable = true});
            const LibraryClock clock;
            for (const auto& section : librarySections<Recording>(
                     *recordings, QString(), [](const Recording& r) { return r.content; },
                     [](const Recording& r) { return r.createdAt; }, clock))
                historyRows += 1 + int(section.items.size());
            for (const auto& section : librarySections<Note>(
                     *notes, QString(), [](const Note& n) { return n.content; },
                     [](const Note& n) { return n.createdAt; }, clock))
                noteRows += 1 + int(section.items.size());
        }
        for (int run = 0; run < options.runs; ++run) {
            const ProgramFigures fullRun =
                measureProgram(full, historyRows, noteRows, longQuery, 2, options.programEnvironment);
            const ProgramFigures emptyRun = measureProgram(empty, 0, 0, longQuery, 0);
            if (!fullRun.failure.isEmpty() || !emptyRun.failure.isEmpty()) qFatal("a program run failed");
            const double start = (fullRun.startKb - emptyRun.startKb) / 1024.0;
            const double library = (fullRun.libraryKb - emptyRun.libraryKb) / 1024.0;
            all["program_start_memory_above_empty"].push_back(start);
            all["program_library_memory_above_empty"].push_back(library);
            all["program_library_memory_pss_above_empty"].push_back((fullRun.libraryPssKb - emptyRun.libraryPssKb)
                                                                    / 1024.0);
            all["program_peak_memory_above_empty"].push_back((fullRun.peakKb - emptyRun.peakKb) / 1024.0);
            const double anonymous = (fullRun.libraryAnonymousKb - emptyRun.libraryAnonymousKb) / 1024.0;
            const double files = (fullRun.libraryFileKb - emptyRun.libraryFileKb) / 1024.0;
            std::printf(
                "program run %d: at start %.1fMB (empty store %.1fMB, above it %.1fMB); History with the long "
                "dictation chosen %.1fMB (empty store %.1fMB, above it %.1fMB: %.1fMB anonymous, %.1fMB of files); "
                "peak %.1fMB (empty store %.1fMB)\n",
                run + 1, fullRun.startKb / 1024.0, emptyRun.startKb / 1024.0, start, fullRun.libraryKb / 1024.0,
                emptyRun.libraryKb / 1024.0, library, anonymous, files, fullRun.peakKb / 1024.0,
                emptyRun.peakKb / 1024.0);
            std::fflush(stdout);
        }
    }

    if (window && options.hindiRecordings > 0) {
        const QString hindi = dir.filePath(QStringLiteral("hindi/QuiloDesktop.sqlite"));
        Options hindiOptions = options;
        hindiOptions.hindi = true;
        hindiOptions.recordings = options.hindiRecordings;
        hindiOptions.notes = hindiOptions.bigMegabytes = 0;
        generate(hindi, hindiOptions);
        const QStringList arguments{QStringLiteral("--measure"),       hindi,
                                    QStringLiteral("--query"),         options.hindiQuery,
                                    QStringLiteral("--recordings"),    QString::number(hindiOptions.recordings),
                                    QStringLiteral("--notes"),         QStringLiteral("0"),
                                    QStringLiteral("--big-megabytes"), QStringLiteral("0")};
        for (int run = 0; run < options.runs; ++run) {
            const auto figures = runChild(app.applicationFilePath(), arguments);
            std::printf("hindi run %d (%d dictations, query of %lld characters):", run + 1, hindiOptions.recordings,
                        qlonglong(options.hindiQuery.size()));
            for (const auto& [name, value] : figures) {
                if (!name.startsWith(QLatin1String("keystroke")) && name != u"burst" && name != u"history") continue;
                std::printf(" %s=%.1fms", qPrintable(name), value);
                all[QStringLiteral("hindi_") + name].push_back(value);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    std::printf("median of %d runs:\n", options.runs);
    for (const auto& [name, values] : all) {
        const char* unit = name.contains(QLatin1String("memory")) ? "MB" : "ms";
        std::printf("  %s=%.1f%s", qPrintable(name), median(values), unit);
        if (const auto goal = goals().find(name); goal != goals().end())
            std::printf("  (goal <= %.0f%s%s)", goal->second, unit, median(values) <= goal->second ? "" : ", MISSED");
        std::printf("\n");
    }
    return 0;
}
