#pragma once

struct _XDisplay;

namespace quilo::test {

// Asks a window whether its program answers, as a window manager does: a
// _NET_WM_PING client message, which the program sends back to the root
// window once its main thread has turned to it. One ping at a time, on a
// display connection of its own (so that it may live on a thread of its own).
class WindowPinger {
public:
    explicit WindowPinger(unsigned long window);
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    void send();
    // Whether the answer to the last ping has come.
    bool answered();

private:
    _XDisplay* m_display;
    unsigned long m_window;
    unsigned long m_protocols = 0, m_ping = 0;  // atoms
    unsigned long m_sequence = 0;
};

}  // namespace quilo::test
