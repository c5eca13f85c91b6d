// quilo-test-clipboard-manager: a clipboard manager as desktops run one, for
// the tests of what a program leaves on the clipboard as it ends. It owns
// CLIPBOARD_MANAGER; asked for SAVE_TARGETS by the clipboard's owner, it reads
// every target of CLIPBOARD (with its type, format and bytes) and answers;
// once that owner's window or client is gone, it takes CLIPBOARD and serves
// what it saved, until another program copies.
//
// Reports on stdout: "ready" (it owns CLIPBOARD_MANAGER), "saved <n> <names>"
// (the n targets it read on a SAVE_TARGETS, by name), "took" (it serves the
// clipboard now). With --hold it takes its time as a manager reading a large
// picture does: asked for SAVE_TARGETS it says "asked" and starts reading only
// once a line comes on its standard input. Xlib only, one thread; it reads a
// target sent in pieces (INCR) and serves what it saved in one piece. Why it
// ends at its start goes to stderr (status 1), and so does why a target it
// was asked to save could not be read.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

struct Saved {
    Atom type = None;
    int format = 8;
    std::vector<unsigned char> bytes;
};

Display* display = nullptr;
Window window = None;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Why it cannot serve, on stderr; the exit status the test sees.
int fail(const char* why)
{
    std::fprintf(stderr, "quilo-test-clipboard-manager: %s\n", why);
    return 1;
}

// The next SelectionNotify for our window, within 5 s; other events stay queued.
bool waitForNotify(XEvent& out)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &out)) return true;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return false;
}

// Reads and deletes the property; false when it is not there.
bool take(Atom property, Saved& into)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &format, &items,
                           &after, &data)
            != Success
        || type == None) {
        if (data) XFree(data);
        return false;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
    into.type = type;
    into.format = format;
    into.bytes.assign(data, data + items * unit);
    if (data) XFree(data);
    return true;
}

// The next piece the owner put into our property, within 5 s. A notice of a
// new value may be an old one (an earlier target's): the piece is what is there.
bool takePiece(Atom property, Saved& piece)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
            if (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue && take(property, piece))
                return true;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return false;
}

// Why `target` could not be saved, on stderr: the test's output shows it.
bool unsaved(Atom target, const std::string& why)
{
    char* name = XGetAtomName(display, target);
    std::fprintf(stderr, "quilo-test-clipboard-manager: %s not saved: %s\n", name ? name : "?", why.c_str());
    if (name) XFree(name);
    return false;
}

// Converts CLIPBOARD to `target` into a property of ours and reads it, in pieces when the owner sends it so.
bool convert(Atom target, Time time, Saved& into)
{
    const Atom property = atom("QUILO_MANAGER_SAVE");
    XConvertSelection(display, atom("CLIPBOARD"), target, property, window, time);
    XEvent event;
    if (!waitForNotify(event)) return unsaved(target, "the owner did not answer within 5 s");
    if (event.xselection.property == None) return unsaved(target, "the owner refused it");
    if (!take(property, into)) return unsaved(target, "the owner's answer left no property");
    if (into.type != atom("INCR")) return true;
    // Deleting the announcement asked for the first piece; each deletion asks for the next, until an empty one.
    std::vector<unsigned char> whole;
    for (;;) {
        Saved piece;
        if (!takePiece(property, piece))
            return unsaved(target, "no piece came within 5 s after " + std::to_string(whole.size()) + " bytes");
        if (piece.bytes.empty()) {
            into.type = piece.type;
            into.format = piece.format;
            into.bytes = std::move(whole);
            return true;
        }
        whole.insert(whole.end(), piece.bytes.begin(), piece.bytes.end());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the display");
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom manager = atom("CLIPBOARD_MANAGER"), clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"),
               saveTargets = atom("SAVE_TARGETS"), multiple = atom("MULTIPLE"), timestamp = atom("TIMESTAMP");
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window) return fail("another client holds CLIPBOARD_MANAGER");
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(display, &fixesEvent, &fixesError)) return fail("the X server has no XFixes");
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    say("ready");

    std::map<Atom, Saved> saved;
    bool serving = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // The owner that handed its content over went away: the saved content takes its place.
            if (notice.subtype != XFixesSetSelectionOwnerNotify && !saved.empty() && !serving) {
                XSetSelectionOwner(display, clipboard, window, notice.timestamp);
                serving = XGetSelectionOwner(display, clipboard) == window;
                if (serving) say("took");
            }
        } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
            serving = false;
            saved.clear();
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            const Atom property = request.property != None ? request.property : request.target;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.selection == manager && request.target == saveTargets) {
                saved.clear();
                serving = false;
                if (hold) {
                    say("asked");
                    std::string line;
                    std::getline(std::cin, line);
                }
                Saved list;
                if (convert(targets, request.time, list) && list.format == 32) {
                    const auto* names = reinterpret_cast<const long*>(list.bytes.data());
                    const std::size_t count = list.bytes.size() / sizeof(long);
                    for (std::size_t i = 0; i < count; ++i) {
                        const Atom target = Atom(names[i]);
                        if (target == targets || target == multiple || target == timestamp || target == saveTargets)
                            continue;
                        Saved one;
                        if (convert(target, request.time, one)) saved[target] = one;
                    }
                }
                std::string names;
                for (const auto& [target, one] : saved) {
                    char* name = XGetAtomName(display, target);
                    names += std::string(" ") + (name ? name : "?");
                    if (name) XFree(name);
                }
                say("saved " + std::to_string(saved.size()) + names);
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace, nullptr, 0);
                reply.xselection.property = property;
            } else if (request.selection == manager && request.target == targets) {
                const long offered[] = {long(targets), long(saveTargets)};
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
                reply.xselection.property = property;
            } else if (request.selection == clipboard && serving && request.target == targets) {
                std::vector<long> offered{long(targets)};
                for (const auto& [target, one] : saved) offered.push_back(long(target));
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
                reply.xselection.property = property;
            } else if (request.selection == clipboard && serving && saved.count(request.target)) {
                const Saved& one = saved.at(request.target);
                const std::size_t unit = one.format == 32 ? sizeof(long) : std::size_t(one.format / 8);
                XChangeProperty(display, request.requestor, property, one.type, one.format, PropModeReplace,
                                one.bytes.data(), int(one.bytes.size() / unit));
                reply.xselection.property = property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        }
    }
}
