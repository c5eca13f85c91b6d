#pragma once

#include <QDBusConnection>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <optional>

namespace quilo::test {

// The session's accessibility bus (where screen readers and the programs they
// read meet), on a connection of the test's own (one per `connectionName`);
// none when it does not answer within `timeout`.
std::optional<QDBusConnection> accessibilityBus(
    std::chrono::milliseconds timeout, const QString& connectionName = QStringLiteral("quilo-test-screen-reader"));

// Whether an element's answer to GetState (AT-SPI's two words of state bits)
// holds `state`, by AT-SPI's number of it.
bool atspiStateSet(const QVariant& getStateAnswer, int state);

// Says on the session that a screen reader runs, as one does when it starts,
// and waits until this process has heard it: from then on, for the rest of
// its run, it tells the accessibility bus what happens in its windows. False
// when that does not happen within `timeout`.
bool screenReaderHearsThisProcess(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Qt reads whether a screen reader runs only as it starts, or as the
// session's accessibility bus appears: a process of a session whose bus
// already runs does not hear the flag that screenReaderHearsThisProcess()
// sets. A test that needs its own process to be heard starts with
//
//     if (test::rerunWithScreenReader()) return;
//
// which runs the current test again in a child process that has Qt's
// accessibility on from its start, records a failure when the child's test
// did not pass, and answers true; in the child it answers false.
bool rerunWithScreenReader();

// What a screen reader hears of a process's windows: the name of every
// element of its accessibility tree, depth first, read over the AT-SPI bus of
// the session (the process must have joined it, as a Qt program does with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Empty when the process is not there
// (yet) or the bus does not answer within `timeout`; a read cut short by it
// holds the names read so far. The bound is for a busy machine, where each
// of the many calls of a read waits for both processes to get a turn: a read
// returns as soon as it has walked the whole tree.
QStringList accessibleNamesOfProcess(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The same of the elements on the screen alone (AT-SPI's "showing" state):
// what is seen, without what hidden pages and states hold.
QStringList shownAccessibleNamesOfProcess(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Presses, as a screen reader's Press action does, the first push button of a
// process's windows that is on the screen, enabled and named one of `names`;
// the name it pressed, or none when no such button was found.
std::optional<QString> pressAccessibleButton(qint64 pid, const QStringList& names,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quilo::test
