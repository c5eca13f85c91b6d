#pragma once

namespace quilo::test {

// Permission bits do not bind the superuser, and CI runs as root, so cases
// about files or folders the user may not write would pass for the wrong
// reason (or be skipped) there. Used as the first line of such a test:
//
//     if (test::rerunAsUnprivilegedUser()) return;
//
// Under root it runs the current test again in a child process as the
// unprivileged user "nobody" (with setpriv; a private HOME, TMPDIR and XDG
// folders; a copy of this binary that user can reach), records a failure when
// the child's test did not pass, and answers true; the caller then returns.
// For any other user it answers false and the test goes on in this process.
//
// With `Bus::own` the child gets a session bus of its own (dbus-run-session),
// on which the accessibility bus starts when asked for: the superuser's bus
// admits no other user, and a case that reads windows the way a screen reader
// does needs one.
enum class Bus { none, own };
bool rerunAsUnprivilegedUser(Bus bus = Bus::none);

// Whether this process runs a test handed down by rerunAsUnprivilegedUser().
bool isUnprivilegedRerun();

}  // namespace quilo::test
