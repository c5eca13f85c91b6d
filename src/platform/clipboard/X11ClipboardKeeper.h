#pragma once

#include "platform/clipboard/ClipboardSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <utility>

class QMimeData;

namespace quilo::platform {

// What this program puts back on the clipboard after a paste is the user's
// content, held by this program: once it ends, nobody would serve it. A small
// process of its own (the program started again with kKeeperArgument, its
// standard input the content) takes the selections, serves them as the program
// did, and ends once another program has taken each of them. A clipboard
// manager, where one runs, takes CLIPBOARD itself as the program ends.
inline constexpr const char* kKeeperArgument = "--keep-clipboard";

// One selection ("CLIPBOARD" or "PRIMARY") and the content it is to hold.
using KeptSelection = std::pair<QString, ClipboardSnapshot>;

// The content as the program serves it: each target under its own name with
// its bytes, the text under Qt's text type (served as UTF8_STRING, STRING and
// TEXT). Null when nothing of it can be served.
QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot);

// Starts the keeper (`program`, this program when empty) with `selections`
// and waits, at most `timeout`, until it holds them; false when it could not
// be started or did not take them.
bool startClipboardKeeper(const QString& program, const QList<KeptSelection>& selections,
                          std::chrono::milliseconds timeout);

// The keeper itself: reads the content from standard input, takes the
// selections, says so on standard output, and runs until it holds none.
int runClipboardKeeper(int argc, char** argv);

}  // namespace quilo::platform
