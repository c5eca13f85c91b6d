/*
 * Checks a table of window classes, some capitalised, against isTerminalApplication's yes or no.
 */
#include "platform/keys/KeyInjector.h"

#include <gtest/gtest.h>

TEST(TerminalApplications, MatchedByWindowClassIgnoringCase)
{
    // The "terminal" row rules out a match on that word alone, which "Gnome-terminal" would also
    // pass.
    struct Case {
        const char* windowClass;
        bool terminal;
    } cases[] = {{"XTerm", true},  {"Gnome-terminal", true}, {"konsole", true}, {"Alacritty", true}, {"kitty", true},
                 {"Gedit", false}, {"firefox", false},       {"", false},       {"terminal", false}};
    for (const auto& c : cases)
        EXPECT_EQ(quilo::platform::isTerminalApplication(QString::fromLatin1(c.windowClass)), c.terminal)
            << c.windowClass;
}
