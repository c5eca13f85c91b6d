// quilo-test-receiver: a small foreign application for the clipboard and selection tests: a text
// field in its own process (so its clipboard requests come from another X
// client), driven by commands on stdin, reporting on stdout.
//
//   quilo-test-receiver [--class NAME] [--no-paste] [--password] [--clipboard-manager] [--own-sample]
//                       [--refill-clipboard] [--image-bytes N | --picture SIDE] [--stall-image MS] [--slow-format MS]
//                       [--list-first TYPE,TYPE…] [--multi-line [--send-on-return | --async-paste MS]]
//
// Commands: "set <text>", "select <start> <length>", "primary <text>",
// "focus", "text", "stop-on-paste <pid> <ms>" (the next paste key first stops
// process <pid> and lets it go on <ms> milliseconds later, as a program
// stopped or starved right after it sent the paste keys), "stop-after-paste
// <pid>" (stops it once the field's text changed after the next paste key),
// "stop-on-loss <pid>" (stops it once another client takes the clipboard
// from this one); these two never let it go on, and answer "armed". Reports: "ready
// <pid>", "text <json string>", "changed <µs>" (the steady clock's reading at
// each change of the field's text, just before its "text" report), "fetched
// <json string>" (clipboard manager mode), "sent <json string>"
// (--send-on-return), "stopped <pid>" (just before a stop on paste),
// "continued <ms>" (once the process stopped is let go, with how long it was stopped). With --refill-clipboard it
// takes an emptied clipboard at once with "the manager's copy", as managers
// that prevent an empty clipboard do. With --own-sample, --image-bytes N makes
// its image N bytes of sampleImageByte(i), --picture SIDE a PNG picture of
// noise SIDE pixels a side, and --stall-image MS makes it answer
// a request for the image only after MS milliseconds; --slow-format MS adds the
// type application/x-quilo-slow, answered only after MS milliseconds; and
// --list-first offers the named types first, in that order, and the others
// (the text among them) after them. With --multi-line the field is a
// plain text editor that takes Return and Tab; with --send-on-return as well,
// it is a chat composer: Return sends the text (reported) and empties it,
// Shift+Return inserts a line; with --async-paste MS instead, it pastes as
// terminals and GTK programs do: Ctrl+V asks for the clipboard and goes on
// reading keys, and the answer is read, and inserted at the caret, only MS
// milliseconds after it came.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

// Xlib's header names a KeyPress of its own.
constexpr QEvent::Type kKeyPressEvent = QEvent::KeyPress;

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace {

// One line at a time, from any thread.
void say(const QByteArray& line)
{
    const QByteArray whole = line + '\n';
    std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout);
    std::fflush(stdout);
}

QByteArray quoted(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2);
}

void setWindowClass(QWidget* window, const QByteArray& windowClass)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    QByteArray instance = windowClass.toLower();
    XClassHint hint{instance.data(), const_cast<char*>(windowClass.constData())};
    XSetClassHint(display, Window(window->winId()), &hint);
    XSync(display, False);
    XCloseDisplay(display);
}

// The owner of the sample content; it can take its time over the image.
class SampleMimeData : public QMimeData {
public:
    unsigned long stallImageMs = 0;
    unsigned long slowFormatMs = 0;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (stallImageMs > 0 && mimeType == QLatin1String("image/png")) QThread::msleep(stallImageMs);
        if (slowFormatMs > 0 && mimeType == QLatin1String("application/x-quilo-slow")) QThread::msleep(slowFormatMs);
        return QMimeData::retrieveData(mimeType, type);
    }
};

char sampleImageByte(qsizetype i) { return char((i * 7 + i / 251) & 0xff); }

// A chat composer: Return sends what it holds and empties it; Shift+Return
// inserts a line.
class Composer : public QPlainTextEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!isReturn || (event->modifiers() & Qt::ShiftModifier)) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        say("sent " + quoted(toPlainText()));
        clear();
    }
};

// An editor whose paste does not wait for the clipboard's answer.
class AsyncPasteEditor : public QPlainTextEdit, public QAbstractNativeEventFilter {
public:
    explicit AsyncPasteEditor(int readAfterMs) : m_readAfterMs(readAfterMs) { qApp->installNativeEventFilter(this); }
    ~AsyncPasteEditor() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
        if (notify->requestor != xcb_window_t(winId()) || notify->property != m_property) return false;
        QTimer::singleShot(m_readAfterMs, this, [this] { readAnswer(); });
        return true;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!event->matches(QKeySequence::Paste)) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        Display* display = this->display();
        m_property = XInternAtom(display, "QUILO_ASYNC_PASTE", False);
        // Dated with the paste key, as toolkits date their requests.
        XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                          m_property, Window(winId()), Time(event->timestamp()));
        XFlush(display);
    }

