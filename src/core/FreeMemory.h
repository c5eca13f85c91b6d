#pragma once

namespace quilo {

// The C library keeps the memory that bulk work freed (reading a year of
// dictations, building a list of them) for its own reuse, in the arena of
// every thread that freed it, and the system counts it as the program's for
// as long as it runs. These hand the free pages back.

// Called once at the start, before any thread: memory freed at the top of a
// heap goes back to the system at once, in every thread's arena. By default
// the C library raises that threshold whenever a large block is freed (the
// decode of one long dictation lifts it to ten megabytes for good), and the
// arenas of the threads that read the library then keep all their garbage.
void returnFreedMemoryPromptly();

// At once; it walks the whole heap, so not for every keystroke.
void releaseFreeMemory();

// Once the work under way has settled: the requests of one burst (a page
// built, its lists filled, the store checked) make one release, a moment
// after the last, on a thread of its own. Called on the main thread.
void releaseFreeMemorySoon();

}  // namespace quilo
