#pragma once

namespace quilo {

// Stands between the clients of the accessibility bus (screen readers,
// inspection tools) and the toolkit's own bridge that answers them for our
// windows, so that no question a client asks can bring the program down.
//
// Qt 6.4's bridge reads a call's arguments without counting them: a property
// read with too few of them (org.freedesktop.DBus.Properties.GetAll, which it
// takes for a Get) or a method called with fewer than it declares makes it
// read past the end of the list and crash, on every element. The guard takes
// the bridge's place on the bus and passes on only the calls the element
// declares, with the arguments it declares; anything else gets the bus's
// error for it. GetAll it answers itself, from the bridge's own answer to a
// Get of each property the interface declares.
//
// Call once the application object exists; the guard takes its place as the
// bridge comes up (when a screen reader starts, or at once when the desktop
// asks for accessibility). Safe to call more than once.
void guardAccessibilityBridge();

}  // namespace quilo