private:
    static Display* display() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }
    void readAnswer()
    {
        Display* display = this->display();
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Read and deleted at once, as a requestor does.
        if (XGetWindowProperty(display, Window(winId()), m_property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &items, &after, &data)
                == Success
            && data) {
            insertPlainText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(items)));
            XFree(data);
        }
    }

    int m_readAfterMs;
    Atom m_property = None;
};

// A process to stop (SIGSTOP, reported "stopped <pid>", never let go on
// here) once the field's text changes after a paste key, or once another
// client takes the clipboard from this one.
pid_t g_stopAfterPaste = 0;
bool g_pasteKeySeen = false;
pid_t g_stopOnLoss = 0;

void stopAfterPasteIfDue()
{
    if (!g_pasteKeySeen || g_stopAfterPaste <= 0) return;
    g_pasteKeySeen = false;
    const pid_t pid = std::exchange(g_stopAfterPaste, 0);
    ::kill(pid, SIGSTOP);
    say("stopped " + QByteArray::number(pid));
}

// Stops a process at the next paste key, before the paste asks for the
// clipboard, and lets it go on a while later from a thread of its own: the
// paste itself waits for the answer meanwhile.
class StopOnPaste : public QObject {
public:
    void arm(pid_t pid, int ms)
    {
        m_pid = pid;
        m_ms = ms;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (g_stopAfterPaste > 0 && event->type() == kKeyPressEvent) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Paste)) g_pasteKeySeen = true;
        }
        if (m_pid > 0 && event->type() == kKeyPressEvent) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool shiftInsert = key->key() == Qt::Key_Insert && (key->modifiers() & Qt::ShiftModifier);
            if (key->matches(QKeySequence::Paste) || shiftInsert) {
                const pid_t pid = std::exchange(m_pid, 0);
                say("stopped " + QByteArray::number(pid));
                ::kill(pid, SIGSTOP);
                const auto stopped = std::chrono::steady_clock::now();
                std::thread([pid, ms = m_ms, stopped] {
                    std::this_thread::sleep_until(stopped + std::chrono::milliseconds(ms));
                    ::kill(pid, SIGCONT);
                    // A busy machine can let it go on later than asked.
                    const auto lasted = std::chrono::steady_clock::now() - stopped;
                    say("continued "
                        + QByteArray::number(
                            qint64(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count())));
                }).detach();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    pid_t m_pid = 0;
    int m_ms = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool noPaste = args.contains(QStringLiteral("--no-paste"));
    const bool refill = args.contains(QStringLiteral("--refill-clipboard"));
    const bool manager = refill || args.contains(QStringLiteral("--clipboard-manager"));
    QByteArray windowClass = "QuiloTestReceiver";
    if (const auto i = args.indexOf(QStringLiteral("--class")); i >= 0 && i + 1 < args.size())
        windowClass = args.at(i + 1).toUtf8();

    QWidget* window = nullptr;
    QLineEdit* field = nullptr;
    QPlainTextEdit* editor = nullptr;
    if (args.contains(QStringLiteral("--multi-line"))) {
        if (const auto at = args.indexOf(QStringLiteral("--async-paste")); at >= 0 && at + 1 < args.size())
            editor = new AsyncPasteEditor(args.at(at + 1).toInt());
        else if (args.contains(QStringLiteral("--send-on-return")))
            editor = new Composer;
        else
            editor = new QPlainTextEdit;
        window = editor;
        QObject::connect(editor, &QPlainTextEdit::textChanged, [editor] {
            say("text " + quoted(editor->toPlainText()));
            stopAfterPasteIfDue();
        });
    } else if (noPaste || manager) {
        auto* label = new QLabel(QStringLiteral("does not paste"));
        label->setFocusPolicy(Qt::StrongFocus);
        window = label;
    } else {
        field = new QLineEdit;
        if (args.contains(QStringLiteral("--password"))) field->setEchoMode(QLineEdit::Password);
        window = field;
        QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
            // Stamped here, so that whoever measures sees when the text arrived, not when the report was read.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            say("changed "
                + QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::microseconds>(now).count())));
            say("text " + quoted(text));
            stopAfterPasteIfDue();
        });
    }
    window->setWindowTitle(QString::fromUtf8(windowClass));
    window->resize(400, 60);
    window->winId();
    setWindowClass(window, windowClass);

    if (manager) {
        // Fetches every new clipboard content at once, as clipboard managers do.
        QObject::connect(QApplication::clipboard(), &QClipboard::changed, [](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard || QApplication::clipboard()->ownsClipboard()) return;
            if (const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
                data && data->hasText())
                say("fetched " + quoted(data->text()));
        });
    }
    Display* ownerDisplay = refill ? XOpenDisplay(nullptr) : nullptr;
    QTimer refillPoll;
    if (ownerDisplay) {
        // Polled rather than waiting for a change notice: the owner going to
        // None must be caught however the toolkit reports it.
        const Atom clipboardAtom = XInternAtom(ownerDisplay, "CLIPBOARD", False);
        QObject::connect(&refillPoll, &QTimer::timeout, [ownerDisplay, clipboardAtom] {
            if (XGetSelectionOwner(ownerDisplay, clipboardAtom) == None)
                QApplication::clipboard()->setText(QStringLiteral("the manager's copy"), QClipboard::Clipboard);
        });
        refillPoll.start(5);
    }
    if (args.contains(QStringLiteral("--own-sample"))) {
        auto* data = new SampleMimeData;
        if (const auto at = args.indexOf(QStringLiteral("--stall-image")); at >= 0 && at + 1 < args.size())
            data->stallImageMs = args.at(at + 1).toULong();
        // Types keep the place of their first setData: placeholders put the named ones in front.
        if (const auto at = args.indexOf(QStringLiteral("--list-first")); at >= 0 && at + 1 < args.size())
            for (const QString& type : args.at(at + 1).split(u',', Qt::SkipEmptyParts)) data->setData(type, "-");
        data->setData(QStringLiteral("text/plain"), QStringLiteral("the user's own text ✓").toUtf8());
        QByteArray png;
        if (const auto at = args.indexOf(QStringLiteral("--image-bytes")); at >= 0 && at + 1 < args.size()) {
            png.resize(args.at(at + 1).toLongLong());
            for (qsizetype i = 0; i < png.size(); ++i) png[i] = sampleImageByte(i);
        } else if (const auto at = args.indexOf(QStringLiteral("--picture")); at >= 0 && at + 1 < args.size()) {
            const int side = args.at(at + 1).toInt();
            QImage image(side, side, QImage::Format_ARGB32);
            quint32 noise = 12345;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    image.setPixel(x, y, noise | 0xff000000u);
                }
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        } else {
            QImage image(4, 3, QImage::Format_ARGB32);
            image.fill(QColor(200, 30, 90));
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        data->setData(QStringLiteral("image/png"), png);
        data->setData(QStringLiteral("application/x-quilo-sample"), QByteArray("\x00\x01\x02 binary\xff", 12));
        if (const auto at = args.indexOf(QStringLiteral("--slow-format")); at >= 0 && at + 1 < args.size()) {
            data->slowFormatMs = args.at(at + 1).toULong();
            data->setData(QStringLiteral("application/x-quilo-slow"), QByteArray("worth the wait"));
        }
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    }

    QObject::connect(QApplication::clipboard(), &QClipboard::changed, [](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || g_stopOnLoss <= 0 || QApplication::clipboard()->ownsClipboard()) return;
        const pid_t pid = std::exchange(g_stopOnLoss, 0);
        ::kill(pid, SIGSTOP);
        say("stopped " + QByteArray::number(pid));
    });

    window->show();
    window->activateWindow();
    StopOnPaste stopOnPaste;
    app.installEventFilter(&stopOnPaste);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        static QByteArray pending;
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString command = line.section(u' ', 0, 0);
            const QString rest = line.section(u' ', 1);
            if (command == QLatin1String("set") && editor) {
                editor->setPlainText(rest);
                editor->moveCursor(QTextCursor::End);
            } else if (command == QLatin1String("text") && editor) {
                say("text " + quoted(editor->toPlainText()));
            } else if (command == QLatin1String("set") && field) {
                field->setText(rest);
            } else if (command == QLatin1String("select") && field) {
                field->setSelection(rest.section(u' ', 0, 0).toInt(), rest.section(u' ', 1, 1).toInt());
            } else if (command == QLatin1String("primary")) {
                QApplication::clipboard()->setText(rest, QClipboard::Selection);
            } else if (command == QLatin1String("stop-on-paste")) {
                stopOnPaste.arm(pid_t(rest.section(u' ', 0, 0).toLongLong()), rest.section(u' ', 1, 1).toInt());
            } else if (command == QLatin1String("stop-after-paste")) {
                g_stopAfterPaste = pid_t(rest.toLongLong());
                say("armed");
            } else if (command == QLatin1String("stop-on-loss")) {
                g_stopOnLoss = pid_t(rest.toLongLong());
                say("armed");
            } else if (command == QLatin1String("focus")) {
                window->raise();
                window->activateWindow();
            } else if (command == QLatin1String("text") && field) {
                say("text " + quoted(field->text()));
            }
        }
    });
    QTimer::singleShot(0, [] { say("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
