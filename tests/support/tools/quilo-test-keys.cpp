// quilo-test-keys: a user's hand on the keyboard, in a process of its own, so
// that a key event reaches the program the way a real one does: through the X
// server, from another client, with the program's threads and this one
// scheduled independently.
//
// Commands on stdin, one a line: "press KEYSYM", "release KEYSYM".
// Reports on stdout: "ready" once connected, then per command
// "sent <µs>": the steady clock's reading just before the event went to the X
// server (the moment the key went down or up), after the server has taken it.
#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("quilo-test-keys: cannot open the X display\n", stderr);
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fputs("quilo-test-keys: the X server has no XTEST extension\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const QByteArray command = QByteArray(line).trimmed();
        const qsizetype space = command.indexOf(' ');
        const QByteArray verb = command.left(space);
        const QByteArray keysym = space < 0 ? QByteArray() : command.mid(space + 1);
        if ((verb != "press" && verb != "release") || keysym.isEmpty()) {
            std::printf("error unknown command\n");
            std::fflush(stdout);
            continue;
        }
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.constData()));
        if (!code) {
            std::printf("error unknown key\n");
            std::fflush(stdout);
            continue;
        }
        const auto at = std::chrono::steady_clock::now().time_since_epoch();
        XTestFakeKeyEvent(display, code, verb == "press" ? True : False, CurrentTime);
        XSync(display, False);
        std::printf("sent %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(at).count()));
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
