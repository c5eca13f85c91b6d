// The library pages after a year of dictations: a generated store of 20,000
// recordings of 5 to 60 words (one of them 5 MB) and 5,000 notes, opened in
// the program's main window. Run it inside the test session:
//
//   scripts/with-test-session build/bin/library-at-scale [--recordings N] [--notes N]
//       [--big-megabytes N] [--query TEXT] [--hindi-recordings N] [--hindi-query TEXT] [--runs N]
//
// Each run starts a fresh process on the generated store, and one on an
// empty store for the memory baseline; then one on a library of Hindi
// dictations (about 470 characters each, no notes), whose letters join with
// marks, for the search. A run prints, in milliseconds:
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
//     its detail painted;
// and the resident memory after all that, and its difference to the empty
// store. The figures that have a goal print it beside them.

#include "desktop/model/LibraryListing.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/ui/library/LibraryList.h"
#include "desktop/ui/window/MainWindowState.h"
#include "desktop/ui/window/MainWindowView.h"
#include "desktop/ui/window/Sidebar.h"
#include "desktop/ui/window/WindowRoot.h"
#include "platform/prefs/FakePreferences.h"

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
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <vector>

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
};

// What the figures should stay within, in milliseconds (megabytes for memory).
const std::map<QString, double>& goals()
{
    static const std::map<QString, double> limits{
        {QStringLiteral("keystroke_median"), 50},
        {QStringLiteral("keystroke_slowest"), 50},
        {QStringLiteral("select_big"), 200},
        {QStringLiteral("memory_above_empty"), 50},
        {QStringLiteral("program_start_memory_above_empty"), 50},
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

QString words(QRandomGenerator& random, int count, const QStringList& vocabulary = ::vocabulary())
{
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) out << vocabulary.at(int(random.bounded(vocabulary.size())));
    QString text = out.join(QLatin1Char(' '));
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

// A year of dictations, 60 a day, newest now; every one numbered so that a
// search can find a few of them ("dictation 1999" finds 1999 and 19990…).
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
            : Recording::make(QStringLiteral("Dictation %1: ").arg(i) + words(random, 5 + int(random.bounded(56))),
                              QStringLiteral("en"));
        r.createdAt = now.addMSecs(-span * (options.recordings - i) / options.recordings);
        context.insert(r);
    }
    if (options.bigMegabytes > 0) {
        QString big;
        big.reserve(options.bigMegabytes * 1024 * 1024);
        while (big.size() < options.bigMegabytes * 1024 * 1024) big += words(random, 50) + QLatin1Char(' ');
        Recording r = Recording::make(QStringLiteral("A very long dictation: ") + big, QStringLiteral("en"));
        r.createdAt = now.addDays(-3);
        context.insert(r);
    }
    for (int i = 0; i < options.notes; ++i) {
        Note n = Note::make(QStringLiteral("Note %1: ").arg(i) + words(random, 5 + int(random.bounded(56))));
        n.createdAt = now.addMSecs(-span * (options.notes - i) / options.notes);
        context.insert(n);
    }
    if (auto saved = context.save(); !saved) qFatal("cannot fill the store: %s", qPrintable(saved.error().message));
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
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
    const long baseline = residentKilobytes();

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
    figures["memory_kb"] = double(residentKilobytes());
    figures["memory_before_window_kb"] = double(baseline);
    // How much of it the heap holds in use, and what is left once the heap
    // has handed back what it keeps free.
    const struct mallinfo2 heap = ::mallinfo2();
    figures["memory_heap_in_use_kb"] = double(heap.uordblks + heap.hblkhd) / 1024.0;
    ::malloc_trim(0);
    figures["memory_trimmed_kb"] = double(residentKilobytes());
    for (const auto& [name, value] : figures) std::printf("%s %.1f\n", qPrintable(name), value);
    std::fflush(stdout);
    // Ended here, with everything still held: under a heap profiler, what
    // the process holds at the measurement shows as never freed.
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

// The program itself (build/bin/quilo-desktop) started on a copy of `store`
// in a home of its own: its resident memory in kilobytes once its start is
// done (the store read through and checked, its copy made, the window shown).
double programResidentKb(const QString& store)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral(".local/share/QuiloDesktop"));
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(data);
    QDir().mkpath(home.filePath(QStringLiteral(".config")));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QFile::copy(store, data + QStringLiteral("/QuiloDesktop.sqlite"))) qFatal("cannot copy the store");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
    program.start();
    if (!program.waitForStarted(10000)) qFatal("the program did not start");
    QByteArray errors;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && !errors.contains("StoreHealthCheck")) {
        program.waitForReadyRead(200);
        errors += program.readAllStandardError();
    }
    QThread::sleep(3);  // the copy of the store and the first paints
    double kb = -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) kb = line.mid(6).trimmed().split(' ').first().toDouble();
    program.terminate();
    if (!program.waitForFinished(15000)) program.kill();
    return kb;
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
    for (int run = 0; run < options.runs; ++run) {
        const QStringList none{
            QStringLiteral("--recordings"),    QStringLiteral("0"), QStringLiteral("--notes"), QStringLiteral("0"),
            QStringLiteral("--big-megabytes"), QStringLiteral("0"), QStringLiteral("--query"), options.query};
        const auto emptyFigures =
            runChild(app.applicationFilePath(), QStringList{QStringLiteral("--measure"), empty} + none);
        const auto figures =
            runChild(app.applicationFilePath(), QStringList{QStringLiteral("--measure"), full} + common);
        std::printf("run %d:", run + 1);
        for (const auto& [name, value] : figures) {
            if (name.startsWith(QLatin1String("memory"))) continue;
            std::printf(" %s=%.1fms", qPrintable(name), value);
            all[name].push_back(value);
        }
        const double above = (figures.at("memory_kb") - emptyFigures.at("memory_kb")) / 1024.0;
        all["memory_above_empty"].push_back(above);
        const double trimmedAbove = (figures.at("memory_trimmed_kb") - emptyFigures.at("memory_trimmed_kb")) / 1024.0;
        const double heapAbove =
            (figures.at("memory_heap_in_use_kb") - emptyFigures.at("memory_heap_in_use_kb")) / 1024.0;
        all["memory_heap_in_use_above_empty"].push_back(heapAbove);
        std::printf(
            " memory=%.1fMB (empty store %.1fMB, above it %.1fMB; heap in use above it %.1fMB, resident "
            "above it once the heap's free memory is handed back %.1fMB)\n",
            figures.at("memory_kb") / 1024.0, emptyFigures.at("memory_kb") / 1024.0, above, heapAbove, trimmedAbove);
        std::fflush(stdout);
    }
    // The program itself at start, on the same stores.
    for (int run = 0; run < options.runs; ++run) {
        const double fullKb = programResidentKb(full);
        const double emptyKb = programResidentKb(empty);
        const double above = (fullKb - emptyKb) / 1024.0;
        all["program_start_memory_above_empty"].push_back(above);
        std::printf("program run %d: memory at start %.1fMB (empty store %.1fMB, above it %.1fMB)\n", run + 1,
                    fullKb / 1024.0, emptyKb / 1024.0, above);
        std::fflush(stdout);
    }

    if (options.hindiRecordings > 0) {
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
