#pragma once

namespace quilo {

// Stands between the clients of the accessibility bus (screen readers,
// inspection tools) and the toolkit's own bridge that answers them for our
// windows, so that no question a client asks can bring the program down,
// hang it, or go unanswered.
//
// Qt 6.4's bridge takes every argument on trust: it reads a call's
// arguments without counting them, hands indexes, offsets and lengths to the
// elements as they come (a table cell outside the table ends the program, a
// range of text past its end is measured character by character for
// minutes, a length of 2^30 is allocated), reads a value called as a method
// where a property's Set has it, and leaves some calls without an answer (a
// call it cannot carry out, a Set of the application's Id). The guard takes
// the bridge's place on the bus and checks each call by what the element
// declares (its interfaces, methods and their arguments by type and name,
// its properties and which take a value) and by what each argument means for
// it: a child's, an action's, a row's, a column's or a cell's index against
// the element's counts; an offset or a range against its text; a length
// against the text given; text against what the field takes; a value
// against the element's range; a coordinate type, a boundary, a granularity
// against AT-SPI's numbers. An argument whose meaning it does not know is
// refused, never passed on (and said once in the log). Anything else gets
// the bus's error for it at once; a call the bridge leaves unanswered gets
// one too. GetAll it answers itself, from the bridge's own answer to a Get
// of each property the interface declares, and so the word or sentence at
// the end of a text, which the elements search for ever: the last one.
//
// Call once the application object exists; the guard takes its place as the
// bridge comes up (when a screen reader starts, or at once when the desktop
// asks for accessibility). Safe to call more than once.
void guardAccessibilityBridge();

}  // namespace quilo
