#pragma once

namespace quilo {

// Stands between the clients of the accessibility bus (screen readers,
// inspection tools) and the toolkit's own bridge that answers them for our
// windows, so that no question a client asks can bring the program down.
//
// Qt 6.4's bridge reads a call's arguments without counting them: a property
// read with too few of them (org.freedesktop.DBus.Properties.GetAll, which it
// takes for a Get) or a method called with fewer than it declares makes it
// read past the end of the list and crash, on every element; so does a
// property's setter called as a method without the value it sets, and an
// element asked for a child past its last (a scroll area's). The guard takes
// the bridge's place on the bus and passes on only the calls the element
// declares, with the arguments it declares and a child's index that names
// one of its children; anything else gets the bus's error for it. GetAll it answers itself, from the bridge's own answer to a
// Get of each property the interface declares.
//
// Call once the application object exists; the guard takes its place as the
// bridge comes up (when a screen reader starts, or at once when the desktop
// asks for accessibility). Safe to call more than once.
void guardAccessibilityBridge();

}  // namespace quilo
