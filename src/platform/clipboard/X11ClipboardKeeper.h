#pragma once

#include "platform/clipboard/ClipboardSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

class QMimeData;

namespace quilo::platform {

// What this program puts back on the clipboard after a paste is the user's
// content, held by this program: once it ends, nobody would serve it. A small
// process of its own (the program started again with kKeeperArgument, its
// standard input the content) takes the selections, serves them as the program
// did, and ends once another program has taken each of them. Where a clipboard
// manager runs, the keeper hands it CLIPBOARD's content (SAVE_TARGETS) and
// gives it all the time it takes; the program's end waits for no manager.
//
// The keeper lives apart from the desktop: it speaks to the X server alone
// (no toolkit, so no accessibility bridge and no session manager), holds no
// descriptor of whoever started it, has /dev/null as its standard streams once
// it has read the content and answered, and "/" as its working folder.
inline constexpr const char* kKeeperArgument = "--keep-clipboard";

// One selection ("CLIPBOARD" or "PRIMARY"), the content it is to hold, and
// the program's claim to it: the window through which the program holds it
// and the server's time at which it took it. The keeper takes the selection
// only while that claim stands: the window still owns it, or it went with the
// program and nobody took the selection since that time (0: not known; then
// only the first).
//
// A paste the program sent may still be on its way: its field was stalled
// and has not asked for the text yet when the user's content came back. Its
// request, however late, gets the pasted text, never the user's content in
// its place (see X11Clipboard); the keeper answers it so for as long as the
// program would have (`answerFor`), and the user's content to everyone else.
struct PendingPaste {
    QString text;
    // The client the paste keys went to (its resource bits; 0 for any), and
    // whether it had not asked for the text when the content came back.
    quint64 destination = 0;
    bool owed = false;
    // The server's times the text held the selection from and until.
    quint32 since = 0;
    quint32 until = 0;
    // A requestor told the text's targets just before the hand-over, whose
    // request for the text itself is dated by that answer (`toldAt`).
    quint64 toldTargets = 0;
    quint32 toldAt = 0;
    std::chrono::milliseconds answerFor{0};
};

struct KeptSelection {
    QString selection;
    ClipboardSnapshot content;
    quint64 owner = 0;
    quint32 since = 0;
    std::optional<PendingPaste> pending;
};

// The content as the program serves it: each target under its own name with
// its bytes, the text under Qt's text type (served as UTF8_STRING, STRING and
// TEXT). Null when nothing of it can be served.
QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot);
// What `mime` offers as the X targets Qt serves it by: its text as
// UTF8_STRING, every other format under its own name.
ClipboardSnapshot snapshotOfMimeData(const QMimeData& mime);

// Starts the keeper (`program`, this program when empty) with `selections`
// and waits, at most `timeout`, until it holds them; false when it could not
// be started or did not take them.
bool startClipboardKeeper(const QString& program, const QList<KeptSelection>& selections,
                          std::chrono::milliseconds timeout);

// The keeper itself: reads the content from standard input, takes the
// selections, says so on standard output, and runs until it holds none.
int runClipboardKeeper(int argc, char** argv);

}  // namespace quilo::platform
